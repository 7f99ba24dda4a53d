#include "console/renderer.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "console/cursor_motion.h"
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

void ScreenRenderer::set_attr(int attr, std::string& out) {
  if (attr_ == attr) return;
  out += sgr_sequence(static_cast<unsigned char>(attr), caps_);
  attr_ = attr;
}

void ScreenRenderer::visit(int row, int col) {
  const bool on_the_way = start_row_ >= 0 && row == final_row_ && start_row_ == final_row_ &&
                          col >= std::min(start_col_, final_col_) &&
                          col <= std::max(start_col_, final_col_);
  if (!on_the_way) wandered_ = true;
}

std::optional<std::string> ScreenRenderer::shown_text(int row, int from, int to) const {
  if (!known_[static_cast<size_t>(row)] || attr_ < 0) return std::nullopt;
  const Row& shown = shown_[static_cast<size_t>(row)];
  if (shown[static_cast<size_t>(from)].covered || shown[static_cast<size_t>(to)].covered) {
    return std::nullopt;  // would start or end inside a wide character
  }
  std::string text;
  for (int col = from; col < to; ++col) {
    const Spot& spot = shown[static_cast<size_t>(col)];
    if (spot.covered) continue;
    if (spot.attr != attr_ || spot.text.empty()) return std::nullopt;
    text += spot.text;
  }
  return text;
}

void ScreenRenderer::move_to(int row, int col, std::string& out) {
  if (row == at_row_ && col == at_col_) return;
  // Some terminals cannot move the cursor while an attribute is set.
  if (!caps_.move_standout) set_attr(7, out);
  out += cursor_motion(caps_, at_row_, at_col_, row, col,
                       [&](int from, int to) { return shown_text(row, from, to); });
  at_row_ = row;
  at_col_ = col;
}

void ScreenRenderer::write_spot(int row, int col, const Row& now, std::string& out) {
  const Spot& spot = now[static_cast<size_t>(col)];
  set_attr(spot.attr, out);
  out += spot.text;
  int next = col + 1;
  while (next < columns_ && now[static_cast<size_t>(next)].covered) ++next;
  if (next >= columns_) {
    // The terminal may have wrapped, or wait to wrap with the next character.
    at_row_ = -1;
    at_col_ = -1;
  } else {
    at_col_ = next;
    visit(row, next);
  }
}

void ScreenRenderer::draw_row(int row, const Row& now, std::string& out) {
  Row& shown = shown_[static_cast<size_t>(row)];
  const bool known = known_[static_cast<size_t>(row)];
  if (known && shown == now) return;

  int length = columns_;
  while (length > 0 && now[static_cast<size_t>(length - 1)] == Spot{}) --length;
  // A terminal that scrolls as soon as its bottom-right cell is written never gets that cell.
  const bool last_cell_scrolls = row == rows_ - 1 && caps_.auto_margins && !caps_.late_wrap;
  for (int col = 0; col < columns_; ++col) {
    const Spot& spot = now[static_cast<size_t>(col)];
    if (known && spot == shown[static_cast<size_t>(col)]) continue;
    if (col >= length && !caps_.el.empty()) {
      // Everything from here to the end of the row is blank in the default colours.
      move_to(row, col, out);
      set_attr(7, out);
      out += caps_.el;
      break;
    }
    // A covered spot was written with the character before it; it changes only with that one.
    if (!spot.covered && !(last_cell_scrolls && col == columns_ - 1)) {
      move_to(row, col, out);
      visit(row, col);
      write_spot(row, col, now, out);
    }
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
    at_row_ = -1;
    at_col_ = -1;
    attr_ = -1;
  }

  const int model_row = model.cursor_row();
  const int cursor_col = model.cursor_col();
  // The cursor on a wide character needs both of its cells on the terminal.
  const int cursor_width = model.cell(model_row, cursor_col).width == 2 ? 2 : 1;
  origin_row_ = viewport_origin(model_row, model.rows(), rows_);
  origin_col_ =
      viewport_origin(cursor_col + std::min(cursor_width, columns_) - 1, model.columns(), columns_);
  start_row_ = at_row_;
  start_col_ = at_col_;
  final_row_ = model_row - origin_row_;
  final_col_ = cursor_col - origin_col_;
  wandered_ = false;

  std::string body;
  if (!known_[0] && caps_.el.empty() && !caps_.clear.empty()) {
    // Without erase to the end of a line, a terminal that can clear itself is cleared first
    // rather than have every row written out in blanks.
    set_attr(7, body);
    body += caps_.clear;
    at_row_ = 0;
    at_col_ = 0;
    visit(0, 0);
    shown_.assign(static_cast<size_t>(rows_), Row(static_cast<size_t>(columns_)));
    known_.assign(static_cast<size_t>(rows_), true);
  }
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
    draw_row(row, now, body);
  }
  if (body.empty() && at_row_ == final_row_ && at_col_ == final_col_) return {};

  move_to(final_row_, final_col_, body);
  if (!wandered_ || caps_.civis.empty()) return body;
  return caps_.civis + body + caps_.cnorm;
}
