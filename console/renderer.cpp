#include "console/renderer.h"

#include <algorithm>

#include "console/glyph.h"

int viewport_origin(int cursor, int model_size, int terminal_size) {
  if (terminal_size <= 0 || terminal_size >= model_size) return 0;
  return std::clamp(cursor - terminal_size + 1, 0, model_size - terminal_size);
}

void ScreenRenderer::build_row(const MemoryDisplay& model, int model_row, Row& row) const {
  row.assign(static_cast<size_t>(columns_), Spot{});
  if (model_row < 0 || model_row >= model.rows()) return;
  std::vector<Cell> cells(static_cast<size_t>(model.columns()));
  for (int col = 0; col < model.columns(); ++col)
    cells[static_cast<size_t>(col)] = model.cell(model_row, col);
  int left = -origin_col_;  // terminal column of the glyph's first cell
  for (const Glyph& glyph : decode_glyphs(cells.data(), model.columns(), utf8_)) {
    const int start = left;
    const int end = left + glyph.width;
    left = end;
    if (end <= 0) continue;
    if (start >= columns_) break;
    if (start < 0 || end > columns_) {
      // A wide character cut by an edge of the terminal: blanks where its visible half is.
      for (int col = std::max(start, 0); col < std::min(end, columns_); ++col) {
        row[static_cast<size_t>(col)] = Spot{" ", glyph.attr, false};
      }
      continue;
    }
    row[static_cast<size_t>(start)] = Spot{glyph.text, glyph.attr, false};
    for (int col = start + 1; col < end; ++col)
      row[static_cast<size_t>(col)] = Spot{"", glyph.attr, true};
  }
}

void ScreenRenderer::set_attr(unsigned char attr, std::string& out, int& current) const {
  if (current == attr) return;
  out += sgr_sequence(attr, caps_);
  current = attr;
}

void ScreenRenderer::draw_row(int row, const Row& now, std::string& out, int& attr) {
  Row& shown = shown_[static_cast<size_t>(row)];
  const bool known = known_[static_cast<size_t>(row)];
  if (known && shown == now) return;

  int first = 0;
  int last = columns_;
  if (known) {
    while (first < columns_ && now[first] == shown[first]) ++first;
    while (last > first && now[last - 1] == shown[last - 1]) --last;
    // A covered spot has its character's attribute and follows its first spot, so a change of
    // a wide character always shows on its first spot, and drawing that draws it whole.
  }
  int length = columns_;
  while (length > 0 && now[length - 1] == Spot{}) --length;

  out += caps_.move(row, first);
  for (int col = first; col < std::min(last, length); ++col) {
    if (now[col].covered) continue;
    set_attr(now[col].attr, out, attr);
    out += now[col].text;
  }
  if (last > length) {
    // Everything from here to the end of the row is blank in the default colours.
    set_attr(7, out, attr);
    out += caps_.el;
  }
  shown = now;
  known_[static_cast<size_t>(row)] = true;
}

std::string ScreenRenderer::render(const MemoryDisplay& model, int rows, int columns, bool full) {
  if (rows <= 0 || columns <= 0) return {};
  if (full || rows != rows_ || columns != columns_) {
    rows_ = rows;
    columns_ = columns;
    shown_.assign(static_cast<size_t>(rows_), Row(static_cast<size_t>(columns_)));
    known_.assign(static_cast<size_t>(rows_), false);
    cursor_row_ = -1;
    cursor_col_ = -1;
  }

  // Where the cursor is in terminal columns: the start of the glyph that holds its cell.
  const int model_row = model.cursor_row();
  int cursor_col = 0;
  int cursor_width = 1;
  {
    std::vector<Cell> cells(static_cast<size_t>(model.columns()));
    for (int col = 0; col < model.columns(); ++col)
      cells[static_cast<size_t>(col)] = model.cell(model_row, col);
    int cell = 0;
    for (const Glyph& glyph : decode_glyphs(cells.data(), model.columns(), utf8_)) {
      if (model.cursor_col() < cell + glyph.cells) {
        cursor_width = glyph.width;
        break;
      }
      cell += glyph.cells;
      cursor_col += glyph.width;
    }
  }
  origin_row_ = viewport_origin(model_row, model.rows(), rows_);
  origin_col_ =
      viewport_origin(cursor_col + std::min(cursor_width, columns_) - 1, model.columns(), columns_);

  std::string body;
  int attr = 7;
  Row now;
  for (int row = 0; row < rows_; ++row) {
    build_row(model, origin_row_ + row, now);
    if (row == rows_ - 1 && caps_.auto_margins && !caps_.late_wrap) {
      // Such a terminal scrolls as soon as its bottom-right cell is written: leave it blank.
      if (columns_ > 1 && now[static_cast<size_t>(columns_ - 1)].covered) {
        now[static_cast<size_t>(columns_ - 2)] = Spot{};
      }
      now[static_cast<size_t>(columns_ - 1)] = Spot{};
    }
    draw_row(row, now, body, attr);
  }
  const int cursor_row = model_row - origin_row_;
  const int cursor_column = cursor_col - origin_col_;
  if (body.empty() && cursor_row == cursor_row_ && cursor_column == cursor_col_) return {};

  std::string out = caps_.civis + caps_.sgr0 + body;
  if (attr != 7) out += caps_.sgr0;
  out += caps_.move(cursor_row, cursor_column);
  out += caps_.cnorm;
  cursor_row_ = cursor_row;
  cursor_col_ = cursor_column;
  return out;
}
