#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/characters.h"
#include "console/display.h"
#include "console/keys.h"
#include "console/memory_display.h"
#include "console/shape.h"

// The editing and echo of one keyboard line on a screen model. The line is shown from where
// the cursor stood when the editor began, in the locale's character set and in the cells that
// shape() lays it out in, as the console writes text: wrapping at the right edge of the screen,
// scrolling the whole screen at the bottom. After every change the whole line is laid out anew
// and the cells that changed are drawn, so the screen always shows the line as it is and the
// cursor where it is in it. The editor rings no bell: it counts its beeps for the caller.
//
// Keys: text is inserted at the cursor. Left/Right (Ctrl+B/Ctrl+F) move by a character,
// Ctrl+Left/Right (Alt+B/Alt+F) by a word, Home/End (Ctrl+A/Ctrl+E) to the start and the end.
// Backspace (BS or DEL) erases the character before the cursor, Delete (and Ctrl+D) the one
// under it; Ctrl+K erases to the end, Ctrl+U to the start, Ctrl+W the blank-separated word
// before the cursor, Alt+Backspace and Alt+D a word before or after it, ESC the whole line.
// Ctrl+V makes the next byte text, whatever it is. Ctrl+L asks for the terminal to be drawn
// anew. Up/Down (Ctrl+P/Ctrl+N) recall the lines of options.history, the line being typed
// coming back after the newest. Tab completes the name before the cursor through
// options.complete (and beeps without it): one candidate whole, several as far as they agree;
// a second Tab that adds nothing lists them in the rows below the line. CR or LF ends the line,
// Ctrl+D on an empty line ends the input. Other control bytes are text, shown in their PC shapes;
// function keys are dropped.
class LineEditor {
 public:
  explicit LineEditor(MemoryDisplay& screen, Charset charset = locale_charset(),
                      const LineOptions& options = {});

  // Takes keys that arrived together and returns how many of them it used: all, or fewer when
  // the line ended before the last of them (the rest belongs to the next line).
  size_t feed(const char* keys, size_t count);

  // An ESC came last and may begin a key's sequence: wait a little for more, then timeout().
  bool waiting() const { return !finished() && parser_.after_escape(); }
  // Nothing followed within the wait.
  void timeout();

  bool finished() const { return status_.has_value(); }
  LineStatus status() const { return status_.value_or(LineStatus::ok); }
  const std::string& line() const { return line_; }
  // Byte offset of the cursor in the line.
  size_t cursor() const { return cursor_; }
  // Ctrl+L was typed since the last call.
  bool take_redraw() { return std::exchange(redraw_, false); }
  // How often the editor rang the bell since the last call: at a full line, at Tab with
  // nothing to add, at Up or Down with nothing to recall.
  int take_beeps() { return std::exchange(beeps_, 0); }
  // The screen row below everything the editor shows: the line and the candidates under it.
  int row_below() const;
  // The lowest row a list of candidates may use from now on: the options' bottom, or less
  // where the terminal shows fewer rows of the screen.
  void limit_bottom(int row) { options_.bottom = std::min(bottom_, row); }

 private:
  void key(const Key& key);
  void control(unsigned char byte);
  // Typed bytes wait here until they make whole characters.
  void text(unsigned char byte, bool more);
  void settle_text();
  void insert(const char* bytes, size_t length);
  void replace(size_t from, size_t to, const std::string& text);
  void beep();
  // Up (-1) and Down (+1) through the lines typed earlier.
  void recall(int step);
  // Tab: completes the component before the cursor; `again` when the key before was a Tab
  // that could add nothing.
  void tab(bool again);
  // Shows the candidates in the rows below the line; cleared when the line ends or grows onto
  // them.
  void show(const FolderEntries& found);
  void clear_shown();
  int last_row() const;  // the screen row of the line's end
  void erase(size_t from, size_t to);
  void move_to(size_t offset);
  void end_line();

  // Index in the layout's characters of the one that holds byte `offset` (their count at the
  // end).
  size_t index_of(size_t offset) const;
  size_t next_stop(size_t offset) const;           // the start of the character after the cursor's
  size_t previous_stop(size_t offset) const;       // the start of the character before the cursor
  size_t previous_character(size_t offset) const;  // the same, but a mark on its own
  size_t next_word_end(size_t offset) const;
  size_t previous_word_start(size_t offset) const;

  // Cells are counted from the start of the line's first row, across the rows: cell c is in
  // row start_row_ + c / columns, column c % columns.
  long long cell_of(const ShapedChar& c) const {
    return start_col_ + static_cast<long long>(c.cell);
  }
  // The cell after the line's last, where the next character goes.
  long long line_end() const { return start_col_ + static_cast<long long>(layout_.cells.size()); }
  // Lays the whole line out anew and brings the screen up to date with it.
  void redraw();
  void place_cursor();
  void scroll_screen();

  MemoryDisplay& screen_;
  CharDecoder decoder_;
  LineOptions options_;
  int bottom_;  // the options' own bottom
  KeyParser parser_;
  std::vector<Key> keys_;
  bool quoted_ = false;  // Ctrl+V came: the next byte is text
  std::string pending_;  // the first bytes of a character whose other bytes are still to come

  std::string line_;
  Shaping layout_;            // the line in its cells from start_col_ on, as the screen shows it
  std::vector<Cell> before_;  // the cells of the layout before the last change
  size_t cursor_ = 0;
  // Where the line begins; the row goes below 0 once the screen has scrolled it off the top.
  int start_row_ = 0;
  int start_col_ = 0;
  unsigned char attr_ = 7;

  size_t recalled_ = 0;   // the history entry shown; the history's size for the typed line
  std::string draft_;     // the line being typed while an older one is shown
  bool tabbed_ = false;   // the last key was a Tab that could add nothing
  int shown_first_ = -1;  // rows of the candidates shown, -1 when none
  int shown_last_ = -1;
  int shown_left_ = 0;
  int shown_right_ = 0;

  bool redraw_ = false;
  int beeps_ = 0;
  std::optional<LineStatus> status_;
};
