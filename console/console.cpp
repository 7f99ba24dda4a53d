#include "console/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/characters.h"

void Console::console_init() {
  DisplayMode mode;
  if (!display_.get_mode(mode)) {
    columns_ = 80;
    rows_ = 25;
    attr_ = 7;
  } else if (mode.graphics) {
    // A text console is needed: switch the same mode to text, or fall back to 80 x 25.
    DisplayMode text = mode;
    text.graphics = false;
    if (!display_.set_mode(text)) {
      text = DisplayMode{80, 25, false};
      display_.set_mode(text);
    }
    columns_ = text.columns;
    rows_ = text.rows;
    attr_ = 7;
  } else {
    columns_ = mode.columns;
    rows_ = mode.rows;
    int row = 0;
    int col = 0;
    display_.get_cursor(row, col);
    unsigned char cell_attr = 7;
    attr_ = display_.read_attr(row, col, cell_attr) ? static_cast<unsigned char>(cell_attr & 0x7F)
                                                    : static_cast<unsigned char>(7);
  }
  left_ = 0;
  top_ = 0;
  right_ = columns_ - 1;
  bottom_ = rows_ - 1;
}

void Console::set_window(int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > columns_) return;
  if (top < 1 || top > bottom || bottom > rows_) return;
  left_ = left - 1;
  top_ = top - 1;
  right_ = right - 1;
  bottom_ = bottom - 1;
  display_.set_cursor(top_, left_);
}

void Console::goto_xy(int x, int y) {
  if (x < 1 || x > right_ - left_ + 1) return;
  if (y < 1 || y > bottom_ - top_ + 1) return;
  display_.set_cursor(top_ + y - 1, left_ + x - 1);
}

int Console::where_x() {
  int row = 0;
  int col = 0;
  display_.get_cursor(row, col);
  return col - left_ + 1;
}

int Console::where_y() {
  int row = 0;
  int col = 0;
  display_.get_cursor(row, col);
  return row - top_ + 1;
}

void Console::clear_window() {
  if (left_ == 0 && top_ == 0 && right_ == columns_ - 1 && bottom_ == rows_ - 1) {
    display_.fill(U' ', attr_, columns_ * rows_, 0, 0);
  } else {
    for (int row = top_; row <= bottom_; ++row) {
      display_.fill(U' ', attr_, right_ - left_ + 1, row, left_);
    }
  }
  display_.set_cursor(top_, left_);
}

void Console::clear_to_eol() {
  int row = 0;
  int col = 0;
  display_.get_cursor(row, col);
  const int count = right_ - col + 1;
  if (count > 0) display_.fill(U' ', attr_, count, row, col);
}

int Console::console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The output and, byte for byte, whether it came from a %s argument.
  std::string text;
  std::string literal;
  auto add = [&](const char* bytes, size_t count, bool from_argument) {
    text.append(bytes, count);
    literal.append(count, from_argument ? '1' : '0');
  };
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      add(p, 1, false);
      continue;
    }
    // One conversion: %[flags][width][.precision][length]type, widths given in the format.
    const char* start = p++;
    while (*p != '\0' && std::strchr("-+ #0123456789.hlLqjzt", *p) != nullptr) ++p;
    if (*p == '\0') break;
    const std::string conversion(start, static_cast<size_t>(p - start + 1));
    char piece[128];
    int length = 0;
    const bool is_long = conversion.find('l') != std::string::npos;
    switch (*p) {
      case '%':
        add("%", 1, false);
        continue;
      case 's': {
        const char* value = va_arg(args, const char*);
        if (value == nullptr) value = "(null)";
        if (conversion == "%s") {
          add(value, std::strlen(value), true);
        } else {
          length = std::snprintf(nullptr, 0, conversion.c_str(), value);
          if (length > 0) {
            std::string formatted(static_cast<size_t>(length), '\0');
            std::snprintf(formatted.data(), formatted.size() + 1, conversion.c_str(), value);
            add(formatted.data(), formatted.size(), true);
          }
        }
        continue;
      }
      case 'c':
        length = std::snprintf(piece, sizeof piece, conversion.c_str(), va_arg(args, int));
        break;
      case 'd':
      case 'i':
        length = is_long
                     ? std::snprintf(piece, sizeof piece, conversion.c_str(), va_arg(args, long))
                     : std::snprintf(piece, sizeof piece, conversion.c_str(), va_arg(args, int));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        length = is_long ? std::snprintf(piece, sizeof piece, conversion.c_str(),
                                         va_arg(args, unsigned long))
                         : std::snprintf(piece, sizeof piece, conversion.c_str(),
                                         va_arg(args, unsigned));
        break;
      default:  // a conversion the console has no use for: shown as written
        add(conversion.data(), conversion.size(), false);
        continue;
    }
    if (length > 0) add(piece, std::min(static_cast<size_t>(length), sizeof piece - 1), false);
  }
  va_end(args);
  put(text.data(), text.size(), literal.data());
  return static_cast<int>(text.size());
}

