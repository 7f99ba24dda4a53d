// The console display on a screen buffer of its own, driven through the console windows layer
// side by side with the memory display: after every script the buffer's cells, attributes
// and cursor must be the memory display's, cell for cell.

#include "console/win32_console_display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/memory_display.h"
#include "console/utf8_screen_test.h"

namespace {

// A screen buffer of columns x rows with its window the whole buffer.
HANDLE make_buffer(SHORT columns, SHORT rows) {
  // The new buffer is not made the active one here, so the drawing does not show on the visible
  // console. The caller owns the handle and must close it.
  HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) return buffer;
  // The window first, so that it fits any buffer size, then the buffer, then the window again.
  SMALL_RECT small{0, 0, 0, 0};
  // The console refuses a buffer size smaller than the window on it, so the window shrinks to one
  // cell before the size is set.
  SetConsoleWindowInfo(buffer, TRUE, &small);
  SetConsoleScreenBufferSize(buffer, COORD{columns, rows});
  // The edges of a SMALL_RECT are inclusive: 80 columns run from 0 to 79.
  SMALL_RECT whole{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  SetConsoleWindowInfo(buffer, TRUE, &whole);
  return buffer;
}

// Gives each test a buffer and an input handle of its own. The fixture keeps ownership of both: a
// display built on them leaves them open, and TearDown closes them after the test body's displays
// are gone.
class Win32ConsoleDisplayTest : public Utf8ScreenTest {
 protected:
  void SetUp() override {
    Utf8ScreenTest::SetUp();
    buffer_ = make_buffer(80, 25);
    ASSERT_NE(buffer_, INVALID_HANDLE_VALUE);
    // CONIN$ names the console's input even when standard input is redirected.
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input_, INVALID_HANDLE_VALUE) << "no console: run with a terminal as input";
    DWORD written = 0;
    // The comparison covers all 2000 cells, including those no script draws, so they start from a
    // known state: spaces with attribute 7, cursor in the corner.
    FillConsoleOutputCharacterW(buffer_, L' ', 80 * 25, COORD{0, 0}, &written);
    FillConsoleOutputAttribute(buffer_, 7, 80 * 25, COORD{0, 0}, &written);
    SetConsoleCursorPosition(buffer_, COORD{0, 0});
  }
  // Runs even when an assertion has ended SetUp halfway, hence the check of each handle before it
  // is closed.
  void TearDown() override {
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
    Utf8ScreenTest::TearDown();
  }

  // Every cell and the cursor of the buffer against the model.
  void expect_same(const MemoryDisplay& model, Win32ConsoleDisplay& display,
                   const std::string& what) {
    std::wstring chars(80, L' ');
    std::vector<WORD> attrs(80);
    int differences = 0;
    // The limit of five is tested between rows, so a row once begun is compared to its end: with
    // four differences before it, a wholly wrong row still adds 80.
    for (int row = 0; row < 25 && differences < 5; ++row) {
      DWORD read = 0;
      const COORD at{0, static_cast<SHORT>(row)};
      // A failed assertion here leaves this function alone; the calling test goes on with its next
      // script.
      ASSERT_TRUE(ReadConsoleOutputCharacterW(buffer_, chars.data(), 80, at, &read));
      ASSERT_TRUE(ReadConsoleOutputAttribute(buffer_, attrs.data(), 80, at, &read));
      for (int col = 0; col < 80; ++col) {
        const Cell& cell = model.cell(row, col);
        // What the buffer holds in a covered cell is not compared, so a difference there goes
        // unnoticed.
        if (cell.covered()) continue;
        const wchar_t shown = chars[static_cast<size_t>(col)];
        // The model's cell goes through glyph() first, because the buffer holds one UTF-16 unit
        // per cell: an e with U+0301 has to be compared as U+00E9. The message prints the model's
        // bare character, so it would say 65 there, in hex.
        if (shown != Win32ConsoleDisplay::glyph(cell) ||
            attrs[static_cast<size_t>(col)] != cell.attr) {
          ADD_FAILURE() << what << ": cell " << row << "," << col << " shows U+" << std::hex
                        << static_cast<unsigned>(shown) << "/" << attrs[static_cast<size_t>(col)]
                        << ", model U+" << static_cast<unsigned>(cell.ch) << "/"
                        << static_cast<unsigned>(cell.attr);
          ++differences;
        }
      }
    }
    // Neither value is a valid position, so a get_cursor that sets nothing fails the comparison.
    int row = -1;
    int col = -1;
    display.get_cursor(row, col);
    EXPECT_EQ(row, model.cursor_row()) << what;
    EXPECT_EQ(col, model.cursor_col()) << what;
  }

  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  HANDLE input_ = INVALID_HANDLE_VALUE;
};

