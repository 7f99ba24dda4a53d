#include "console/console.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

int Console::print(const char* format, const PrintArg* args) {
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
    // The format was checked where it was written: %%, %s or %d.
    ++p;
    if (*p == '%') {
      add(p, 1, false);
    } else if (*p == 's') {
      const char* value = args++->text;
      if (value == nullptr) value = "(null)";
      add(value, std::strlen(value), true);
    } else {
      char digits[16];
      const auto [end, error] = std::to_chars(digits, digits + sizeof digits, args++->number);
      add(digits, static_cast<size_t>(end - digits), false);
    }
  }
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
  // BEL, BS, LF and CR of the format's own text act on the cursor.
  auto control = [&](size_t i) {
    const char byte = text[i];
    return literal[i] != '1' && (byte == 7 || byte == 8 || byte == 10 || byte == 13);
  };
  for (size_t i = 0; i < length;) {
    size_t end = i;
    while (end < length && !control(end)) ++end;
    if (end > i) {
      // Ordinary characters, up to the next control: a mark after a control has nothing to
      // join.
      put_run(std::string_view(text + i, end - i), decoder, row, col);
      i = end;
      continue;
    }
    const char byte = text[i++];
    if (byte == 7) {
      display_.beep(3000, 100);
    } else if (byte == 8) {
      if (col > left_) --col;
    } else if (byte == 10) {
      ++row;
    } else {
      col = left_;
    }
    if (col > right_) {
      col = left_;
      ++row;
    }
    if (row > bottom_) {
      display_.scroll_up(top_, left_, bottom_, right_, 1, U' ', attr_);
      row = bottom_;
    }
  }
  display_.set_cursor(row, col);
}

void Console::put_run(std::string_view text, const CharDecoder& decoder, int& row, int& col) {
  // The first row holds what is left of it: past the right edge (where another writer left the
  // cursor), one cell before the wrap.
  const size_t width = static_cast<size_t>(right_ - left_ + 1);
  size_t room = col <= right_ ? static_cast<size_t>(right_ - col + 1) : 1;
  shape(text, decoder, attr_, Rows{room, width}, shaping_);
  const std::vector<Cell>& cells = shaping_.cells;
  // A row's cells go with one call; the row that fills wraps at once, and the window scrolls as
  // soon as its bottom row is full.
  for (size_t done = 0; done < cells.size();) {
    const size_t count = std::min(room, cells.size() - done);
    display_.write_cells(cells.data() + done, static_cast<int>(count), row, col);
    done += count;
    col += static_cast<int>(count);
    room -= count;
    if (room > 0) break;
    col = left_;
    if (++row > bottom_) {
      display_.scroll_up(top_, left_, bottom_, right_, 1, U' ', attr_);
      row = bottom_;
    }
    room = width;
  }
}
