#include "console/line_editor.h"

#include <algorithm>

namespace {
bool blank(char byte) {
  return byte == ' ' || byte == '\t';
}
}  // namespace

size_t LineEditor::feed(const char* keys, size_t count) {
  size_t at = 0;
  while (at < count && !finished()) {
    if (!partial_.empty()) {
      at = take_character(keys, at, count);
      continue;
    }
    const auto key = static_cast<unsigned char>(keys[at]);
    if (key == 0x1B && at + 1 < count && keys[at + 1] == 'O' && at + 2 < count) {
      at += 3;  // ESC O x: a function or keypad key
      continue;
    }
    if (key == 0x1B && at + 1 < count && keys[at + 1] == '[') {
      // ESC [ parameters intermediates final: a cursor or function key
      at += 2;
      while (at < count && keys[at] >= 0x20 && keys[at] <= 0x3F) ++at;
      if (at < count && keys[at] >= 0x40 && keys[at] <= 0x7E) ++at;
      continue;
    }
    ++at;
    switch (key) {
      case '\r':
      case '\n':
        // A pasted CR LF is one line end.
        if (key == '\r' && at < count && keys[at] == '\n') ++at;
        end_line();
        status_ = LineStatus::ok;
        break;
      case 0x04:  // Ctrl+D
        if (line_.empty()) status_ = LineStatus::end;
        break;
      case 0x08:
      case 0x7F:
        if (!echoed_.empty()) erase(echoed_.back().length);
        break;
      case 0x15:  // Ctrl+U
        erase(line_.size());
        break;
      case 0x17: {  // Ctrl+W: the blanks before the cursor, then the word before them
        size_t keep = line_.size();
        while (keep > 0 && blank(line_[keep - 1])) --keep;
        while (keep > 0 && !blank(line_[keep - 1])) --keep;
        erase(line_.size() - keep);
        break;
      }
      default:
        at = take_character(keys, at - 1, count);
        break;
    }
  }
  return at;
}

void LineEditor::scroll_screen(unsigned char attr) {
  screen_.scroll_up(0, 0, screen_.rows() - 1, screen_.columns() - 1, 1, U' ', attr);
  ++scrolled_;  // every echoed cell is now one row higher
}

size_t LineEditor::take_character(const char* keys, size_t at, size_t count) {
  // No character of any locale is longer than this.
  constexpr size_t kLongest = 16;
  const size_t take = std::min(count - at, kLongest);
  std::string text = partial_;
  text.append(keys + at, take);
  const ScreenChar c = decoder_.next(text.data(), text.size(), at + take == count);
  if (c.length == 0) {
    partial_ = std::move(text);  // the rest of it comes with the next keys
    return count;
  }
  echo(c, text.data());
  const size_t held = partial_.size();
  if (c.length < held) {
    partial_.erase(0, c.length);
    return at;
  }
  partial_.clear();
  return at + (c.length - held);
}

void LineEditor::advance(int& row, int& col, int cells, unsigned char attr) {
  col += cells;
  if (col < screen_.columns()) return;
  col = 0;
  if (++row >= screen_.rows()) {
    scroll_screen(attr);
    row = screen_.rows() - 1;
  }
}

void LineEditor::echo(const ScreenChar& c, const char* bytes) {
  int row = 0;
  int col = 0;
  screen_.get_cursor(row, col);
  const unsigned char attr = screen_.cell(row, col).attr;
  line_.append(bytes, c.length);
  Echoed echoed{c.length, row + scrolled_, col, row + scrolled_, col, c.width, false};

  Cell cell{c.ch, attr, static_cast<unsigned char>(c.width)};
  if (c.width == 0) {
    if (!echoed_.empty() && echoed_.back().cell_row - scrolled_ >= 0) {
      // A combining mark: shown in the cell of the character before it.
      echoed.cell_row = echoed_.back().cell_row;
      echoed.cell_col = echoed_.back().cell_col;
      Cell base = screen_.cell(echoed.cell_row - scrolled_, echoed.cell_col);
      base.marks.push_back(c.ch);
      screen_.write_cells(&base, 1, echoed.cell_row - scrolled_, echoed.cell_col);
      echoed_.push_back(echoed);
      return;
    }
    cell = Cell{kMarkBase, attr};
    cell.marks.push_back(c.ch);
    echoed.width = 1;
  }
  if (cell.width == 2 && screen_.columns() == 1) {
    cell = Cell{kStandIn, attr};
    echoed.width = 1;
  }
  if (cell.width == 2 && col == screen_.columns() - 1) {
    screen_.fill(U' ', attr, 1, row, col);
    echoed.padded = true;
    advance(row, col, 1, attr);
  }
  const Cell cells[2] = {cell, Cell{U' ', attr, 0}};
  screen_.write_cells(cells, cell.width, row, col);
  echoed.cell_row = row + scrolled_;
  echoed.cell_col = col;
  echoed_.push_back(echoed);
  advance(row, col, cell.width, attr);
  screen_.set_cursor(row, col);
}

void LineEditor::erase(size_t bytes) {
  const size_t keep = line_.size() - std::min(bytes, line_.size());
  while (line_.size() > keep && !echoed_.empty()) erase_last();
}

void LineEditor::erase_last() {
  const Echoed echoed = echoed_.back();
  echoed_.pop_back();
  line_.resize(line_.size() - echoed.length);
  const int row = echoed.cell_row - scrolled_;
  if (row >= 0) {
    const unsigned char attr = screen_.cell(row, echoed.cell_col).attr;
    if (echoed.width == 0) {
      Cell base = screen_.cell(row, echoed.cell_col);
      if (!base.marks.empty()) base.marks.pop_back();
      screen_.write_cells(&base, 1, row, echoed.cell_col);
    } else {
      screen_.fill(U' ', attr, echoed.width, row, echoed.cell_col);
    }
    if (echoed.padded && row > 0) screen_.fill(U' ', attr, 1, row - 1, screen_.columns() - 1);
  }
  if (echoed.row - scrolled_ >= 0) {
    screen_.set_cursor(echoed.row - scrolled_, echoed.col);
  } else {
    screen_.set_cursor(0, 0);  // the character has scrolled off the top of the screen
  }
}

void LineEditor::end_line() {
  int row = 0;
  int col = 0;
  screen_.get_cursor(row, col);
  if (row + 1 >= screen_.rows()) {
    scroll_screen(screen_.cell(row, col).attr);
  } else {
    ++row;
  }
  screen_.set_cursor(row, 0);
}
