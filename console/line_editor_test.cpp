#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "console/characters.h"
#include "console/memory_display.h"
#include "console/utf8_screen_test.h"

namespace {

class LineEditorTest : public Utf8ScreenTest {
 protected:
  // A screen ten cells wide with a prompt in a colour on its first row, the cursor after it.
  static MemoryDisplay prompt_screen(int rows) {
    MemoryDisplay screen(10, rows);
    screen.fill(U' ', 0x1E, 10 * rows, 0, 0);
    put(screen, 0, 0, "Name? :", 0x1E);
    screen.set_cursor(0, 7);
    return screen;
  }
};

TEST_F(LineEditorTest, EditsTheLine) {
  const Charset utf8 = Charset::utf8;
  struct Case {
    const char* what;
    std::string keys;
    Charset charset;
    LineStatus status;
    std::string line;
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
      {"function keys dropped", "a\x1b[Ab\x1bOPc\x1b[1;5Cd\x1b[3~\r", utf8, LineStatus::ok, "abcd",
       ""},
      {"ESC with another key", "\x1bx\r", utf8, LineStatus::ok, "\x1bx", "←x"},
      {"control keys are characters, in their PC shapes", "\x01\t\x16\r", utf8, LineStatus::ok,
       "\x01\t\x16", "☺○▬"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisplay screen(20, 3);
    LineEditor editor(screen, c.charset);
    EXPECT_EQ(editor.feed(c.keys.data(), c.keys.size()), c.keys.size());
    ASSERT_TRUE(editor.finished());
    EXPECT_EQ(editor.status(), c.status);
    EXPECT_EQ(editor.line(), c.line);
    if (c.status == LineStatus::ok) {
      // What is left on the screen is the line itself, and the cursor is on the next row.
      std::string shown = c.shown.empty() ? c.line : c.shown;
      shown.erase(shown.find_last_not_of(' ') + 1);
      EXPECT_EQ(screen.row_trimmed(0), shown);
      EXPECT_EQ(screen.cursor_row(), 1);
      EXPECT_EQ(screen.cursor_col(), 0);
    }
  }
}

TEST_F(LineEditorTest, TakesACharacterWhoseBytesArriveApart) {
  MemoryDisplay screen(20, 3);
  LineEditor editor(screen, Charset::utf8);
  EXPECT_EQ(editor.feed("a\xe4", 2), 2u);
  EXPECT_EQ(screen.row_trimmed(0), "a") << "nothing shown of half a character";
  EXPECT_EQ(editor.feed("\xb8", 1), 1u);
  EXPECT_EQ(editor.feed("\xad\xe4", 2), 2u);
  EXPECT_EQ(screen.row_trimmed(0), "a中");
  EXPECT_EQ(screen.cursor_col(), 3);
  // A start that the next key does not go on with is a byte of its own.
  EXPECT_EQ(editor.feed("\r", 1), 1u);
  EXPECT_EQ(editor.line(), "a中\xe4");
  EXPECT_EQ(screen.row_trimmed(0), "a中Σ");
}

TEST_F(LineEditorTest, LeavesKeysTypedAheadForTheNextLine) {
  MemoryDisplay screen(20, 3);
  const std::string keys = "one\r\ntwo\rthree";
  LineEditor first(screen, Charset::utf8);
  const size_t used = first.feed(keys.data(), keys.size());
  EXPECT_EQ(used, 5u) << "CR LF is one line end";
  EXPECT_EQ(first.line(), "one");
  LineEditor second(screen, Charset::utf8);
  EXPECT_EQ(second.feed(keys.data() + used, keys.size() - used), 4u);
  EXPECT_EQ(second.line(), "two");
  LineEditor third(screen, Charset::utf8);
  EXPECT_EQ(third.feed(keys.data() + 9, keys.size() - 9), 5u);
  EXPECT_FALSE(third.finished());
  EXPECT_EQ(third.line(), "three");
}

TEST_F(LineEditorTest, EchoWrapsAtTheRightEdgeAndErasesBackAcrossIt) {
  MemoryDisplay screen = prompt_screen(3);
  LineEditor editor(screen, Charset::utf8);
  editor.feed("abcde", 5);
  EXPECT_EQ(screen.row_text(0), "Name? :abc");
  EXPECT_EQ(screen.row_trimmed(1), "de");
  EXPECT_EQ(screen.cell(1, 1).attr, 0x1E) << "the echo keeps the cell's attribute";
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 2);
  editor.feed("\x7f\x7f\x7f", 3);
  EXPECT_EQ(screen.row_text(0), "Name? :ab ");
  EXPECT_EQ(screen.row_trimmed(1), "");
  EXPECT_EQ(screen.cursor_row(), 0);
  EXPECT_EQ(screen.cursor_col(), 9);
  EXPECT_EQ(editor.line(), "ab");
}

TEST_F(LineEditorTest, EchoAndEnterScrollTheWholeScreenAtTheBottom) {
  MemoryDisplay screen(10, 3);
  put(screen, 0, 0, "top");
  put(screen, 1, 0, "middle");
  put(screen, 2, 0, "? :");
  screen.set_cursor(2, 8);
  LineEditor editor(screen, Charset::utf8);
  editor.feed("abc", 3);  // b in the last cell scrolls at once
  EXPECT_EQ(screen.row_trimmed(0), "middle");
  EXPECT_EQ(screen.row_trimmed(1), "? :     ab");
  EXPECT_EQ(screen.row_trimmed(2), "c");
  editor.feed("\x7f\x7f", 2);  // back across the scrolled row
  EXPECT_EQ(screen.row_trimmed(1), "? :     a");
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 9);
  editor.feed("b\r", 2);
  EXPECT_EQ(editor.line(), "ab");
  EXPECT_EQ(screen.row_trimmed(0), "? :     ab") << "Enter on the bottom row scrolls again";
  EXPECT_EQ(screen.row_trimmed(2), "");
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_col(), 0);
}

TEST_F(LineEditorTest, AWideCharacterThatDoesNotFitGoesToTheNextRowWhole) {
  MemoryDisplay screen = prompt_screen(2);
  LineEditor editor(screen, Charset::utf8);
  editor.feed("ab中", 5);
  EXPECT_EQ(screen.row_text(0), "Name? :ab ");
  EXPECT_EQ(screen.row_trimmed(1), "中");
  EXPECT_EQ(screen.cell(0, 9).attr, 0x1E) << "the cell left over keeps the attribute";
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 2);
  editor.feed("\x7f", 1);
  EXPECT_EQ(screen.row_trimmed(1), "");
  EXPECT_EQ(screen.cursor_row(), 0);
  EXPECT_EQ(screen.cursor_col(), 9) << "back where the character began";
  editor.feed(
      "\x7f"
      "c",
      2);
  EXPECT_EQ(screen.row_trimmed(0), "Name? :ac");
  // From the last cell of the bottom row: the blank, the scroll, the character.
  editor.feed("d123456789中", 13);
  EXPECT_EQ(screen.row_text(0), "123456789 ");
  EXPECT_EQ(screen.row_trimmed(1), "中");
  editor.feed("\x7f", 1);
  EXPECT_EQ(screen.row_trimmed(0), "123456789");
  EXPECT_EQ(screen.row_trimmed(1), "");
  EXPECT_EQ(screen.cursor_row(), 0);
  EXPECT_EQ(screen.cursor_col(), 9);
  EXPECT_EQ(editor.line(), "acd123456789");
}

}  // namespace
