#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "console/display.h"
#include "console/print_format.h"
#include "console/shape.h"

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
  // Formatted output through the character writer: %s inserts a string, %d an int, %% a
  // percent sign (see PrintFormat: nothing else compiles). Returns the count of bytes written.
  // The format's own text is written with BEL, BS, LF and CR acting on the cursor; a string
  // inserted by %s is shown as it is, every byte a character, so that a file name holding a CR
  // or LF cannot move the output away from where the screen layout puts it.
  template <typename... Args>
  int console_print(PrintFormat<std::type_identity_t<Args>...> format, Args... args) {
    const std::array<PrintArg, sizeof...(Args)> values{print_arg(args)...};
    return print(format.text(), values.data());
  }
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
  // console_print with its arguments, one for each conversion of the format, in order.
  int print(const char* format, const PrintArg* args);
  // Writes length bytes; literal[i] == '1' makes byte i an ordinary character.
  void put(const char* text, size_t length, const char* literal);
  // Writes a run of ordinary characters from (row, col), wrapping at the window's right edge
  // and scrolling at its bottom; row and col end after it.
  void put_run(std::string_view text, const CharDecoder& decoder, int& row, int& col);

  Display& display_;
  int left_ = 0;
  int top_ = 0;
  int right_ = 79;
  int bottom_ = 24;
  unsigned char attr_ = 7;
  int rows_ = 25;
  int columns_ = 80;
  Shaping shaping_;  // kept, so that writing allocates no cells once it has room for them
};
