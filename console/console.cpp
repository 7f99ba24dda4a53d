#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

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
    display_.fill(' ', attr_, columns_ * rows_, 0, 0);
  } else {
    for (int row = top_; row <= bottom_; ++row) {
      display_.fill(' ', attr_, right_ - left_ + 1, row, left_);
    }
  }
  display_.set_cursor(top_, left_);
}

void Console::clear_to_eol() {
  int row = 0;
  int col = 0;
  display_.get_cursor(row, col);
  const int count = right_ - col + 1;
  if (count > 0) display_.fill(' ', attr_, count, row, col);
}

int Console::console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    va_end(args);
    return needed;
  }
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(needed));
  write(text.data(), text.size());
  return needed;
}

void Console::write(const char* text, size_t length) {
  int row = 0;
  int col = 0;
  display_.get_cursor(row, col);

  // Ordinary bytes gather into a run that is written with one call.
  size_t run_start = 0;
  int run_length = 0;
  int run_row = 0;
  int run_col = 0;
  auto flush_run = [&] {
    if (run_length > 0) display_.write_chars(text + run_start, run_length, run_row, run_col, attr_);
    run_length = 0;
  };

  for (size_t i = 0; i < length; ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    switch (ch) {
      case 7:
        flush_run();
        display_.beep(3000, 100);
        break;
      case 8:
        flush_run();
        if (col > left_) --col;
        break;
      case 10:
        flush_run();
        ++row;
        break;
      case 13:
        flush_run();
        col = left_;
        break;
      default:
        if (run_length == 0) {
          run_start = i;
          run_row = row;
          run_col = col;
        }
        ++run_length;
        ++col;
        break;
    }
    if (col > right_) {
      flush_run();
      col = left_;
      ++row;
    }
    if (row > bottom_) {
      flush_run();
      display_.scroll_up(top_, left_, bottom_, right_, 1, ' ', attr_);
      row = bottom_;
    }
  }
  flush_run();
  display_.set_cursor(row, col);
}
