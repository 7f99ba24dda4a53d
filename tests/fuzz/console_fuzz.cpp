// The console windows layer on a memory display of arbitrary size, driven by a sequence of
// operations the fuzzer chooses: windows (valid or not), cursor moves, blanking, and text
// through write (any bytes, as literal characters or with the controls acting) and through
// console_print (formats of the program's kinds, with strings and numbers the fuzzer chooses).
//
// Whenever an operation starts with the cursor inside the current window, nothing outside the
// window may change and the cursor must end inside it. Always: the window stays on the screen,
// the console never asks the display for a cell or cursor position off the screen, and every
// cell the console writes takes its text attribute, and no write holds half a wide character.

#include <fuzzer/FuzzedDataProvider.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/memory_display.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "console_fuzz: %s\n", what);
  std::abort();
}

// A memory display that refuses to let a request off the screen pass unnoticed; the plain one
// ignores such requests, which would hide them.
class CheckedDisplay : public MemoryDisplay {
 public:
  using MemoryDisplay::MemoryDisplay;

  void set_cursor(int row, int col) override {
    if (!on_screen(row, col)) fail("cursor set off the screen");
    MemoryDisplay::set_cursor(row, col);
  }
  void write_cells(const Cell* cells, int n, int row, int col) override {
    if (!on_screen(row, col) || n < 1 || n > columns() - col) fail("write off its row");
    for (int i = 0; i < n; ++i) {
      check_attr(cells[i].attr);
      // Whole characters only: a wide one with its covered cell, in the same row.
      if (cells[i].width == 2 && (i + 1 >= n || !cells[i + 1].covered())) {
        fail("a wide character written without its second half");
      }
      if (cells[i].covered() && (i == 0 || cells[i - 1].width != 2)) {
        fail("a covered cell written without its character");
      }
    }
    MemoryDisplay::write_cells(cells, n, row, col);
  }
  void fill(char32_t ch, unsigned char attr, int n, int row, int col) override {
    if (!on_screen(row, col) || n < 1 || n > columns() * rows() - (row * columns() + col)) {
      fail("fill off the screen");
    }
    check_attr(attr);
    MemoryDisplay::fill(ch, attr, n, row, col);
  }
  void scroll_up(int top, int left, int bottom, int right, int lines, char32_t ch,
                 unsigned char attr) override {
    if (!on_screen(top, left) || !on_screen(bottom, right) || top > bottom || left > right ||
        lines != 1) {
      fail("scroll of a rectangle off the screen");
    }
    check_attr(attr);
    MemoryDisplay::scroll_up(top, left, bottom, right, lines, ch, attr);
  }

  // The console's text attribute, once it has one.
  int text_attr = -1;

 private:
  void check_attr(unsigned char attr) const {
    if (text_attr >= 0 && attr != text_attr) fail("a cell written in another attribute");
  }
  bool on_screen(int row, int col) const {
    return row >= 0 && row < rows() && col >= 0 && col < columns();
  }
};

bool inside(const Console& con, int row, int col) {
  return row >= con.top() && row <= con.bottom() && col >= con.left() && col <= con.right();
}

// Marks every cell outside the window with bit 7 of its attribute. The console's attribute
// never has that bit, so any cell it writes afterwards shows up, even with the same byte.
std::vector<Cell> mark_outside(CheckedDisplay& d, const Console& con) {
  std::vector<Cell> cells;
  for (int row = 0; row < d.rows(); ++row) {
    for (int col = 0; col < d.columns(); ++col) {
      Cell& cell = d.cell(row, col);
      if (!inside(con, row, col)) cell.attr |= 0x80;
      cells.push_back(cell);
    }
  }
  return cells;
}

void check_window(const Console& con) {
  if (con.left() < 0 || con.left() > con.right() || con.right() >= con.columns() || con.top() < 0 ||
      con.top() > con.bottom() || con.bottom() >= con.rows()) {
    fail("window off the screen");
  }
}

// After an operation that began with the cursor in the window: the cells outside are as they
// were and the cursor is inside.
void check_after(CheckedDisplay& d, const Console& con, const std::vector<Cell>& before) {
  std::size_t i = 0;
  for (int row = 0; row < d.rows(); ++row) {
    for (int col = 0; col < d.columns(); ++col, ++i) {
      const Cell& now = d.cell(row, col);
      // A wide character that a window's edge cuts loses the half outside when the half inside
      // is overwritten, as on a terminal; nothing else outside may change.
      const bool cut =
          (before[i].width == 2 || before[i].covered()) && now == Cell(U' ', before[i].attr);
      if (!inside(con, row, col) && now != before[i] && !cut) {
        fail("a cell outside the window changed");
      }
    }
  }
  if (!inside(con, d.cursor_row(), d.cursor_col())) fail("the cursor left the window");
}

std::string text_of(FuzzedDataProvider& fdp) {
  return fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<std::size_t>(0, 400));
}

