#include "console/line_editor.h"

#include <algorithm>
#include <cstddef>

#include "console/completion.h"

namespace {

bool blank(char byte) {
  return byte == ' ' || byte == '\t';
}

// What Alt+B, Alt+F and the word keys step over: letters and digits, and every byte of a
// character outside ASCII. Punctuation (the separators of a path among it) ends a word. A
// character is either one ASCII byte or bytes from 0x80 on, so a word's ends are always
// between characters.
bool word_byte(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
}

constexpr size_t kGap = 2;  // blanks between the candidates shown

}  // namespace

LineEditor::LineEditor(MemoryDisplay& screen, Charset charset, const LineOptions& options)
    : screen_(screen), decoder_(charset), options_(options), bottom_(options.bottom) {
  screen_.get_cursor(start_row_, start_col_);
  attr_ = screen_.cell(start_row_, start_col_).attr;
  if (options_.history != nullptr) recalled_ = options_.history->size();
}

size_t LineEditor::feed(const char* keys, size_t count) {
  size_t at = 0;
  while (at < count && !finished()) {
    const auto byte = static_cast<unsigned char>(keys[at++]);
    if (quoted_) {
      quoted_ = false;
      text(byte, at < count);
      continue;
    }
    keys_.clear();
    parser_.take(byte, keys_);
    for (const Key& k : keys_) {
      if (finished()) break;
      if (k.name == Key::text && k.byte >= 0x20 && k.byte != 0x7F) {
        text(k.byte, true);
      } else {
        key(k);
      }
    }
    // A pasted CR LF is one line end.
    if (finished() && byte == '\r' && at < count && keys[at] == '\n') ++at;
  }
  return at;
}

void LineEditor::timeout() {
  keys_.clear();
  parser_.timeout(keys_);
  for (const Key& k : keys_) key(k);
}

void LineEditor::text(unsigned char byte, bool more) {
  pending_.push_back(static_cast<char>(byte));
  while (!pending_.empty()) {
    const ScreenChar c = decoder_.next(pending_.data(), pending_.size(), more);
    if (c.length == 0) return;  // the rest of the character comes with the next keys
    insert(pending_.data(), c.length);
    pending_.erase(0, c.length);
  }
}

// Bytes still waiting for the rest of a character that another key now cuts short are
// characters of their own.
void LineEditor::settle_text() {
  while (!pending_.empty()) {
    const ScreenChar c = decoder_.next(pending_.data(), pending_.size(), false);
    const size_t length = std::max<size_t>(c.length, 1);
    insert(pending_.data(), length);
    pending_.erase(0, length);
  }
}

void LineEditor::key(const Key& k) {
  settle_text();
  const bool after_tab = std::exchange(tabbed_, false);
  switch (k.name) {
    case Key::text:
      if (k.byte == '\t') {
        tab(after_tab);
      } else {
        control(k.byte);
      }
      break;
    case Key::escape:
      erase(0, line_.size());
      break;
    case Key::alt:
      switch (k.byte) {
        case 'b':
        case 'B':
          move_to(previous_word_start(cursor_));
          break;
        case 'f':
        case 'F':
          move_to(next_word_end(cursor_));
          break;
        case 'd':
        case 'D':
          erase(cursor_, next_word_end(cursor_));
          break;
        case 0x7F:
        case 0x08:
          erase(previous_word_start(cursor_), cursor_);
          break;
        default:
          break;
      }
      break;
    case Key::left:
      move_to(previous_stop(cursor_));
      break;
    case Key::right:
      move_to(next_stop(cursor_));
      break;
    case Key::word_left:
      move_to(previous_word_start(cursor_));
      break;
    case Key::word_right:
      move_to(next_word_end(cursor_));
      break;
    case Key::home:
      move_to(0);
      break;
    case Key::end:
      move_to(line_.size());
      break;
    case Key::del:
      erase(cursor_, next_stop(cursor_));
      break;
    case Key::up:
      recall(-1);
      break;
    case Key::down:
      recall(1);
      break;
    case Key::other:
      break;
  }
}

