/*
 * Checks the line editor by feeding it raw key bytes and comparing its line, its cursor and the
 * cells on an in-memory screen. Short cases use a fresh screen and editor per table row; longer
 * ones go through run_steps(), where one editor keeps its state from step to step, so each step's
 * expectations rest on the keys before it. The screen has to be drawn and its cursor placed before
 * the editor is made, since the line starts where the cursor stands. The last two tests take the
 * console's own writer as the reference instead of relying only on fixed text.
 */
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/characters.h"
#include "console/console.h"
#include "console/counting_display_test.h"
#include "console/memory_display.h"
#include "console/shape.h"
#include "console/utf8_screen_test.h"

namespace {

// Adds no state of its own to the screen fixture. The helper returns a new screen by value, so
// each test can scroll and edit its copy freely.
class LineEditorTest : public Utf8ScreenTest {
 protected:
  // A screen ten cells wide with a prompt in a colour on its first row, the cursor after it.
  static CountingDisplay prompt_screen(int rows) {
    CountingDisplay screen(10, rows);
    // Fills all 10 * rows cells with the prompt's attribute, so that the screen has one attribute
    // throughout. run_steps() compares each cell with the attribute under the cursor, and a cell
    // left with another colour would fail it.
    screen.fill(U' ', 0x1E, 10 * rows, 0, 0);
    put(screen, 0, 0, "Name? :", 0x1E);
    // The prompt takes columns 0 to 6, which leaves three cells on the first row: the fourth
    // narrow letter typed is the first to land on row 1.
    screen.set_cursor(0, 7);
    return screen;
  }
};

// One step of a run: the keys to feed and the whole state expected after them. Steps are
// cumulative, so reordering or removing one changes what the later ones must expect.
struct EditStep {
  const char* what;
  std::string keys;
  // The whole line after the step, in bytes, not just what the step added.
  std::string line;
  // Needs one entry for each row of the screen, empty ones included, because the vector is
  // compared as a whole.
  std::vector<std::string> rows;  // trimmed
  // The cursor in 0-based screen cells.
  int row, col;
  int beeps = -1;    // so far; -1 when not counted
  int scrolls = -1;  // of the screen, so far; -1 when not counted
};

// Feeds each step's keys to one editor and checks the line, every row, the cursor, the beeps
// and the scrolls after it, and that every cell kept the attribute of the screen the line is
// typed on (blanks left behind and a wrap's blank among them).
void run_steps(CountingDisplay& screen, LineEditor& editor, const std::vector<EditStep>& steps) {
  // Read before the first key, while the cursor is still where the line will start. The whole
  // screen must have this attribute at that time, as the check at the end of each step covers
  // cells outside the line too.
  const unsigned char attr = screen.cell(screen.cursor_row(), screen.cursor_col()).attr;
  // The count at the start is subtracted later, so scrolls made while the screen was being
  // prepared don't count.
  const int scrolls = screen.calls.scroll_up;
  int beeps = 0;
  for (const EditStep& step : steps) {
    SCOPED_TRACE(step.what);
    // feed() returns how many bytes it took, and it stops after the end of a line. A step can
    // therefore have Enter only as its last key; bytes after it would be left over and fail here.
    EXPECT_EQ(editor.feed(step.keys.data(), step.keys.size()), step.keys.size());
    EXPECT_EQ(editor.line(), step.line);
    std::vector<std::string> rows;
    for (int row = 0; row < screen.rows(); ++row) rows.push_back(screen.row_trimmed(row));
    EXPECT_EQ(rows, step.rows);
    EXPECT_EQ(screen.cursor_row(), step.row);
    EXPECT_EQ(screen.cursor_col(), step.col);
    // Taking the beeps clears them in the editor, so they are added up here. This happens for
    // steps that don't check the count as well; otherwise the total of a later step would come out
    // too low.
    beeps += editor.take_beeps();
    if (step.beeps >= 0) {
      EXPECT_EQ(beeps, step.beeps);
    }
    if (step.scrolls >= 0) {
      EXPECT_EQ(screen.calls.scroll_up - scrolls, step.scrolls);
    }
    for (int row = 0; row < screen.rows(); ++row) {
      for (int col = 0; col < screen.columns(); ++col) {
        EXPECT_EQ(screen.cell(row, col).attr, attr) << "row " << row << " col " << col;
      }
    }
  }
}

// Each row runs on its own 20 x 3 screen with the line starting at the top left cell. The keys
// must end the line, with Enter or with Ctrl+D on an empty line, because an editor that isn't
// finished stops the test.
TEST_F(LineEditorTest, EditsTheLine) {
  const Charset utf8 = Charset::utf8;
  struct Case {
    const char* what;
    // A literal is split where a hex escape is followed by a letter that is also a hex digit: in
    // "\x08" "d" the d would otherwise become part of the escape.
    std::string keys;
    // Decides what one Backspace takes. After "Gr\xc3\xbc", utf8 erases both bytes of the letter
    // and leaves "Gr", while bytes erases only \xbc and leaves "Gr\xc3".
    Charset charset;
    LineStatus status;
    std::string line;
    // Empty means the same as the line. It is filled in where a byte or character is shown by
    // another shape, such as the byte \x01 shown as ☺.
    std::string shown;  // what the screen shows of the line, when that is not the line itself
  } cases[] = {
      {"plain", "abc\r", utf8, LineStatus::ok, "abc", ""},
      {"LF ends a line too", "abc\n", utf8, LineStatus::ok, "abc", ""},
      {"Backspace and DEL",
       "abc\x7f\x08"
       "d\r",
       utf8, LineStatus::ok, "ad", ""},
      {"Backspace on an empty line", "\x7f\x08\r", utf8, LineStatus::ok, "", ""},
      {"Ctrl+U", "zzz\x15ok\r", utf8, LineStatus::ok, "ok", ""},
      {"Ctrl+W takes the blanks and the word", "foo bar  \x17\r", utf8, LineStatus::ok, "foo ", ""},
      {"Ctrl+W twice", "foo bar\x17\x17\r", utf8, LineStatus::ok, "", ""},
      {"Ctrl+W takes a word of wide letters", "ab 中文\x17\r", utf8, LineStatus::ok, "ab ", ""},
      {"a two-byte letter is erased whole", "Gr\xc3\xbc\x7f\r", utf8, LineStatus::ok, "Gr", ""},
      {"a wide letter is erased whole", "日本\x7f\r", utf8, LineStatus::ok, "日", ""},
      {"a mark joins its letter", "cafe\xcc\x81\r", utf8, LineStatus::ok, "cafe\xcc\x81", ""},
      {"Backspace after a mark takes the mark", "e\xcc\x81\x7f\r", utf8, LineStatus::ok, "e", ""},
      {"a mark with no letter before it", "\xcc\x81x\r", utf8, LineStatus::ok, "\xcc\x81x",
       "\u25CC\xcc\x81x"},
      {"ZERO WIDTH JOINER in a cell of its own", "a\xe2\x80\x8d\r", utf8, LineStatus::ok,
       "a\xe2\x80\x8d", "a\uFFFD"},
      {"bytes one by one in the C locale", "Gr\xc3\xbc\x7f\r", Charset::bytes, LineStatus::ok,
       "Gr\xc3", "Gr├"},
      {"a bad byte is one character", "\xe6\x97\xff\x7f\r", utf8, LineStatus::ok, "\xe6\x97", "µù"},
      {"Ctrl+D on an empty line", "\x04", utf8, LineStatus::end, "", ""},
      {"Ctrl+D on a typed line", "ab\x04\r", utf8, LineStatus::ok, "ab", ""},
      {"function keys dropped", "a\x1b[Ab\x1bOPc\x1b[15~d\x1b[3~\r", utf8, LineStatus::ok, "abcd",
       ""},
      {"Alt with a key that means nothing is dropped", "\x1bx\r", utf8, LineStatus::ok, "", ""},
      {"Ctrl+V makes any byte text, in its PC shape", "\x16\x01\x16\t\x16\x1b\x16\r\r", utf8,
       LineStatus::ok, "\x01\t\x1b\r", "☺○←♪"},
      {"unbound control bytes are text", "\x07\x0f\x12\x1f\r", utf8, LineStatus::ok,
       "\x07\x0f\x12\x1f", "•☼↕▼"},
      {"insert in the middle", "ac\x1b[Db\r", utf8, LineStatus::ok, "abc", ""},
      {"Left and Right step over a letter's bytes", "G\xc3\xbc\x1b[Dx\x1b[C\x1b[Cy\r", utf8,
       LineStatus::ok, "Gx\xc3\xbcy", ""},
      {"Left steps over a letter with its mark", "ae\xcc\x81\x1b[Dx\r", utf8, LineStatus::ok,
       "axe\xcc\x81", ""},
      {"Left past the start and Right past the end stay", "ab\x1b[D\x1b[D\x1b[Dx\x05\x1b[Cy\r",
       utf8, LineStatus::ok, "xaby", ""},
      {"Backspace at the start erases nothing", "ab\x01\x7f\r", utf8, LineStatus::ok, "ab", ""},
      {"Delete erases under the cursor", "abc\x01\x1b[3~\x1b[C\x1b[3~\r", utf8, LineStatus::ok, "b",
       ""},
      {"Delete at the end erases nothing", "abc\x1b[3~\r", utf8, LineStatus::ok, "abc", ""},
      {"Delete erases a wide letter whole", "日x\x01\x1b[3~\r", utf8, LineStatus::ok, "x", ""},
      {"Delete erases a letter with its mark", "e\xcc\x81x\x01\x1b[3~\r", utf8, LineStatus::ok, "x",
       ""},
      {"Ctrl+D inside a line is Delete", "ab\x02\x04\r", utf8, LineStatus::ok, "a", ""},
      {"Ctrl+K to the end, Ctrl+U to the start", "abcdef\x02\x02\x0b\x02\x15\r", utf8,
       LineStatus::ok, "d", ""},
      {"Ctrl+W before the cursor only", "foo bar\x02\x02\x17\r", utf8, LineStatus::ok, "foo ar",
       ""},
      {"Alt+Backspace takes a word, stopping at punctuation", "up/dir.txt\x1b\x7f\x1b\x7f\r", utf8,
       LineStatus::ok, "up/", ""},
      {"Alt+D takes the word after the cursor",
       "up/dir.txt\x01\x1b"
       "d\x1b"
       "d\r",
       utf8, LineStatus::ok, ".txt", ""},
      {"ESC erases the whole line", "abc\x02\x1b\x1b[Cx\r", utf8, LineStatus::ok, "x", ""},
      {"three bytes that join once the letter between them is erased", "\xe6\x97x\xa5\x1b[D\x7fz\r",
       utf8, LineStatus::ok, "日z", ""},
      {"bytes that join a letter before the cursor", "\xc3x\x02\x1b[3~\xa9\r", utf8, LineStatus::ok,
       "\xc3\xa9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisplay screen(20, 3);
    LineEditor editor(screen, c.charset);
    EXPECT_EQ(editor.feed(c.keys.data(), c.keys.size()), c.keys.size());
    ASSERT_TRUE(editor.finished());
    EXPECT_EQ(editor.status(), c.status);
    EXPECT_EQ(editor.line(), c.line);
    // The row that ends the input with Ctrl+D makes no claim about the screen; the others must
    // have moved to the next row.
    if (c.status == LineStatus::ok) {
      // What is left on the screen is the line itself, and the cursor is on the next row.
      std::string shown = c.shown.empty() ? c.line : c.shown;
      // row_trimmed() drops trailing blanks, so the expected text loses them too: "foo " becomes
      // "foo". For an empty or blank line find_last_not_of() gives npos, and npos + 1 wraps to 0,
      // which erases the whole string.
      shown.erase(shown.find_last_not_of(' ') + 1);
      EXPECT_EQ(screen.row_trimmed(0), shown);
      EXPECT_EQ(screen.cursor_row(), 1);
      EXPECT_EQ(screen.cursor_col(), 0);
    }
  }
}

// The three bytes \xe4 \xb8 \xad make 中. They come in three separate calls, so the editor has to
// keep the unfinished start between calls.
TEST_F(LineEditorTest, TakesACharacterWhoseBytesArriveApart) {
  MemoryDisplay screen(20, 3);
  LineEditor editor(screen, Charset::utf8);
  // Both bytes count as taken although only the a can be shown yet; the caller must not feed the
  // \xe4 again.
  EXPECT_EQ(editor.feed("a\xe4", 2), 2u);
  EXPECT_EQ(screen.row_trimmed(0), "a") << "nothing shown of half a character";
  EXPECT_EQ(editor.feed("\xb8", 1), 1u);
  // The first byte completes 中 and the second starts another character, which is held back in
  // turn. The cursor is then in column 3: one cell for a and two for 中.
  EXPECT_EQ(editor.feed("\xad\xe4", 2), 2u);
  EXPECT_EQ(screen.row_trimmed(0), "a中");
  EXPECT_EQ(screen.cursor_col(), 3);
  // A start that the next key does not go on with is a byte of its own.
  EXPECT_EQ(editor.feed("\r", 1), 1u);
  EXPECT_EQ(editor.line(), "a中\xe4");
  EXPECT_EQ(screen.row_trimmed(0), "a中Σ");
}

// Three editors share one buffer in turn. The caller moves on by the count that feed() returns, so
// the keys after a line end reach the next editor.
TEST_F(LineEditorTest, LeavesKeysTypedAheadForTheNextLine) {
  MemoryDisplay screen(20, 3);
  const std::string keys = "one\r\ntwo\rthree";
  LineEditor first(screen, Charset::utf8);
  // Takes "one", the CR and the LF, 5 bytes. If the LF were left behind, the second editor would
  // read it as an empty line.
  const size_t used = first.feed(keys.data(), keys.size());
  EXPECT_EQ(used, 5u) << "CR LF is one line end";
  EXPECT_EQ(first.line(), "one");
  LineEditor second(screen, Charset::utf8);
  EXPECT_EQ(second.feed(keys.data() + used, keys.size() - used), 4u);
  EXPECT_EQ(second.line(), "two");
  LineEditor third(screen, Charset::utf8);
  // Starts at 9, the 5 bytes of the first line and the 4 of "two\r". The remaining "three" has no
  // line end, so all of it is taken and the editor is still open.
  EXPECT_EQ(third.feed(keys.data() + 9, keys.size() - 9), 5u);
  EXPECT_FALSE(third.finished());
  EXPECT_EQ(third.line(), "three");
}

// With the prompt in columns 0 to 6, c fills column 9 and d and e go to row 1. Three Backspaces
// take e, d and c, and the cursor has to return from row 1 to the last cell of row 0.
TEST_F(LineEditorTest, EchoWrapsAtTheRightEdgeAndErasesBackAcrossIt) {
  CountingDisplay screen = prompt_screen(3);
  LineEditor editor(screen, Charset::utf8);
  run_steps(screen, editor,
            {
                {"typed across the edge", "abcde", "abcde", {"Name? :abc", "de", ""}, 1, 2},
                {"erased back across it", "\x7f\x7f\x7f", "ab", {"Name? :ab", "", ""}, 0, 9},
            });
}

TEST_F(LineEditorTest, EchoAndEnterScrollTheWholeScreenAtTheBottom) {
  CountingDisplay screen(10, 3);
  put(screen, 0, 0, "top");
  put(screen, 1, 0, "middle");
  put(screen, 2, 0, "? :");
  // Leaves two cells on the bottom row. After "ab" the cursor needs a row below, so the screen
  // scrolls once. Two Backspaces return it to row 1, column 9, since the line has moved up a row.
  // Typing b again fills that cell and puts the cursor on the bottom row without a scroll, and
  // Enter makes the second one.
  screen.set_cursor(2, 8);
  LineEditor editor(screen, Charset::utf8);
  run_steps(
      screen, editor,
      {
          {"b in the last cell scrolls at once",
           "abc",
           "abc",
           {"middle", "? :     ab", "c"},
           2,
           1,
           -1,
           1},
          {"back across the scrolled row", "\x7f\x7f", "a", {"middle", "? :     a", ""}, 1, 9},
          {"Enter on the bottom row scrolls again",
           "b\r",
           "ab",
           {"? :     ab", "", ""},
           2,
           0,
           -1,
           2},
      });
}

// After "Name? :ab" only column 9 is free and 中 needs two cells, so it goes to row 1, columns 0
// and 1. Erasing it must also undo the skipped cell: the cursor returns to column 9 of row 0, not
// to the start of row 1. The later steps repeat this on the bottom row, where a scroll comes
// between the blank and the character.
TEST_F(LineEditorTest, AWideCharacterThatDoesNotFitGoesToTheNextRowWhole) {
  CountingDisplay screen = prompt_screen(2);
  LineEditor editor(screen, Charset::utf8);
  run_steps(screen, editor,
            {
                {"the cell left over stays blank", "ab中", "ab中", {"Name? :ab", "中"}, 1, 2},
                {"erased: back where the character began", "\x7f", "ab", {"Name? :ab", ""}, 0, 9},
                {"a narrow letter takes the last cell",
                 "\x7f"
                 "c",
                 "ac",
                 {"Name? :ac", ""},
                 0,
                 9},
                {"from the last cell of the bottom row: the blank, the scroll, the character",
                 "d123456789中",
                 "acd123456789中",
                 {"123456789", "中"},
                 1,
                 2,
                 -1,
                 1},
                {"erased again", "\x7f", "acd123456789", {"123456789", ""}, 0, 9, -1, 1},
            });
}

// Each step types keys into one line on a 10 x 4 screen whose prompt leaves the cursor in
// column 2, so the line wraps; after each step the line, the rows and the cursor must agree.
TEST_F(LineEditorTest, EveryEditRedrawsTheSameCellsAcrossTheWrap) {
  // For narrow letters, the one at index i stands at cell 2 + i, so its row is (2 + i) / 10 and
  // its column (2 + i) % 10. The t of "txt" has index 9, hence cell 11: row 1, column 1. A line of
  // 18 letters ends at cell 20, which is why the cursor is then at the start of row 2 although
  // nothing is written there.
  const std::vector<EditStep> steps = {
      {"typed", "dir/file.txt", "dir/file.txt", {"? dir/file", ".txt", "", ""}, 1, 4},
      {"Ctrl+Left to the last word",
       "\x1b[1;5D",
       "dir/file.txt",
       {"? dir/file", ".txt", "", ""},
       1,
       1},
      {"Ctrl+Left back across the wrap",
       "\x1b[1;5D",
       "dir/file.txt",
       {"? dir/file", ".txt", "", ""},
       0,
       6},
      {"inserted before the wrap pushes the rest over it",
       "my",
       "dir/myfile.txt",
       {"? dir/myfi", "le.txt", "", ""},
       0,
       8},
      {"Ctrl+K erases both rows' part", "\x0b", "dir/my", {"? dir/my", "", "", ""}, 0, 8},
      {"Left twice, Backspace", "\x1b[D\x1b[D\x7f", "dirmy", {"? dirmy", "", "", ""}, 0, 5},
      {"End, then a line to the third row",
       "\x05"
       "zzzzzzzzzzzz",
       "dirmyzzzzzzzzzzzz",
       {"? dirmyzzz", "zzzzzzzzz", "", ""},
       1,
       9},
      {"the last cell of a row puts the cursor on the next",
       "q",
       "dirmyzzzzzzzzzzzzq",
       {"? dirmyzzz", "zzzzzzzzzq", "", ""},
       2,
       0},
      {"Home", "\x01", "dirmyzzzzzzzzzzzzq", {"? dirmyzzz", "zzzzzzzzzq", "", ""}, 0, 2},
      {"Delete pulls the second row back",
       "\x1b[3~",
       "irmyzzzzzzzzzzzzq",
       {"? irmyzzzz", "zzzzzzzzq", "", ""},
       0,
       2},
      {"Alt+F to the end of a word, Ctrl+U",
       "\x1b"
       "f\x15",
       "",
       {"?", "", "", ""},
       0,
       2},
  };
  CountingDisplay screen(10, 4);
  put(screen, 0, 0, "? ");
  screen.set_cursor(0, 2);
  LineEditor editor(screen, Charset::utf8);
  run_steps(screen, editor, steps);
  // The longest line only brings the cursor to row 2 of 4, so no redraw may scroll.
  EXPECT_EQ(screen.calls.scroll_up, 0);
}

// "? abcdefg" takes 9 of the 10 cells. With X inserted, g moves to the last cell and the place
// after it needs another row, so the screen scrolls once even though the cursor stays near the
// start of the line. Ctrl+K and Enter then fit on the rows there are, and the count stays at 1.
TEST_F(LineEditorTest, AnInsertThatGrowsTheLinePastTheBottomScrolls) {
  CountingDisplay screen(10, 3);
  put(screen, 0, 0, "top");
  put(screen, 2, 0, "? ");
  screen.set_cursor(2, 2);
  LineEditor editor(screen, Charset::utf8);
  run_steps(
      screen, editor,
      {
          {"the whole bottom row, the cursor at its start",
           "abcdefg\x01",
           "abcdefg",
           {"top", "", "? abcdefg"},
           2,
           2,
           -1,
           0},
          {"X pushes g past the bottom", "X", "Xabcdefg", {"", "? Xabcdefg", ""}, 1, 3, -1, 1},
          {"Enter", "\x0b\r", "X", {"", "? X", ""}, 2, 0, -1, 1},
      });
}

TEST_F(LineEditorTest, KeySequencesSplitAcrossReads) {
  struct Case {
    const char* what;
    // What each call of feed() gets. Only the last may hold the Enter, as each one must be taken
    // whole. The text after a split shows whether the sequence was put together: if "Db.txt" were
    // read afresh, the D would end up in the line.
    std::vector<std::string> reads;
    std::string line;
  } cases[] = {
      {"Left split after ESC [", {"a\x1b[", "Db.txt\r"}, "b.txta"},
      {"Left split after ESC", {"a\x1b", "[Db.txt\r"}, "b.txta"},
      {"Ctrl+Left split in its parameters", {"ab cd\x1b[1;", "5DX\r"}, "ab Xcd"},
      {"Alt+B split", {"ab cd\x1b", "bX\r"}, "ab Xcd"},
      {"Delete split byte by byte", {"ab\x01", "\x1b", "[", "3", "~", "\r"}, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisplay screen(20, 3);
    LineEditor editor(screen, Charset::utf8);
    // timeout() isn't called between the reads, so an ESC at the end of one still waits for the
    // rest of its sequence.
    for (const std::string& read : c.reads) {
      EXPECT_EQ(editor.feed(read.data(), read.size()), read.size());
    }
    ASSERT_TRUE(editor.finished());
    EXPECT_EQ(editor.line(), c.line);
    EXPECT_EQ(screen.row_trimmed(0), c.line);
  }
}

// A lone ESC may be the key itself or the start of a sequence. The editor reports this through
// waiting(), and it is the caller that measures the time and calls timeout() when nothing more
// comes. Only then does ESC act as the key and erase the line.
TEST_F(LineEditorTest, AnEscThatNothingFollowsIsTheEscKey) {
  MemoryDisplay screen(20, 3);
  LineEditor editor(screen, Charset::utf8);
  editor.feed("abc\x1b", 4);
  EXPECT_TRUE(editor.waiting());
  EXPECT_EQ(editor.line(), "abc") << "nothing happens before the wait is over";
  editor.timeout();
  EXPECT_FALSE(editor.waiting());
  EXPECT_EQ(editor.line(), "");
  EXPECT_EQ(screen.row_trimmed(0), "");
  EXPECT_EQ(screen.cursor_col(), 0);
  editor.feed("[D\r", 3);  // typed later: text, not the rest of a sequence
  EXPECT_EQ(editor.line(), "[D");
}

TEST_F(LineEditorTest, CtrlLAsksForARedrawAndLeavesTheLine) {
  MemoryDisplay screen(20, 3);
  LineEditor editor(screen, Charset::utf8);
  EXPECT_FALSE(editor.take_redraw());
  editor.feed("ab\x0c", 3);
  // Asking clears the request, so a caller that redraws once per true answer doesn't redraw again
  // for the same key. The line is still open and goes on with the c.
  EXPECT_TRUE(editor.take_redraw());
  EXPECT_FALSE(editor.take_redraw()) << "once per Ctrl+L";
  editor.feed("c\r", 2);
  EXPECT_EQ(editor.line(), "abc");
}

// The limit counts bytes, not characters: ü needs two. With "abcd" kept, two bytes are free, so
// after both x are erased ü fits exactly.
TEST_F(LineEditorTest, KeepsNoMoreThanItsLimitAndBeeps) {
  MemoryDisplay screen(20, 3);
  LineOptions options;
  options.limit = 6;
  LineEditor editor(screen, Charset::utf8, options);
  // The paste is 2 << 20 letters, 2 MiB, of which two are kept. feed() must still take all of it,
  // or the keys after it would never be reached.
  const std::string keys =
      "abcd" + std::string(2 << 20, 'x') + "\x01\xc3\xbc\x05\x7f\x7f" + "\xc3\xbc\r";
  EXPECT_EQ(editor.feed(keys.data(), keys.size()), keys.size());
  ASSERT_TRUE(editor.finished());
  // abcdxx is full: the rest of the paste and the letter at the start are dropped; two bytes
  // erased at the end make room for the letter again.
  EXPECT_EQ(editor.line(), "abcd\xc3\xbc");
  EXPECT_EQ(screen.row_trimmed(0), "abcd\xc3\xbc");
  // Only asks for some beep, leaving open how many a long paste makes.
  EXPECT_GT(editor.take_beeps(), 0);
}

// A completer over fixed folders: "" holds the names of the tests, "sub/" one more.
FolderEntries fixed_entries(const std::string& folder, const std::string& typed) {
  // The order is not that of the names: two.zip comes before twice.txt here, while the list on the
  // screen is expected the other way round.
  static const std::vector<FolderEntries::Entry> top = {{"one.zip", false},
                                                        {"two.zip", false},
                                                        {"twice.txt", false},
                                                        {"sub", true},
                                                        {"sunny.txt", false},
                                                        {"\x01"
                                                         "ctl",
                                                         false}};
  static const std::vector<FolderEntries::Entry> sub = {{"deep.txt", false}};
  std::vector<FolderEntries::Entry> many;
  for (int i = 0; i < 30; ++i) many.push_back({"name" + std::to_string(10 + i), false});
  FolderEntries found;
  // Any folder other than these two gets the 30 names name10 to name39, so "many/" needs no entry
  // of its own.
  const auto& entries = folder == "" ? top : folder == "sub/" ? sub : many;
  for (const auto& e : entries) {
    // Keeps the names that start with what was typed. An empty `typed` matches them all, and a
    // name shorter than `typed` can't match.
    if (e.name.compare(0, typed.size(), typed) == 0) found.entries.push_back(e);
  }
  return found;
}

// A Tab first adds what the candidates have in common: "t" becomes "tw" for twice.txt and two.zip.
// The next Tab can add nothing and beeps, and the one after it shows the list.
TEST_F(LineEditorTest, TabCompletesAndASecondTabListsTheCandidates) {
  CountingDisplay screen(20, 4);
  put(screen, 0, 0, "? ");
  screen.set_cursor(0, 2);
  LineOptions options;
  options.complete = fixed_entries;
  options.right = 18;  // the window ends a column before the screen does
  options.bottom = 3;
  LineEditor editor(screen, Charset::utf8, options);
  // The beep counts are totals. One comes from the name without candidates and one from the Tab
  // that adds nothing; listing and completing add none. The last step repeats the sequence for
  // "t", which brings the total to 3.
  run_steps(screen, editor,
            {
                {"one candidate", "o\t", "one.zip", {"? one.zip", "", "", ""}, 0, 9, 0},
                {"none beeps", " x\t", "one.zip x", {"? one.zip x", "", "", ""}, 0, 11, 1},
                {"several: what they share", "\x15t\t", "tw", {"? tw", "", "", ""}, 0, 4, 1},
                {"nothing more to add beeps", "\t", "tw", {"? tw", "", "", ""}, 0, 4, 2},
                {"the second Tab lists them",
                 "\t",
                 "tw",
                 {"? tw", "twice.txt  two.zip", "", ""},
                 0,
                 4,
                 2},
                {"the list stays while the line is edited",
                 "o.\t",
                 "two.zip",
                 {"? two.zip", "twice.txt  two.zip", "", ""},
                 0,
                 9,
                 2},
                {"a folder gets its slash",
                 "\x15sub\t",
                 "sub/",
                 {"? sub/", "twice.txt  two.zip", "", ""},
                 0,
                 6,
                 2},
                {"inside the folder",
                 "\t",
                 "sub/deep.txt",
                 {"? sub/deep.txt", "twice.txt  two.zip", "", ""},
                 0,
                 14,
                 2},
                {"the component before the cursor",
                 "\x01\x06\x06\x06\x06\x0b\x05",
                 "sub/",
                 {"? sub/", "twice.txt  two.zip", "", ""},
                 0,
                 6,
                 2},
                {"a line that grows onto the list takes its place",
                 "deep.txt/" + std::string(6, 'z'),
                 "sub/deep.txt/zzzzzz",
                 {"? sub/deep.txt/zzzzz", "z", "", ""},
                 1,
                 1,
                 2},
                {"a name with a control byte is completed with it",
                 "\x15\x16\x01\t",
                 "\x01"
                 "ctl",
                 {"? ☺ctl", "", "", ""},
                 0,
                 6,
                 2},
                {"Enter clears the list", "\x15t\t\t\t\r", "tw", {"? tw", "", "", ""}, 1, 0, 3},
            });
}

// The list has rows 1 to 3 and 20 columns. Two names of 6 cells with 2 blanks between take 14, and
// a third would need 22, so each row holds two. The dots fit after name15, ending at cell 19.
TEST_F(LineEditorTest, AListThatDoesNotFitEndsInDots) {
  CountingDisplay screen(20, 4);
  put(screen, 0, 0, "? ");
  screen.set_cursor(0, 2);
  LineOptions options;
  options.complete = fixed_entries;
  options.right = 19;
  options.bottom = 3;
  LineEditor editor(screen, Charset::utf8, options);
  // The 30 names share only "name", which is already typed, so the first Tab adds nothing and
  // beeps; the second lists.
  run_steps(screen, editor,
            {
                {"30 names, room for 6 and the dots",
                 "many/name\t\t",
                 "many/name",
                 {"? many/name", "name10  name11", "name12  name13", "name14  name15  ..."},
                 0,
                 11,
                 1},
            });
}

TEST_F(LineEditorTest, AFolderReadOnlyInPartCompletesNothingAndSaysSo) {
  CountingDisplay screen(60, 3);
  put(screen, 0, 0, "? ");
  screen.set_cursor(0, 2);
  LineOptions options;
  // Ignores its arguments and returns one name together with the mark that reading stopped early.
  // A single candidate would normally be completed, but here others may exist among the entries
  // not read, so the line must stay "o".
  options.complete = [](const std::string&, const std::string&) {
    FolderEntries found;
    found.entries = {{"only.txt", false}};
    found.stopped = true;
    // The number that the message on the screen repeats.
    found.read = 10000;
    return found;
  };
  options.right = 59;
  options.bottom = 2;
  LineEditor editor(screen, Charset::utf8, options);
  run_steps(screen, editor,
            {
                {"first Tab beeps", "o\t", "o", {"? o", "", ""}, 0, 3, 1},
                {"second Tab beeps and says so",
                 "\t",
                 "o",
                 {"? o", "(only the first 10000 entries of the folder were read)", "only.txt"},
                 0,
                 3,
                 2},
            });
}

// Default options hold no completer. The Tab must then beep and leave no tab character in the
// line.
TEST_F(LineEditorTest, TabWithoutCompletionBeeps) {
  MemoryDisplay screen(20, 3);
  LineEditor editor(screen, Charset::utf8);
  editor.feed("a\tb\r", 4);
  EXPECT_EQ(editor.line(), "ab");
  EXPECT_EQ(editor.take_beeps(), 1);
}

TEST_F(LineEditorTest, UpAndDownRecallEarlierLinesAndTheOneBeingTyped) {
  CountingDisplay screen(10, 4);
  put(screen, 0, 0, "? ");
  screen.set_cursor(0, 2);
  const std::vector<std::string> history = {"first", "a name that wraps", "last"};
  LineOptions options;
  // The editor is handed a pointer, so the vector must live as long as the editor uses it.
  options.history = &history;
  LineEditor editor(screen, Charset::utf8, options);
  // The unfinished "dra" must be kept when Up leaves it, because the last Down brings it back.
  // Each recalled line puts the cursor at its end: the 17 letters of the second entry after the 2
  // cells of the prompt give row 1, column 9. The step with two Downs passes over that entry from
  // "firs" to "last".
  run_steps(screen, editor,
            {
                {"typed", "dra", "dra", {"? dra", "", "", ""}, 0, 5, 0},
                {"Up: the newest", "\x1b[A", "last", {"? last", "", "", ""}, 0, 6, 0},
                {"Up across the wrap",
                 "\x10",
                 "a name that wraps",
                 {"? a name t", "hat wraps", "", ""},
                 1,
                 9,
                 0},
                {"Up", "\x1b[A", "first", {"? first", "", "", ""}, 0, 7, 0},
                {"Up at the oldest beeps", "\x1b[A", "first", {"? first", "", "", ""}, 0, 7, 1},
                {"an edit of a recalled line", "\x7f", "firs", {"? firs", "", "", ""}, 0, 6, 1},
                {"Down", "\x1b[B\x0e", "last", {"? last", "", "", ""}, 0, 6, 1},
                {"Down: the line being typed", "\x1b[B", "dra", {"? dra", "", "", ""}, 0, 5, 1},
                {"Down past it beeps", "\x1b[B", "dra", {"? dra", "", "", ""}, 0, 5, 2},
                {"Enter", "ft\r", "draft", {"? draft", "", "", ""}, 1, 0, 2},
            });
  EXPECT_EQ(history.size(), 3u) << "the caller keeps the history";
}

// The echo of a typed line, the console's writer and the cells a test puts on a screen all show
// text in the cells that shape() gives it, on a screen 9 cells wide.
TEST_F(LineEditorTest, TheEchoTheConsoleAndTheTestsShowTextInTheSameCells) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> rows;  // trimmed
    // True where the text passes the right edge. The test's put() writes a single run and isn't
    // compared in that case.
    bool wraps;
  } cases[] = {
      {"a mark with nothing before it to join", "\u0301a", {"\u25CC\u0301a", "", ""}, false},
      {"two of them on one base", "\u0301\u0323x", {"\u25CC\u0301\u0323x", "", ""}, false},
      {"two marks on one letter", "e\u0301\u0323", {"e\u0301\u0323", "", ""}, false},
      {"a mark on a wide character", "中\u0301x", {"中\u0301x", "", ""}, false},
      {"a mark on a stand-in", "a\u200D\u0301", {"a\uFFFD\u0301", "", ""}, false},
      {"bytes that do not decode", "\xe6\x97\xff\xfe", {"µù\u00A0■", "", ""}, false},
      {"a wide character that wraps whole", "abcdefgh中", {"abcdefgh", "中", ""}, true},
      {"a mark after the last cell of a row",
       "abcdefghi\u0301",
       {"abcdefghi\u0301", "", ""},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three separate screens get the same text from their top left cell. No Enter is fed to the
    // editor, so only the echo of the text is compared.
    MemoryDisplay echoed(9, 3);
    LineEditor editor(echoed, Charset::utf8);
    EXPECT_EQ(editor.feed(c.text.data(), c.text.size()), c.text.size());
    MemoryDisplay written(9, 3);
    Console console(written);
    console.console_init();
    console.write(c.text.data(), c.text.size());
    MemoryDisplay put_there(9, 3);
    put(put_there, 0, 0, c.text);
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(echoed.row_trimmed(row), c.rows[static_cast<size_t>(row)]) << "row " << row;
      EXPECT_EQ(written.row_trimmed(row), c.rows[static_cast<size_t>(row)]) << "row " << row;
      for (int col = 0; col < 9; ++col) {
        // Compares whole cells, not just their text, so a difference that the trimmed rows don't
        // show is found as well.
        EXPECT_EQ(echoed.cell(row, col), written.cell(row, col)) << row << "," << col;
        // Put as one run, a row that the screen wraps like any other.
        if (!c.wraps) {
          EXPECT_EQ(put_there.cell(row, col), written.cell(row, col)) << row << "," << col;
        }
      }
    }
  }
}

// Random edits checked against the console's own character writer: after every key the screen
// must be what writing the prompt and the whole line anew gives, cell for cell, and the cursor
// must stand on the cell of the character it is before.
TEST_F(LineEditorTest, RandomEditsLeaveTheCellsTheConsoleWouldWrite) {
  // Letters, a wide one, a control byte, the editing keys, and pieces of a character typed
  // and erased apart.
  // clang-format off
  const std::vector<std::string> keys = {
      "a", "b", "/", " ", "\xc3\xbc", "中", "\xe6\x97\xa5", "\x16\x01", "\x1b[D", "\x1b[C",
      "\x01", "\x05", "\x7f", "\x1b[3~", "\x0b", "\x15", "\x17", "\x1b[1;5D", "\x1b[1;5C",
      "\x1b" "d", "\x1b\x7f", "\x04", "\xe6", "\x97\xa5", "\xa5"};
  // clang-format on
  unsigned seed = 12345;
  // A small generator with a fixed seed, so a failure comes back with the same keys. The unsigned
  // product wraps by design, and the result is 0 to 32767. The seed runs on from one run to the
  // next, so the runs differ; adding or removing a key changes them all.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int run = 0; run < 300; ++run) {
    MemoryDisplay screen(12, 12);
    put(screen, 0, 0, "? ");
    screen.set_cursor(0, 2);
    LineOptions options;
    // With one cell per byte, 100 bytes after the prompt make 102 cells, which end in row 8 of
    // rows 0 to 11.
    options.limit = 100;  // no line reaches the bottom row, so nothing scrolls
    LineEditor editor(screen, Charset::utf8, options);
    std::string typed;
    for (int k = 0; k < 80 && !editor.finished(); ++k) {
      const std::string& key = keys[next() % keys.size()];
      typed += key;
      editor.feed(key.data(), key.size());
      if (editor.finished()) break;  // Ctrl+D on an empty line

      // The reference is built anew after each key, so it can't carry over anything left behind by
      // earlier edits.
      MemoryDisplay expected(12, 12);
      put(expected, 0, 0, "? ");
      Console con(expected);
      con.console_init();
      // goto_xy() takes the column first and counts from 1, so this is row 0, column 2, just after
      // the prompt.
      con.goto_xy(3, 1);
      // The line is written in two parts, split at the cursor's byte offset. The writer's position
      // between them is where the cursor belongs, so it has to be read before the second part
      // moves it on.
      con.write(editor.line().data(), editor.cursor(), true);
      int row = expected.cursor_row();
      int col = expected.cursor_col();
      con.write(editor.line().data() + editor.cursor(), editor.line().size() - editor.cursor(),
                true);
      // After the first part the writer can stand in the last column without knowing that a wide
      // character follows. The second part leaves that cell blank and puts the character at the
      // start of the next row, and the editor's cursor stands there. For example, (0, 11) becomes
      // (1, 0).
      if (col == 11 && expected.cell(row, col).ch == U' ' &&
          editor.cursor() < editor.line().size() && expected.cell(row + 1, 0).width == 2) {
        row += 1;  // a wide character that did not fit in the last column
        col = 0;
      }
      // Once something differs, `same` ends both loops.
      bool same = screen.cursor_row() == row && screen.cursor_col() == col;
      for (int r = 0; r < 12 && same; ++r) {
        for (int c = 0; c < 12 && same; ++c) same = screen.cell(r, c) == expected.cell(r, c);
      }
      // Stops at the first difference and prints all keys of the run, with unprintable bytes
      // escaped, so that the case can be typed again as a short test.
      ASSERT_TRUE(same) << "run " << run << ", keys " << ::testing::PrintToString(typed)
                        << "\nline " << ::testing::PrintToString(editor.line()) << "\nshown    "
                        << screen.row_text(0) << "|" << screen.row_text(1) << "\nexpected "
                        << expected.row_text(0) << "|" << expected.row_text(1) << "\ncursor "
                        << screen.cursor_row() << "," << screen.cursor_col() << " expected " << row
                        << "," << col;
    }
  }
}

}  // namespace
