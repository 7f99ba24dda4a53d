#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console/characters.h"
#include "console/display.h"
#include "console/memory_display.h"

// The editing and echo of one keyboard line on a screen model. Typed characters go into the line
// and onto the screen at its cursor, in the locale's character set and in cells as the console
// writes them, wrapping at the right edge (a wide character that does not fit goes to the next
// row whole) and scrolling the whole screen at the bottom. Backspace and DEL erase the last
// character, Ctrl+U the line, Ctrl+W the last word; CR or LF ends the line, Ctrl+D on an empty line
// ends the input. Function-key sequences that arrive in one piece are dropped.
class LineEditor {
 public:
  explicit LineEditor(MemoryDisplay& screen, Charset charset = locale_charset())
      : screen_(screen), decoder_(charset) {}

  // Takes keys that arrived together and returns how many of them it used: all, or fewer when
  // the line ended before the last of them (the rest belongs to the next line).
  size_t feed(const char* keys, size_t count);

  bool finished() const { return status_.has_value(); }
  LineStatus status() const { return status_.value_or(LineStatus::ok); }
  const std::string& line() const { return line_; }

 private:
  // One character of the line as it was echoed. Rows are counted as row + scrolled_ at the time
  // of the echo, so a scroll costs nothing per echoed character.
  struct Echoed {
    size_t length;  // its bytes in the line
    int row;        // the cursor before it
    int col;
    int cell_row;  // its cell; for a mark, the cell of the character it joined
    int cell_col;
    int width;    // the cells it took: 0 for a mark that joined the character before it
    bool padded;  // it did not fit at the end of a row, which it left blank
  };

  // Decodes the character that starts at keys[at] (after any held back) and echoes it; returns
  // where the keys go on.
  size_t take_character(const char* keys, size_t at, size_t count);
  void echo(const ScreenChar& c, const char* bytes);
  void erase(size_t bytes);
  void erase_last();
  void advance(int& row, int& col, int cells, unsigned char attr);
  void end_line();
  void scroll_screen(unsigned char attr);

  MemoryDisplay& screen_;
  CharDecoder decoder_;
  std::string line_;
  std::vector<Echoed> echoed_;
  // The start of a character whose other bytes are still to come.
  std::string partial_;
  int scrolled_ = 0;
  std::optional<LineStatus> status_;
};