void LineEditor::control(unsigned char byte) {
  switch (byte) {
    case '\r':
    case '\n':
      end_line();
      status_ = LineStatus::ok;
      break;
    case 0x01:  // Ctrl+A
      move_to(0);
      break;
    case 0x02:  // Ctrl+B
      move_to(previous_stop(cursor_));
      break;
    case 0x04:  // Ctrl+D: the end of the input on an empty line, else Delete
      if (line_.empty()) {
        status_ = LineStatus::end;
      } else {
        erase(cursor_, next_stop(cursor_));
      }
      break;
    case 0x05:  // Ctrl+E
      move_to(line_.size());
      break;
    case 0x06:  // Ctrl+F
      move_to(next_stop(cursor_));
      break;
    case 0x08:
    case 0x7F:
      erase(previous_character(cursor_), cursor_);
      break;
    case 0x0B:  // Ctrl+K
      erase(cursor_, line_.size());
      break;
    case 0x0C:  // Ctrl+L
      redraw_ = true;
      break;
    case 0x0E:  // Ctrl+N
      recall(1);
      break;
    case 0x10:  // Ctrl+P
      recall(-1);
      break;
    case 0x15:  // Ctrl+U
      erase(0, cursor_);
      break;
    case 0x16:  // Ctrl+V
      quoted_ = true;
      break;
    case 0x17: {  // Ctrl+W: the blanks before the cursor, then the word before them
      size_t from = cursor_;
      while (from > 0 && blank(line_[from - 1])) --from;
      while (from > 0 && !blank(line_[from - 1])) --from;
      erase(from, cursor_);
      break;
    }
    default:
      text(byte, false);
      break;
  }
}

void LineEditor::insert(const char* bytes, size_t length) {
  replace(cursor_, cursor_, std::string(bytes, length));
}

void LineEditor::replace(size_t from, size_t to, const std::string& text) {
  const size_t kept = line_.size() - (to - from);
  if (text.size() > options_.limit || kept > options_.limit - text.size()) {
    beep();  // the line is full: what would grow it is dropped
    return;
  }
  line_.replace(from, to - from, text);
  cursor_ = from + text.size();
  redraw();
}

void LineEditor::beep() {
  ++beeps_;
}

void LineEditor::recall(int step) {
  const std::vector<std::string>* history = options_.history;
  const size_t newest = history != nullptr ? history->size() : 0;
  if ((step < 0 && recalled_ == 0) || (step > 0 && recalled_ >= newest)) {
    beep();  // nothing older, or back at the line being typed
    return;
  }
  if (recalled_ == newest) draft_ = line_;  // the line being typed waits for Down
  recalled_ = step < 0 ? recalled_ - 1 : recalled_ + 1;
  replace(0, line_.size(), recalled_ == newest ? draft_ : (*history)[recalled_]);
}