void Console::write(const char* text, size_t length, bool literal) {
  const std::string mask(length, literal ? '1' : '0');
  put(text, length, mask.data());
}

void Console::put(const char* text, size_t length, const char* literal) {
  int row = 0;
  int col = 0;
  display_.get_cursor(row, col);
  const CharDecoder decoder;

  // Ordinary characters gather into a run of cells that is written with one call.
  std::vector<Cell> run;
  int run_row = 0;
  int run_col = 0;
  // The cell of the last character written, while a combining mark may still join it: its
  // place on the screen and, until the run is written, its index in the run.
  struct Base {
    bool valid = false;
    int row = 0;
    int col = 0;
    Cell cell;
    int in_run = -1;
  } base;
  auto flush_run = [&] {
    if (!run.empty()) {
      display_.write_cells(run.data(), static_cast<int>(run.size()), run_row, run_col);
    }
    run.clear();
    base.in_run = -1;
  };
  auto add_cell = [&](const Cell& cell) {
    if (run.empty()) {
      run_row = row;
      run_col = col;
    }
    run.push_back(cell);
    ++col;
  };
  // After each cell: the wrap at the right edge and the scroll at the bottom.
  auto wrap_and_scroll = [&] {
    if (col > right_) {
      flush_run();
      col = left_;
      ++row;
    }
    if (row > bottom_) {
      flush_run();
      display_.scroll_up(top_, left_, bottom_, right_, 1, U' ', attr_);
      row = bottom_;
      // The scroll moves the last character with the rest of the window.
      if (base.row >= top_ && base.row <= bottom_ && base.col >= left_ && base.col <= right_) {
        base.valid = base.valid && --base.row >= top_;
      }
    }
  };

  for (size_t i = 0; i < length;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = literal[i] != '1' && (byte == 7 || byte == 8 || byte == 10 || byte == 13);
    if (control) {
      ++i;
      flush_run();
      base.valid = false;
      if (byte == 7) {
        display_.beep(3000, 100);
      } else if (byte == 8) {
        if (col > left_) --col;
      } else if (byte == 10) {
        ++row;
      } else {
        col = left_;
      }
      wrap_and_scroll();
      continue;
    }

    ScreenChar c = decoder.next(text + i, length - i);
    i += c.length;
    if (c.width == 0) {
      if (base.valid) {
        // A combining mark: shown in the cell of the character before it.
        base.cell.marks.push_back(c.ch);
        if (base.in_run >= 0) {
          run[static_cast<size_t>(base.in_run)].marks.push_back(c.ch);
        } else {
          display_.write_cells(&base.cell, 1, base.row, base.col);
        }
        continue;
      }
      // Nothing to join: the mark on a base of its own, one cell wide.
      Cell alone{kMarkBase, attr_};
      alone.marks.push_back(c.ch);
      base = {true, row, col, alone, -1};
      base.in_run = static_cast<int>(run.size());
      add_cell(alone);
      wrap_and_scroll();
      continue;
    }
    if (c.width == 2 && left_ == right_) c = ScreenChar{c.length, kStandIn, 1};
    if (c.width == 2 && col >= right_) {
      // It does not fit before the right edge: the cell left over is blank, and the character
      // goes to the next row whole.
      if (col == right_) add_cell(Cell{U' ', attr_});
      col = right_ + 1;
      wrap_and_scroll();
    }
    const Cell cell{c.ch, attr_, static_cast<unsigned char>(c.width)};
    base = {true, row, col, cell, -1};
    base.in_run = static_cast<int>(run.size());
    add_cell(cell);
    if (c.width == 2) add_cell(Cell{U' ', attr_, 0});
    wrap_and_scroll();
  }
  flush_run();
  display_.set_cursor(row, col);
}
