#include "console/line_editor.h"

#include "console/glyph.h"

namespace {
bool blank(char byte) {
  return byte == ' ' || byte == '\t';
}
}  // namespace

size_t LineEditor::feed(const char* keys, size_t count) {
  size_t at = 0;
  while (at < count && !finished()) {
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
        if (!line_.empty()) erase(last_character_length());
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
        echo(key);
        break;
    }
  }
  return at;
}

void LineEditor::scroll_screen(unsigned char attr) {
  screen_.scroll_up(0, 0, screen_.rows() - 1, screen_.columns() - 1, 1, ' ', attr);
  ++scrolled_;  // every echoed cell is now one row higher
}

void LineEditor::echo(unsigned char byte) {
  int row = 0;
  int col = 0;
  screen_.get_cursor(row, col);
  const unsigned char attr = screen_.cell(row, col).attr;
  const char text = static_cast<char>(byte);
  screen_.write_chars(&text, 1, row, col, attr);
  line_.push_back(text);
  cells_.emplace_back(row + scrolled_, col);
  if (++col >= screen_.columns()) {
    col = 0;
    if (++row >= screen_.rows()) {
      scroll_screen(attr);
      row = screen_.rows() - 1;
    }
  }
  screen_.set_cursor(row, col);
}

size_t LineEditor::last_character_length() const {
  if (utf8_) {
    const auto* text = reinterpret_cast<const unsigned char*>(line_.data());
    for (size_t length = 2; length <= 4 && length <= line_.size(); ++length) {
      char32_t code_point = 0;
      const int found =
          utf8_sequence(text + line_.size() - length, static_cast<int>(length), code_point);
      if (found == static_cast<int>(length)) return length;
    }
  }
  return 1;
}

void LineEditor::erase(size_t bytes) {
  for (; bytes > 0 && !line_.empty(); --bytes) {
    const auto [line_row, col] = cells_.back();
    const int row = line_row - scrolled_;
    cells_.pop_back();
    line_.pop_back();
    if (row >= 0) {
      screen_.fill(' ', screen_.cell(row, col).attr, 1, row, col);
      screen_.set_cursor(row, col);
    } else {
      screen_.set_cursor(0, 0);  // the character has scrolled off the top of the screen
    }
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
