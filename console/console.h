#pragma once

#include <cstddef>

#include "console/display.h"

// The console windows layer: one current window on the display, cursor placement inside it,
// formatted output with wrap and scroll, and blanking. Coordinates are 1-based, column first.
// The layer keeps no cursor of its own: it reads the display's cursor every time, so whatever
// else moved it (the echo of line input) decides where output goes on.
class Console {
 public:
  explicit Console(Display& display) : display_(display) {}

  // Reads the display mode and the start-up attribute and makes the whole screen the window.
  void console_init();

  void set_window(int left, int top, int right, int bottom);
  void goto_xy(int x, int y);
  int where_x();
  int where_y();
  void clear_window();
  void clear_to_eol();
  // printf-style output through the character writer; returns the count of bytes written.
  // The format's own text is written with BEL, BS, LF and CR acting on the cursor; a string
  // inserted by %s is shown as it is, every byte a character, so that a file name holding a CR
  // or LF cannot move the output away from where the screen layout puts it.
  int console_print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The character writer. With literal set, control bytes are characters like any other.
  void write(const char* text, size_t length, bool literal = false);

  Display& display() { return display_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  unsigned char attribute() const { return attr_; }
  // The window, 0-based screen cells, inclusive.
  int left() const { return left_; }
  int top() const { return top_; }
  int right() const { return right_; }
  int bottom() const { return bottom_; }

 private:
  // Writes length bytes; literal[i] == '1' makes byte i an ordinary character.
  void put(const char* text, size_t length, const char* literal);

  Display& display_;
  int left_ = 0;
  int top_ = 0;
  int right_ = 79;
  int bottom_ = 24;
  unsigned char attr_ = 7;
  int rows_ = 25;
  int columns_ = 80;
};
