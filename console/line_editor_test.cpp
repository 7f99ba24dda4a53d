#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "console/memory_display.h"
#include "console/utf8_screen_test.h"

namespace {

class LineEditorTest : public Utf8ScreenTest {};

TEST_F(LineEditorTest, EditsTheLine) {
  struct Case {
    const char* what;
    std::string keys;
    bool utf8;
    LineStatus status;
    std::string line;
  } cases[] = {
      {"plain", "abc\r", true, LineStatus::ok, "abc"},
      {"LF ends a line too", "abc\n", true, LineStatus::ok, "abc"},
      {"Backspace and DEL",
       "abc\x7f\x08"
       "d\r",
       true, LineStatus::ok, "ad"},
      {"Backspace on an empty line", "\x7f\x08\r", true, LineStatus::ok, ""},
      {"Ctrl+U", "zzz\x15ok\r", true, LineStatus::ok, "ok"},
      {"Ctrl+W takes the blanks and the word", "foo bar  \x17\r", true, LineStatus::ok, "foo "},
      {"Ctrl+W twice", "foo bar\x17\x17\r", true, LineStatus::ok, ""},
      {"a two-byte letter is erased whole", "Gr\xc3\xbc\x7f\r", true, LineStatus::ok, "Gr"},
      {"a wide letter is erased whole", "\xe6\x97\xa5\xe6\x9c\xac\x7f\r", true, LineStatus::ok,
       "\xe6\x97\xa5"},
      {"bytes one by one without UTF-8", "Gr\xc3\xbc\x7f\r", false, LineStatus::ok, "Gr\xc3"},
      {"a bad byte is one character", "\xe6\x97\xff\x7f\r", true, LineStatus::ok, "\xe6\x97"},
      {"Ctrl+D on an empty line", "\x04", true, LineStatus::end, ""},
      {"Ctrl+D on a typed line", "ab\x04\r", true, LineStatus::ok, "ab"},
      {"function keys dropped", "a\x1b[Ab\x1bOPc\x1b[1;5Cd\x1b[3~\r", true, LineStatus::ok, "abcd"},
      {"ESC with another key", "\x1bx\r", true, LineStatus::ok, "\x1bx"},
      {"control keys are characters", "\x01\t\x16\r", true, LineStatus::ok, "\x01\t\x16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisplay screen(20, 3);
    LineEditor editor(screen, c.utf8);
    EXPECT_EQ(editor.feed(c.keys.data(), c.keys.size()), c.keys.size());
    ASSERT_TRUE(editor.finished());
    EXPECT_EQ(editor.status(), c.status);
    EXPECT_EQ(editor.line(), c.line);
    if (c.status == LineStatus::ok) {
      // What is left on the screen is the line itself, and the cursor is on the next row.
      const std::string shown = screen.row_text(0);
      EXPECT_EQ(shown.substr(0, c.line.size()), c.line);
      EXPECT_EQ(shown.find_first_not_of(' ', c.line.size()), std::string::npos);
      EXPECT_EQ(screen.cursor_row(), 1);
      EXPECT_EQ(screen.cursor_col(), 0);
    }
  }
}

TEST_F(LineEditorTest, LeavesKeysTypedAheadForTheNextLine) {
  MemoryDisplay screen(20, 3);
  const std::string keys = "one\r\ntwo\rthree";
  LineEditor first(screen, true);
  const size_t used = first.feed(keys.data(), keys.size());
  EXPECT_EQ(used, 5u) << "CR LF is one line end";
  EXPECT_EQ(first.line(), "one");
  LineEditor second(screen, true);
  EXPECT_EQ(second.feed(keys.data() + used, keys.size() - used), 4u);
  EXPECT_EQ(second.line(), "two");
  LineEditor third(screen, true);
  EXPECT_EQ(third.feed(keys.data() + 9, keys.size() - 9), 5u);
  EXPECT_FALSE(third.finished());
  EXPECT_EQ(third.line(), "three");
}

TEST_F(LineEditorTest, EchoWrapsAtTheRightEdgeAndErasesBackAcrossIt) {
  MemoryDisplay screen(10, 3);
  screen.fill(' ', 0x1E, 30, 0, 0);
  put(screen, 0, 0, "Name? :", 0x1E);
  screen.set_cursor(0, 7);
  LineEditor editor(screen, true);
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
  LineEditor editor(screen, true);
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

}  // namespace