// Runs each script on both displays and compares the whole screen after it. The scripts share one
// screen, so their order matters: cells left by one are checked again after the next, and one
// wrong cell can be reported under several names.
TEST_F(Win32ConsoleDisplayTest, DrawsWhatTheMemoryDisplayHolds) {
  struct Script {
    const char* what;
    std::function<void(Console&)> draw;
  } scripts[] = {
      {"the fixed screen",
       [](Console& con) {
         con.clear_window();
         con.set_window(1, 1, 79, 3);
         con.console_print("\nEnter names to upload, including path if different from default\n\n");
         con.set_window(1, 3, 79, 5);
         con.goto_xy(1, 1);
         con.console_print("UPLOAD LIST");
         con.goto_xy(1, 2);
         con.console_print("============");
         con.set_window(1, 1, 79, 3);
         con.goto_xy(1, 2);
         con.console_print("Default Path = %s%s", "C:", "\\up\\");
         con.set_window(1, 20, 79, 25);
         con.goto_xy(1, 1);
         con.clear_window();
         con.console_print("\nFilename (A=Abort Upload)? :");
       }},
      {"wrap and scroll in the list window",
       [](Console& con) {
         con.set_window(1, 5, 80, 20);
         con.goto_xy(1, 1);
         // The lines are 74 to 93 characters long with the extension: i = 6 gives exactly 80, the
         // window's width, and from i = 7 on a line needs a second row. Twenty lines exceed the 16
         // rows, so the window must scroll too.
         for (int i = 0; i < 20; ++i)
           con.console_print("%s%s\n", std::string(70 + i, 'a' + i).c_str(), ".ZIP");
       }},
      {"scroll of a rectangle narrower than the screen",
       [](Console& con) {
         con.set_window(10, 10, 30, 12);
         con.goto_xy(1, 1);
         // Five lines go into three rows of 21 columns. The last has no line feed, so clear_to_eol
         // starts right after it.
         con.console_print("one\ntwo\nthree\nfour\nfive");
         con.clear_to_eol();
       }},
      {"control bytes and bytes that do not decode",
       [](Console& con) {
         con.set_window(1, 22, 80, 25);
         con.goto_xy(1, 1);
         // 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte sequence that the dot cannot
         // continue. The escape sequence would clear a terminal that obeyed it.
         con.console_print("Add - %s(Y,n,a)?", "C:\\a\x01\x1b[2J\t\x7f\xff\xc3.txt");
       }},
      {"wide characters and marks",
       [](Console& con) {
         con.set_window(1, 6, 80, 8);
         con.goto_xy(1, 1);
         con.console_print("%s",
                           "caf\x65\xcc\x81 \xe4\xb8\xad\xe6\x96\x87.txt \xd0\x9c\xd0\xb8\xd1\x80");
         con.goto_xy(79, 2);
         con.console_print("%s", "\xe4\xb8\xad");  // a wide character that wraps whole
       }},
      {"a one-cell window",
       [](Console& con) {
         // The window is the screen's last cell, so every character written meets its right and
         // bottom edges at once. The comparison of the full screen shows whether anything outside
         // it moved.
         con.set_window(80, 25, 80, 25);
         con.console_print("xyz\a\b");
       }},
  };
  MemoryDisplay model(80, 25);
  Win32ConsoleDisplay display(buffer_, input_);
  ASSERT_TRUE(display.ok());
  // Each display has its own Console, so window and cursor state are kept apart.
  Console on_model(model);
  Console on_console(display);
  on_model.console_init();
  on_console.console_init();
  for (const Script& script : scripts) {
    script.draw(on_model);
    script.draw(on_console);
    expect_same(model, display, script.what);
  }
}

