#pragma once

#include <string>
#include <vector>

#include "console/display.h"

// A display held in memory: a grid of cells and a cursor, in a text mode of its size. Tests draw
// on it, the program uses it when it has no terminal, and the terminal display keeps its
// picture of the screen in one. It has no bell.
class MemoryDisplay : public Display {
 public:
  MemoryDisplay(int columns = 80, int rows = 25);

  bool get_mode(DisplayMode& mode) override;
  bool set_mode(const DisplayMode& mode) override;
  void get_cursor(int& row, int& col) override;
  void set_cursor(int row, int col) override;
  bool read_attr(int row, int col, unsigned char& attr) override;
  void write_cells(const Cell* cells, int n, int row, int col) override;
  void fill(char32_t ch, unsigned char attr, int n, int row, int col) override;
  void scroll_up(int top, int left, int bottom, int right, int lines, char32_t ch,
                 unsigned char attr) override;
  void beep(int frequency_hz, int duration_ms) override;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  const Cell& cell(int row, int col) const { return cells_[index(row, col)]; }
  Cell& cell(int row, int col) { return cells_[index(row, col)]; }
  // The UTF-8 text of one row, all columns: what a terminal shows of it.
  std::string row_text(int row) const;
  // The row's text with trailing blanks removed.
  std::string row_trimmed(int row) const;
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }

  // Grows by one with every change of a cell or of the cursor.
  unsigned long changes() const { return changes_; }

 private:
  int index(int row, int col) const { return row * columns_ + col; }
  bool inside(int row, int col) const {
    return row >= 0 && row < rows_ && col >= 0 && col < columns_;
  }
  // Blanks the half that is left of a wide character whose other half was overwritten, in
  // rows first..last.
  void repair_rows(int first, int last);

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  unsigned long changes_ = 0;
};
