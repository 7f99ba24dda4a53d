#include "console/renderer.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "console/utf8.h"

int viewport_origin(int cursor, int model_size, int terminal_size) {
  if (terminal_size <= 0 || terminal_size >= model_size) return 0;
  return std::clamp(cursor - terminal_size + 1, 0, model_size - terminal_size);
}

std::string ScreenRenderer::encode(const Cell& cell) const {
  std::string out;
  const char32_t ch = cell.ch;
  if (charset_ == Charset::bytes || (ch < 0x80 && cell.marks.empty())) {
    if (ch >= 0x20 && ch < 0x7F && cell.width == 1 && cell.marks.empty()) {
      out.push_back(static_cast<char>(ch));
    }
    return out;
  }
  // Only what takes exactly the cell's columns is sent, so that the terminal's cursor stays
  // where the model's is; marks only when they are ones that combine.
  if (ch > 0x10FFFF || ::wcwidth(static_cast<wchar_t>(ch)) != cell.width) return out;
  for (const char32_t mark : cell.marks) {
    if (mark > 0x10FFFF || ::wcwidth(static_cast<wchar_t>(mark)) != 0 || is_invisible(mark)) {
      return out;
    }
  }
  if (charset_ == Charset::utf8) return cell_text(cell);
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(ch), &state);
  if (length == static_cast<size_t>(-1) || !cell.marks.empty()) return out;
  out.assign(bytes, length);
  return out;
}

void ScreenRenderer::build_row(const MemoryDisplay& model, int model_row, Row& row) const {
  row.assign(static_cast<size_t>(columns_), Spot{});
  if (model_row < 0 || model_row >= model.rows()) return;
  for (int col = 0; col < columns_; ++col) {
    const int model_col = origin_col_ + col;
    if (model_col >= model.columns()) break;
    const Cell& cell = model.cell(model_row, model_col);
    Spot& spot = row[static_cast<size_t>(col)];
    spot.attr = cell.attr;
    const bool pair_follows =
        model_col + 1 < model.columns() && model.cell(model_row, model_col + 1).covered();
    if (cell.covered()) {
      // Drawn with its character, unless that lies left of the terminal: then a blank.
      spot.covered = col > 0 && model.cell(model_row, model_col - 1).width == 2;
      spot.text.assign(spot.covered ? 0 : 1, ' ');
      continue;
    }
    if (cell.width == 2 && pair_follows && col + 1 >= columns_) {
      spot.text = ' ';  // its second half lies right of the terminal
      continue;
    }
    spot.text = cell.width == 2 && !pair_follows ? std::string() : encode(cell);
    if (spot.text.empty()) {
      spot.text = '?';
      if (cell.width == 2 && pair_follows && col + 1 < columns_) {
        // Stands in for both halves.
        row[static_cast<size_t>(col + 1)] = Spot{" ", cell.attr, false};
        ++col;
      }
    }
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

  const int model_row = model.cursor_row();
  const int cursor_col = model.cursor_col();
  // The cursor on a wide character needs both of its cells on the terminal.
  const int cursor_width = model.cell(model_row, cursor_col).width == 2 ? 2 : 1;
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