TEST_F(Win32ConsoleDisplayTest, ModeAndStartUpAttributeComeFromTheBuffer) {
  DWORD written = 0;
  // COORD takes the column first: this is column 5, row 3, counted from 0. That cell alone gets
  // the attribute, so finding it later proves that it was read under the cursor.
  FillConsoleOutputAttribute(buffer_, 0x9E, 1, COORD{5, 3}, &written);
  SetConsoleCursorPosition(buffer_, COORD{5, 3});
  Win32ConsoleDisplay display(buffer_, input_);
  Console con(display);
  con.console_init();
  // The top bit is dropped: 0x9E without 0x80 is 0x1E.
  EXPECT_EQ(con.attribute(), 0x1E);
  EXPECT_EQ(con.columns(), 80);
  EXPECT_EQ(con.rows(), 25);
  EXPECT_EQ(con.where_x(), 6);  // the cursor stays where it was
  EXPECT_EQ(con.where_y(), 4);
}

TEST_F(Win32ConsoleDisplayTest, SmallBufferIsEnlargedTo80By25) {
  HANDLE small = make_buffer(40, 10);
  ASSERT_NE(small, INVALID_HANDLE_VALUE);
  {
    // The inner block ends the display's life before its buffer is closed.
    Win32ConsoleDisplay display(small, input_);
    DisplayMode mode;
    ASSERT_TRUE(display.get_mode(mode));
    EXPECT_EQ(mode.columns, 80);
    EXPECT_EQ(mode.rows, 25);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Asks the console itself, so the enlargement is not taken on the display's word. The buffer
    // may be larger than the screen, hence the lower bounds.
    ASSERT_TRUE(GetConsoleScreenBufferInfo(small, &info));
    EXPECT_GE(info.dwSize.X, 80);
    EXPECT_GE(info.dwSize.Y, 25);
  }
  CloseHandle(small);
}

TEST(Win32ConsoleGlyph, NoCellReachesTheConsoleAsAControl) {
  for (char32_t ch = 0; ch < 0x20; ++ch) {
    EXPECT_GE(Win32ConsoleDisplay::glyph(ch), 0x20) << static_cast<unsigned>(ch);
  }
  EXPECT_EQ(Win32ConsoleDisplay::glyph(U'\x7f'), L'\u2302');
  EXPECT_EQ(Win32ConsoleDisplay::glyph(U'\U0001F600'), L'\uFFFD');  // past one UTF-16 unit
  EXPECT_EQ(Win32ConsoleDisplay::glyph(Cell(U'e', 7)), L'e');
  // The base character and its mark have a composed form, which fits the cell's single unit.
  Cell accented(U'e', 7);
  accented.marks = U"\u0301";
  EXPECT_EQ(Win32ConsoleDisplay::glyph(accented), L'\u00e9');
}

}  // namespace

namespace {

TEST(CharDecoderOnWindows, WidthsFollowTheCharacter) {
  struct Case {
    const char* text;
    size_t length;
    char32_t ch;
    int width;
  } cases[] = {
      {"\xc3\xbc", 2, U'\u00fc', 1},      // a letter with a diacritic is a letter
      {"\xcc\x81", 2, U'\u0301', 0},      // a combining mark joins the cell before
      {"\xe4\xb8\xad", 3, U'\u4e2d', 2},  // CJK takes two cells
      {"\xea\xb0\x80", 3, U'\uac00', 2},  // and Hangul
      {"\xd0\x9c", 2, U'\u041c', 1},
      {"\xe2\x80\x8b", 3, kStandIn, 1},  // an invisible character stands in a cell of its own
      {"\xc2\x85", 1, U'\u252c', 1},     // a C1 control: its bytes in their PC shapes
      {"\xff", 1, U'\u00a0', 1},         // a byte that does not decode
  };
  const CharDecoder decoder;
  for (const Case& c : cases) {
    // The length is the number of bytes used, which may be fewer than given: for C2 85 it is 1,
    // leaving 85 to be decoded by itself.
    const ScreenChar got = decoder.next(c.text, std::strlen(c.text));
    EXPECT_EQ(got.length, c.length) << c.text;
    EXPECT_EQ(static_cast<unsigned>(got.ch), static_cast<unsigned>(c.ch)) << c.text;
    EXPECT_EQ(got.width, c.width) << c.text;
  }
  // A sequence cut short waits for the rest only when more text follows.
  EXPECT_EQ(decoder.next("\xe4\xb8", 2, true).length, 0u);
  // E4 announces three bytes and two are here. With no more text to come, it is taken alone as a
  // byte that does not decode.
  EXPECT_EQ(decoder.next("\xe4\xb8", 2, false).length, 1u);
}

}  // namespace
