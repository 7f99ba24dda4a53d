/*
 * Runs the console on an in-memory display and checks the cells, the cursor and the number of
 * device calls that result. Most tests build a Screen, act through the console's 1-based,
 * column-first coordinates, and compare with the display's 0-based, row-first ones. Where calls
 * are counted, the counters are reset right before the measured step, because the setup makes
 * device calls of its own.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "console/counting_display_test.h"

namespace {

// The display is declared before the console because members are constructed in that order and the
// console keeps a reference to it. Both row() and at() take 1-based screen positions, not window
// ones.
struct Screen {
  explicit Screen(int columns = 80, int rows = 25) : display(columns, rows), console(display) {
    console.console_init();
  }
  CountingDisplay display;
  Console console;

  std::string row(int screen_row) const { return display.row_trimmed(screen_row - 1); }
  // The narrowing cast suits ASCII cells; compare other glyphs through row().
  char at(int x, int y) const { return static_cast<char>(display.cell(y - 1, x - 1).ch); }
  void expect_cursor(int x, int y) {
    EXPECT_EQ(console.where_x(), x);
    EXPECT_EQ(console.where_y(), y);
  }
};

// Here columns is the width of the screen; the other four numbers are the 1-based window asked
// for.
struct WindowCase {
  int columns, left, top, right, bottom;
  bool accepted;
};

TEST(SetWindow, AcceptsOnlyRectanglesOnTheScreen) {
  // The refused cases each break one bound, such as right 4 before left 5, or bottom 26 of 25
  // rows. The same 79-column window passes on 80 columns and fails on 40, so the limit must come
  // from the display's mode.
  const WindowCase cases[] = {
      {80, 1, 20, 80, 25, true}, {80, 1, 1, 79, 3, true},  {80, 80, 25, 80, 25, true},
      {80, 1, 1, 81, 3, false},  {80, 0, 1, 79, 3, false}, {80, 5, 1, 4, 3, false},
      {80, 1, 3, 79, 2, false},  {80, 1, 0, 79, 3, false}, {80, 1, 20, 80, 26, false},
      {40, 1, 1, 79, 3, false},  {40, 1, 1, 40, 25, true},
  };
  for (const auto& c : cases) {
    Screen s(c.columns, 25);
    // A known window and cursor, so that a refused call can be shown to leave both as they were:
    // 2..6 is stored as 1..5.
    s.console.set_window(2, 2, 6, 6);
    s.console.goto_xy(3, 4);
    s.console.set_window(c.left, c.top, c.right, c.bottom);
    SCOPED_TRACE(testing::Message() << c.columns << ": " << c.left << "," << c.top << "," << c.right
                                    << "," << c.bottom);
    if (c.accepted) {
      EXPECT_EQ(s.console.left(), c.left - 1);
      EXPECT_EQ(s.console.bottom(), c.bottom - 1);
      s.expect_cursor(1, 1);
      // Position (1,1) of the window is its own corner on the screen; for the window 1,20,80,25
      // that is display row 19, column 0.
      EXPECT_EQ(s.display.cursor_row(), c.top - 1);
      EXPECT_EQ(s.display.cursor_col(), c.left - 1);
    } else {
      EXPECT_EQ(s.console.left(), 1);
      EXPECT_EQ(s.console.top(), 1);
      EXPECT_EQ(s.console.right(), 5);
      EXPECT_EQ(s.console.bottom(), 5);
      s.expect_cursor(3, 4);
    }
  }
}

TEST(GotoXy, MovesWithinTheWindowOnly) {
  Screen s;
  s.console.set_window(1, 20, 79, 25);
  s.console.goto_xy(5, 2);
  s.expect_cursor(5, 2);
  // Window row 2 below a top of 20 is screen row 21, which the display counts as 20.
  EXPECT_EQ(s.display.cursor_row(), 20);
  EXPECT_EQ(s.display.cursor_col(), 4);
  // Each pair is one step outside one edge of the window of 79 columns by 6 rows. A refused move
  // leaves the cursor where it was instead of clamping it.
  for (auto [x, y] : {std::pair{0, 1}, {80, 1}, {1, 0}, {1, 7}}) {
    s.console.goto_xy(x, y);
    s.expect_cursor(5, 2);
  }
  s.console.goto_xy(79, 6);
  s.expect_cursor(79, 6);

  // A window above the bottom of the screen: the row below it is on the screen, and still
  // not the window's.
  s.console.set_window(1, 5, 80, 20);
  // Rows 5 to 20 make 16 rows, so 16 is the last one accepted; it is display row 19.
  s.console.goto_xy(3, 16);
  s.expect_cursor(3, 16);
  for (auto [x, y] : {std::pair{1, 17}, {81, 1}}) {
    s.console.goto_xy(x, y);
    s.expect_cursor(3, 16);
    EXPECT_EQ(s.display.cursor_row(), 19);
  }
}

TEST(Writer, LineFeedKeepsTheColumn) {
  Screen s;
  s.console.goto_xy(1, 1);
  // After "ab" the cursor is in column 3 and the line feed moves it down only, so "cd" fills
  // columns 3 and 4.
  s.console.console_print("ab\ncd");
  EXPECT_EQ(s.row(1), "ab");
  EXPECT_EQ(s.row(2), "  cd");
  s.expect_cursor(5, 2);
}

TEST(Writer, CarriageReturnGoesToTheWindowsLeftEdge) {
  Screen s;
  s.console.set_window(10, 5, 30, 8);
  // The X replaces the "a" in screen column 10, the window's left edge, and the rest of the text
  // stays.
  s.console.console_print("abc\rX");
  EXPECT_EQ(s.row(5), std::string(9, ' ') + "Xbc");
  s.expect_cursor(2, 1);
}

TEST(Writer, ScrollsAThreeRowWindowOnce) {
  Screen s;
  s.console.set_window(1, 1, 79, 3);
  s.console.goto_xy(1, 1);
  // The first line feed leads to row 2 and the second to row 3; the third, on the bottom row,
  // scrolls "abcd" from row 2 to row 1. The column stays 5 throughout.
  s.console.console_print("\nabcd\n\n");
  EXPECT_EQ(s.display.calls.scroll_up, 1);
  EXPECT_EQ(s.row(1), "abcd");
  EXPECT_EQ(s.row(2), "");
  EXPECT_EQ(s.row(3), "");
  s.expect_cursor(5, 3);
}

TEST(Writer, FullWidthLineWrapsAsSoonAsTheLastCellIsWritten) {
  const std::string line(79, 'x');
  {
    Screen s;
    s.console.set_window(1, 1, 79, 3);
    s.console.goto_xy(1, 3);
    // The 79th character fills the last cell of the bottom row, and the wrap follows at once,
    // without waiting for another character: the line is already scrolled up to row 2.
    s.console.console_print("%s", line.c_str());
    EXPECT_EQ(s.display.calls.scroll_up, 1);
    EXPECT_EQ(s.row(2), line);
    EXPECT_EQ(s.row(3), "");
    s.expect_cursor(1, 3);
  }
  {
    Screen s;
    s.console.set_window(1, 1, 79, 3);
    s.console.goto_xy(1, 2);
    // The same line one row higher has a row to wrap into, so nothing scrolls.
    s.console.console_print("%s", line.c_str());
    EXPECT_EQ(s.display.calls.scroll_up, 0);
    EXPECT_EQ(s.row(2), line);
    s.expect_cursor(1, 3);
  }
}

TEST(Writer, ScrollMovesOnlyTheWindowsRectangle) {
  Screen s;
  // Marks the whole screen, so that a cell changed outside the window shows up.
  s.display.fill('#', 7, 80 * 25, 0, 0);
  s.console.set_window(3, 2, 6, 4);
  s.console.clear_window();
  s.console.console_print("one\ntwo\n");  // "two" starts in column 4 of the window and wraps
  s.console.console_print("\n\n");
  EXPECT_EQ(s.row(1), std::string(80, '#'));
  EXPECT_EQ(s.row(5), std::string(80, '#'));
  // Columns 2 and 7 border the window's columns 3 to 6 and must survive its scrolls.
  for (int y = 2; y <= 4; ++y) {
    EXPECT_EQ(s.at(2, y), '#');
    EXPECT_EQ(s.at(7, y), '#');
  }
}

TEST(Writer, BackspaceAtTheLeftEdgeAndBellKeepTheCursor) {
  Screen s;
  s.console.set_window(5, 5, 20, 10);
  s.console.goto_xy(1, 2);
  s.console.console_print("\b\a");
  s.expect_cursor(1, 2);
  EXPECT_EQ(s.display.calls.beep, 1);
  EXPECT_EQ(s.display.last_beep_frequency, 3000);
  EXPECT_EQ(s.display.last_beep_duration, 100);
  // Backspace moves without erasing; it is the "c" that replaces the "b".
  s.console.console_print("ab\bc");
  EXPECT_EQ(s.row(6), std::string(4, ' ') + "ac");
  s.expect_cursor(3, 2);
}

TEST(Writer, TabIsAnOrdinaryCharacter) {
  Screen s;
  s.console.console_print("a\tb");
  EXPECT_EQ(s.row(1), "a\u25CBb");  // in its PC shape
  s.expect_cursor(4, 1);
}

TEST(Writer, WritesEachRunOnceAndSetsTheCursorOnce) {
  Screen s;
  s.display.calls = {};
  // The inserted string holds no wrap or control byte to split on, so it goes out in one run with
  // the format's text around it.
  s.console.console_print("Add - %s(Y,n,a)?", "/home/user/A.ZIP");
  EXPECT_EQ(s.display.calls.write_cells, 1);
  EXPECT_EQ(s.display.calls.set_cursor, 1);

  s.display.calls = {};
  s.console.console_print("ab\ncd\r\nef");  // three runs split by control characters
  EXPECT_EQ(s.display.calls.write_cells, 3);
  EXPECT_EQ(s.display.calls.set_cursor, 1);

  s.display.calls = {};
  s.console.set_window(1, 1, 10, 5);
  s.display.calls = {};
  // 25 characters in a window 10 wide make runs of 10, 10 and 5. The temporary string lives until
  // the whole statement ends, so its pointer stays valid during the call.
  s.console.console_print("%s", std::string(25, 'z').c_str());  // two wraps: three runs
  EXPECT_EQ(s.display.calls.write_cells, 3);
}

TEST(Writer, StartsAtTheCursorEvenOutsideTheWindow) {
  Screen s;
  s.console.set_window(1, 20, 79, 25);
  // Display row 2, column 40 is screen position (41,3), well above the window's first row.
  s.display.set_cursor(2, 40);  // moved by someone else, as the echo of input does
  s.console.console_print("x");
  EXPECT_EQ(s.at(41, 3), 'x');
}

TEST(ClearToEol, BlanksFromTheCursorToTheWindowsRightEdge) {
  Screen s;
  s.display.fill('#', 7, 80, 0, 0);
  s.console.set_window(1, 1, 79, 3);
  s.console.goto_xy(79, 1);
  s.console.clear_to_eol();
  // Only column 79 is blanked; column 80 lies outside the window and keeps its mark.
  EXPECT_EQ(s.row(1), std::string(78, '#') + " #");
  s.expect_cursor(79, 1);

  s.display.fill('#', 7, 80, 0, 0);
  s.console.goto_xy(10, 1);
  s.console.clear_to_eol();
  // Columns 10 to 79 are 70 cells, with the cursor's own cell included.
  EXPECT_EQ(s.row(1), std::string(9, '#') + std::string(70, ' ') + "#");
  s.expect_cursor(10, 1);
}

TEST(ClearWindow, WholeScreenIsOneFillOtherwiseOnePerRow) {
  Screen s;
  s.display.fill('#', 7, 80 * 25, 0, 0);
  s.display.calls = {};
  s.console.clear_window();
  EXPECT_EQ(s.display.calls.fill, 1);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(s.row(y), "");
  s.expect_cursor(1, 1);

  s.display.fill('#', 7, 80 * 25, 0, 0);
  s.console.set_window(1, 20, 79, 25);
  s.console.goto_xy(4, 4);
  s.display.calls = {};
  s.console.clear_window();
  // Rows 20 to 25 need six fills: one running over the row ends would also blank column 80.
  EXPECT_EQ(s.display.calls.fill, 6);
  EXPECT_EQ(s.row(19), std::string(80, '#'));
  for (int y = 20; y <= 25; ++y) EXPECT_EQ(s.row(y), std::string(79, ' ') + "#");
  s.expect_cursor(1, 1);
  EXPECT_EQ(s.display.cursor_row(), 19);
}

TEST(ConsoleInit, TakesSizeAndAttributeFromTheDisplay) {
  struct Case {
    const char* name;
    bool readable, graphics, settable, attr_readable;
    unsigned char cell_attr;
    int columns, rows;
    unsigned char attr;
    int set_mode_calls;
  };
  // Attribute 0x9E without its blink bit 7 is 0x1E. Attribute 7 is expected where the mode or the
  // cell cannot be read, and also after a graphics mode, even though the cell is readable there.
  // An unreadable mode or a refused switch gives 80 by 25 instead of the display's 132 by 43.
  const Case cases[] = {
      {"text mode, blink bit cleared", true, false, true, true, 0x9E, 132, 43, 0x1E, 0},
      {"cell unreadable", true, false, true, false, 0x9E, 132, 43, 7, 0},
      {"mode unreadable", false, false, true, true, 0x9E, 80, 25, 7, 0},
      {"graphics switched to text", true, true, true, true, 0x9E, 132, 43, 7, 1},
      {"graphics switch refused", true, true, false, true, 0x9E, 80, 25, 7, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingDisplay display(132, 43);
    // The start-up attribute comes from the cell under the cursor, so the two positions must
    // agree.
    display.cell(3, 5).attr = c.cell_attr;
    display.set_cursor(3, 5);
    display.mode_readable = c.readable;
    display.graphics = c.graphics;
    display.mode_settable = c.settable;
    display.attr_readable = c.attr_readable;
    const unsigned long before = display.changes();
    Console console(display);
    console.console_init();
    EXPECT_EQ(console.columns(), c.columns);
    EXPECT_EQ(console.rows(), c.rows);
    EXPECT_EQ(console.attribute(), c.attr);
    EXPECT_EQ(display.calls.set_mode, c.set_mode_calls);
    EXPECT_EQ(console.right(), c.columns - 1);
    EXPECT_EQ(console.bottom(), c.rows - 1);
    if (c.set_mode_calls == 0) {
      EXPECT_EQ(display.changes(), before);  // no cell changed, the cursor stayed
    }
  }
}

TEST(ConsolePrint, UsesTheTextAttributeForCharactersAndBlanks) {
  MemoryDisplay display;
  display.cell(0, 0).attr = 0x9E;
  Console console(display);
  console.console_init();
  console.console_print("hi");
  EXPECT_EQ(display.cell(0, 0).attr, 0x1E);
  // This cell did not hold the start-up attribute; writing gives it the console's.
  EXPECT_EQ(display.cell(0, 1).attr, 0x1E);
  console.clear_window();
  EXPECT_EQ(display.cell(24, 79).attr, 0x1E);
}

}  // namespace

namespace {

TEST(ConsolePrint, ShowsControlBytesOfInsertedStringsAsCharacters) {
  CountingDisplay display;
  Console console(display);
  console.console_init();
  console.set_window(1, 20, 80, 25);
  display.calls = {};
  const int written = console.console_print("Add - %s(Y,n,a)?\n", "a\rb\nc\bd\a.txt");
  // Bytes are counted, control bytes included: 6 before the string, 12 in it, 8 after it and the
  // line feed make 27.
  EXPECT_EQ(written, 27);
  EXPECT_EQ(display.row_trimmed(19), "Add - a\u266Ab\u25D9c\u25D8d\u2022.txt(Y,n,a)?");
  EXPECT_EQ(display.calls.beep, 0);
  EXPECT_EQ(display.calls.write_cells, 1);  // one run up to the format's own line feed
  EXPECT_EQ(display.calls.set_cursor, 1);
  // The 26 characters before the line feed leave the cursor in column 27, and the line feed keeps
  // it there.
  EXPECT_EQ(console.where_x(), 27);
  EXPECT_EQ(console.where_y(), 2);
}

TEST(ConsolePrint, FormatsNumbersAndPercent) {
  MemoryDisplay display;
  Console console(display);
  console.console_init();
  const int written = console.console_print("%d%% of %d, %s| %d%%", 50, 7, "ab", -12);
  EXPECT_EQ(display.row_trimmed(0), "50% of 7, ab| -12%");
  EXPECT_EQ(written, 18);
  console.goto_xy(1, 2);
  // INT_MIN has no positive counterpart in an int, so its digits cannot come from simply negating
  // it. A null string prints as "(null)".
  console.console_print("%d %d %s", INT_MIN, INT_MAX, static_cast<const char*>(nullptr));
  EXPECT_EQ(display.row_trimmed(1), "-2147483648 2147483647 (null)");
}

}  // namespace