void LineEditor::tab(bool again) {
  if (!options_.complete) {
    beep();
    return;
  }
  const size_t start = component_start(line_, cursor_);
  const std::string typed = line_.substr(start, cursor_ - start);
  FolderEntries found = options_.complete(line_.substr(0, start), typed);
  std::sort(found.entries.begin(), found.entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  if (found.entries.empty() && !found.stopped) {
    beep();
    return;
  }
  if (!found.stopped) {
    // A folder read only in part could hide a candidate: then nothing is completed.
    const std::string replacement = completed(typed, found);
    if (replacement != typed) {
      replace(start, cursor_, replacement);
      return;
    }
    if (found.entries.size() == 1) return;  // complete already
  }
  // Several that share nothing more: the first Tab beeps, the next shows them.
  tabbed_ = true;
  if (again) show(found);
  if (!again || found.stopped) beep();
}

int LineEditor::row_below() const {
  const long long end = line_end();
  const int row =
      end == 0 ? start_row_ : start_row_ + static_cast<int>((end - 1) / screen_.columns()) + 1;
  return std::max(row, shown_last_ + 1);
}

int LineEditor::last_row() const {
  return start_row_ + static_cast<int>(line_end() / screen_.columns());
}

void LineEditor::show(const FolderEntries& found) {
  clear_shown();
  const int left = std::max(options_.left, 0);
  const int right = std::min(options_.right, screen_.columns() - 1);
  const int first = std::max(last_row() + 1, 0);
  const int bottom = std::min(options_.bottom, screen_.rows() - 1);
  if (first > bottom || left > right) return;
  const size_t width = static_cast<size_t>(right - left + 1);

  std::vector<std::vector<Cell>> items;
  if (found.stopped) {
    items.push_back(shape_cells(
        "(only the first " + std::to_string(found.read) + " entries of the folder were read)",
        decoder_, attr_));
  }
  for (const auto& c : found.entries) {
    items.push_back(shape_cells(c.name + (c.folder ? "/" : ""), decoder_, attr_));
  }
  for (auto& item : items) {
    if (item.size() > width) {
      item.resize(width);  // cut at the edge, never half a wide character
      if (item.back().width == 2) item.back() = Cell{U' ', attr_};
    }
  }

  // Across the rows, two blanks apart; when they do not all fit, the last row ends in "...".
  const std::vector<Cell> more = shape_cells("...", decoder_, attr_);
  size_t next = 0;
  for (int row = first; row <= bottom && next < items.size(); ++row) {
    const bool last = row == bottom;
    std::vector<Cell> cells;
    auto fits = [&](size_t item, size_t extra) {
      return cells.size() + (cells.empty() ? 0 : kGap) + items[item].size() + extra <= width;
    };
    auto append = [&](const std::vector<Cell>& item) {
      if (!cells.empty()) cells.insert(cells.end(), kGap, Cell{U' ', attr_});
      cells.insert(cells.end(), item.begin(), item.end());
    };
    size_t placed = next;
    while (placed < items.size() && fits(placed, 0)) append(items[placed++]);
    if (last && placed < items.size()) {
      // Not all of them fit: the last row keeps those that leave room for "...".
      cells.clear();
      for (placed = next; placed < items.size() && fits(placed, kGap + more.size());) {
        append(items[placed++]);
      }
      append(more);
      if (cells.size() > width) cells.resize(width);
    }
    next = placed;
    screen_.write_cells(cells.data(), static_cast<int>(cells.size()), row, left);
    if (shown_first_ < 0) shown_first_ = row;
    shown_last_ = row;
  }
  shown_left_ = left;
  shown_right_ = right;
  place_cursor();
}

void LineEditor::clear_shown() {
  if (shown_first_ < 0) return;
  for (int row = std::max(shown_first_, 0); row <= shown_last_; ++row) {
    screen_.fill(U' ', attr_, shown_right_ - shown_left_ + 1, row, shown_left_);
  }
  shown_first_ = shown_last_ = -1;
}

void LineEditor::erase(size_t from, size_t to) {
  if (from >= to) return;
  line_.erase(from, to - from);
  cursor_ = from;
  redraw();
}

void LineEditor::move_to(size_t offset) {
  cursor_ = offset;
  place_cursor();
}

size_t LineEditor::index_of(size_t offset) const {
  const std::vector<ShapedChar>& chars = layout_.chars;
  return static_cast<size_t>(std::partition_point(chars.begin(), chars.end(),
                                                  [offset](const ShapedChar& c) {
                                                    return c.offset + c.length <= offset;
                                                  }) -
                             chars.begin());
}

size_t LineEditor::next_stop(size_t offset) const {
  const std::vector<ShapedChar>& chars = layout_.chars;
  size_t i = index_of(offset);
  if (i < chars.size()) ++i;
  while (i < chars.size() && chars[i].mark) ++i;  // a letter moves with its marks
  return i < chars.size() ? chars[i].offset : line_.size();
}

size_t LineEditor::previous_stop(size_t offset) const {
  const std::vector<ShapedChar>& chars = layout_.chars;
  size_t i = index_of(offset);
  if (i == 0) return 0;
  --i;
  while (i > 0 && chars[i].mark) --i;
  return chars[i].offset;
}

size_t LineEditor::previous_character(size_t offset) const {
  const size_t i = index_of(offset);
  return i == 0 ? 0 : layout_.chars[i - 1].offset;
}

size_t LineEditor::next_word_end(size_t offset) const {
  while (offset < line_.size() && !word_byte(line_[offset])) ++offset;
  while (offset < line_.size() && word_byte(line_[offset])) ++offset;
  return offset;
}

size_t LineEditor::previous_word_start(size_t offset) const {
  while (offset > 0 && !word_byte(line_[offset - 1])) --offset;
  while (offset > 0 && word_byte(line_[offset - 1])) --offset;
  return offset;
}

void LineEditor::redraw() {
  const int columns = screen_.columns();
  std::swap(before_, layout_.cells);
  shape(line_, decoder_, attr_,
        Rows{static_cast<size_t>(columns - start_col_), static_cast<size_t>(columns)}, layout_);

  // The cursor always stands between characters: bytes may have joined into one around it.
  const size_t at = index_of(cursor_);
  if (at < layout_.chars.size() && layout_.chars[at].offset != cursor_) {
    cursor_ = layout_.chars[at].offset + layout_.chars[at].length;
  }

  // The whole line stays on the screen, the cell after its end included: the screen scrolls
  // as soon as the line fills its bottom row.
  while (last_row() >= screen_.rows()) scroll_screen();
  // A line that grows onto the candidates shown below it takes their place.
  if (shown_first_ >= 0 && last_row() >= shown_first_) clear_shown();

  // From the first cell that changed to the end of the longer line: blanks where the line was
  // longer.
  const std::vector<Cell>& now = layout_.cells;
  size_t first = 0;
  while (first < now.size() && first < before_.size() && now[first] == before_[first]) ++first;
  std::vector<Cell> cells(now.begin() + static_cast<std::ptrdiff_t>(first), now.end());
  cells.resize(std::max(now.size(), before_.size()) - first, Cell{U' ', attr_});
  const long long from = start_col_ + static_cast<long long>(first);

  // Rows scrolled off the top are not drawn.
  const long long first_shown = -static_cast<long long>(start_row_) * columns;
  const long long skip = std::clamp(first_shown - from, 0LL, static_cast<long long>(cells.size()));
  const long long start = from + skip;
  if (skip < static_cast<long long>(cells.size())) {
    screen_.write_cells(cells.data() + skip, static_cast<int>(cells.size() - skip),
                        start_row_ + static_cast<int>(start / columns),
                        static_cast<int>(start % columns));
  }
  place_cursor();
}

void LineEditor::place_cursor() {
  const size_t at = index_of(cursor_);
  const long long cell = at < layout_.chars.size() ? cell_of(layout_.chars[at]) : line_end();
  const int columns = screen_.columns();
  const int row = start_row_ + static_cast<int>(cell / columns);
  if (row < 0) {
    screen_.set_cursor(0, 0);  // the character has scrolled off the top of the screen
  } else {
    screen_.set_cursor(row, static_cast<int>(cell % columns));
  }
}

void LineEditor::scroll_screen() {
  screen_.scroll_up(0, 0, screen_.rows() - 1, screen_.columns() - 1, 1, U' ', attr_);
  --start_row_;  // the line is now one row higher, and so is what is shown below it
  if (shown_first_ >= 0) {
    --shown_first_;
    if (--shown_last_ < 0) shown_first_ = shown_last_ = -1;
  }
}

void LineEditor::end_line() {
  clear_shown();
  int row = std::max(last_row(), 0);
  if (row + 1 >= screen_.rows()) {
    scroll_screen();
  } else {
    ++row;
  }
  screen_.set_cursor(row, 0);
}
