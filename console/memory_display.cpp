/*
 * Holds the screen as one row-major vector of cells, so a write or fill that passes the end of a
 * row goes on at the start of the next and is cut off at the last cell. Drawing calls ignore a
 * position off the grid, change the cells, have repair_rows mend wide characters cut in half, and
 * then raise changes_. A caller that edits through the non-const cell() gets neither the repair
 * nor the count.
 */
#include "console/memory_display.h"

#include <algorithm>

#include "console/utf8.h"

MemoryDisplay::MemoryDisplay(int columns, int rows)
    : columns_(std::max(1, columns)),
      rows_(std::max(1, rows)),
      cells_(static_cast<size_t>(columns_) * static_cast<size_t>(rows_)) {}

bool MemoryDisplay::get_mode(DisplayMode& mode) {
  mode.columns = columns_;
  mode.rows = rows_;
  mode.graphics = false;
  return true;
}

bool MemoryDisplay::set_mode(const DisplayMode& mode) {
  if (mode.graphics || mode.columns < 1 || mode.rows < 1) return false;
  // A new size blanks the whole grid, because the old cells were laid out for another column
  // count; the cursor is pulled back inside. The same size keeps the picture but still counts as a
  // change.
  if (mode.columns != columns_ || mode.rows != rows_) {
    columns_ = mode.columns;
    rows_ = mode.rows;
    cells_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), Cell{});
    cursor_row_ = std::min(cursor_row_, rows_ - 1);
    cursor_col_ = std::min(cursor_col_, columns_ - 1);
  }
  ++changes_;
  return true;
}

void MemoryDisplay::get_cursor(int& row, int& col) {
  row = cursor_row_;
  col = cursor_col_;
}

void MemoryDisplay::set_cursor(int row, int col) {
  if (!inside(row, col)) return;
  if (row != cursor_row_ || col != cursor_col_) ++changes_;
  cursor_row_ = row;
  cursor_col_ = col;
}

bool MemoryDisplay::read_attr(int row, int col, unsigned char& attr) {
  if (!inside(row, col)) return false;
  attr = cell(row, col).attr;
  return true;
}

void MemoryDisplay::write_cells(const Cell* cells, int n, int row, int col) {
  if (!inside(row, col) || n <= 0) return;
  const int start = index(row, col);
  const int count = std::min(n, static_cast<int>(cells_.size()) - start);
  std::copy(cells, cells + count, cells_.begin() + start);
  // The last cell's index gives the last row touched: six cells from row 0, column 2 of a 4-column
  // grid end at index 7, which is row 1.
  repair_rows(row, (start + count - 1) / columns_);
  ++changes_;
}

void MemoryDisplay::fill(char32_t ch, unsigned char attr, int n, int row, int col) {
  if (!inside(row, col) || n <= 0) return;
  const int start = index(row, col);
  // Cutting n keeps the fill inside the vector: on a 4 x 3 grid, 100 cells from row 2, column 1
  // start at index 9 and become 3.
  const int count = std::min(n, static_cast<int>(cells_.size()) - start);
  std::fill_n(cells_.begin() + start, count, Cell{ch, attr});
  repair_rows(row, (start + count - 1) / columns_);
  ++changes_;
}

void MemoryDisplay::scroll_up(int top, int left, int bottom, int right, int lines, char32_t ch,
                              unsigned char attr) {
  if (!inside(top, left) || !inside(bottom, right) || top > bottom || left > right || lines <= 0) {
    return;
  }
  // With at least as many lines as the rectangle has rows, nothing is copied and every row is
  // filled.
  const int shift = std::min(lines, bottom - top + 1);
  const auto width = static_cast<size_t>(right - left + 1);
  // Goes from the top down, so each row is read before a later step overwrites it.
  for (int row = top; row + shift <= bottom; ++row) {
    const Cell* from = &cell(row + shift, left);
    std::copy(from, from + width, &cell(row, left));
  }
  for (int row = std::max(top, bottom - shift + 1); row <= bottom; ++row) {
    std::fill_n(&cell(row, left), width, Cell{ch, attr});
  }
  // Repairs whole rows, since the rectangle's edges may have split a pair whose other half lies
  // outside it.
  repair_rows(top, bottom);
  ++changes_;
}

void MemoryDisplay::repair_rows(int first, int last) {
  for (int row = first; row <= last; ++row) {
    for (int col = 0; col < columns_; ++col) {
      Cell& here = cell(row, col);
      // A wide character needs a covered cell on its right, and a covered cell a wide one on its
      // left, both in the same row. Blanking a broken half never breaks another pair, so one pass
      // is enough.
      const bool broken = here.width == 2  ? col + 1 >= columns_ || !cell(row, col + 1).covered()
                          : here.covered() ? col == 0 || cell(row, col - 1).width != 2
                                           : false;
      if (broken) here = Cell{U' ', here.attr};
    }
  }
}

void MemoryDisplay::beep(int, int) {}

std::string MemoryDisplay::row_text(int row) const {
  std::string text;
  if (row < 0 || row >= rows_) return text;
  text.reserve(static_cast<size_t>(columns_));
  for (int col = 0; col < columns_; ++col) text += cell_text(cell(row, col));
  return text;
}

std::string MemoryDisplay::row_trimmed(int row) const {
  std::string text = row_text(row);
  // For an all-blank row the search returns npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}