// A format of the kinds the program writes, with controls of its own, %%, %d and up to three
// %s, and the strings and the number they insert.
void print_formatted(FuzzedDataProvider& fdp, Console& con) {
  const std::string a = text_of(fdp);
  const std::string b = text_of(fdp);
  const std::string c = text_of(fdp);
  const int n = fdp.ConsumeIntegral<int>();
  switch (fdp.ConsumeIntegralInRange(0, 5)) {
    case 0:
      con.console_print("%s%s%s", a.c_str(), b.c_str(), c.c_str());
      break;
    case 1:
      con.console_print("Add - %s(Y,n,a)?", a.c_str());
      break;
    case 2:
      con.console_print("\n%s\r\n%s\b\a%s", a.c_str(), b.c_str(), c.c_str());
      break;
    case 3:
      con.console_print("%s%s\n", a.c_str(), b.c_str());
      break;
    case 4:
      con.console_print("Name too long (more than %d characters)%s", n, a.c_str());
      break;
    default:
      con.console_print("%d%% \t%s\r%s", n, a.c_str(), b.c_str());
      break;
  }
}

}  // namespace

// Text is decoded in a UTF-8 locale where there is one, so wide characters, combining marks
// and invisible characters all come by.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int columns = fdp.ConsumeIntegralInRange(1, 132);
  const int rows = fdp.ConsumeIntegralInRange(1, 60);
  CheckedDisplay display(columns, rows);
  // A screen drawn by someone else, every attribute with bit 7 set.
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      display.cell(row, col) = Cell(static_cast<char32_t>('A' + (row + col) % 26),
                                    static_cast<unsigned char>(0x80 | ((row * 7 + col) & 0x7F)));
    }
  }
  display.set_cursor(fdp.ConsumeIntegralInRange(0, rows - 1),
                     fdp.ConsumeIntegralInRange(0, columns - 1));
  Console con(display);
  con.console_init();
  if (con.columns() != columns || con.rows() != rows || (con.attribute() & 0x80) != 0) {
    fail("console_init read the display wrongly");
  }
  display.text_attr = con.attribute();
  check_window(con);

  for (int step = 0; step < 64 && fdp.remaining_bytes() > 0; ++step) {
    const bool from_inside = inside(con, display.cursor_row(), display.cursor_col());
    const int op = fdp.ConsumeIntegralInRange(0, 6);
    if (op == 0) {
      const int l = fdp.ConsumeIntegralInRange(-1, columns + 1);
      const int t = fdp.ConsumeIntegralInRange(-1, rows + 1);
      const int r = fdp.ConsumeIntegralInRange(-1, columns + 1);
      const int b = fdp.ConsumeIntegralInRange(-1, rows + 1);
      const bool valid = 1 <= l && l <= r && r <= columns && 1 <= t && t <= b && b <= rows;
      const int old[4] = {con.left(), con.top(), con.right(), con.bottom()};
      const int row = display.cursor_row();
      const int col = display.cursor_col();
      con.set_window(l, t, r, b);
      if (valid) {
        if (con.left() != l - 1 || con.top() != t - 1 || con.right() != r - 1 ||
            con.bottom() != b - 1 || display.cursor_row() != t - 1 ||
            display.cursor_col() != l - 1) {
          fail("a valid window was not taken");
        }
      } else if (old[0] != con.left() || old[1] != con.top() || old[2] != con.right() ||
                 old[3] != con.bottom() || row != display.cursor_row() ||
                 col != display.cursor_col()) {
        fail("an invalid window changed something");
      }
    } else if (op == 1) {
      const int x = fdp.ConsumeIntegralInRange(-1, columns + 1);
      const int y = fdp.ConsumeIntegralInRange(-1, rows + 1);
      const int row = display.cursor_row();
      const int col = display.cursor_col();
      con.goto_xy(x, y);
      const bool fits = x >= 1 && x <= con.right() - con.left() + 1 && y >= 1 &&
                        y <= con.bottom() - con.top() + 1;
      if (fits ? (con.where_x() != x || con.where_y() != y)
               : (row != display.cursor_row() || col != display.cursor_col())) {
        fail("goto_xy went wrong");
      }
    } else {
      const std::vector<Cell> before = mark_outside(display, con);
      const int row = display.cursor_row();
      const int col = display.cursor_col();
      switch (op) {
        case 2: {
          const std::string text = text_of(fdp);
          con.write(text.data(), text.size(), fdp.ConsumeBool());
          break;
        }
        case 3:
          print_formatted(fdp, con);
          break;
        case 4: {
          const std::string text = text_of(fdp);
          con.console_print("%s", text.c_str());
          break;
        }
        case 5:
          con.clear_window();
          if (display.cursor_row() != con.top() || display.cursor_col() != con.left()) {
            fail("clear_window left the cursor elsewhere");
          }
          break;
        default:
          // The program clears to the end of the line only from inside the window.
          if (!from_inside) continue;
          con.clear_to_eol();
          if (display.cursor_row() != row || display.cursor_col() != col) {
            fail("clear_to_eol moved the cursor");
          }
          break;
      }
      if (from_inside || op == 5) check_after(display, con, before);
    }
    check_window(con);
  }
  return 0;
}
