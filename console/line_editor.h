#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/display.h"
#include "console/memory_display.h"

// The editing and echo of one keyboard line on a screen model. Typed bytes go into the line and
// onto the screen at its cursor, wrapping at the right edge and scrolling the whole screen at
// the bottom. Backspace and DEL erase the last character, Ctrl+U the line, Ctrl+W the last
// word; CR or LF ends the line, Ctrl+D on an empty line ends the input. Function-key sequences
// that arrive in one piece are dropped.
class LineEditor {
 public:
  LineEditor(MemoryDisplay& screen, bool utf8) : screen_(screen), utf8_(utf8) {}

  // Takes keys that arrived together and returns how many of them it used: all, or fewer when
  // the line ended before the last of them (the rest belongs to the next line).
  size_t feed(const char* keys, size_t count);

  bool finished() const { return status_.has_value(); }
  LineStatus status() const { return status_.value_or(LineStatus::ok); }
  const std::string& line() const { return line_; }

 private:
  void echo(unsigned char byte);
  void erase(size_t bytes);
  size_t last_character_length() const;
  void end_line();
  void scroll_screen(unsigned char attr);

  MemoryDisplay& screen_;
  bool utf8_;
  std::string line_;
  // The screen cell each byte of the line was echoed to, kept up to date as the screen scrolls.
  std::vector<std::pair<int, int>> cells_;
  // Rows the screen has scrolled since the echo began; cells_ holds row + scrolled_ at the time
  // of each echo, so a scroll costs nothing per echoed cell.
  int scrolled_ = 0;
  std::optional<LineStatus> status_;
};
