#pragma once

#include <string>

// One character cell of a text screen: a byte and its attribute (bits 0-3 foreground,
// bits 4-6 background, bit 7 blink).
struct Cell {
  unsigned char ch = ' ';
  unsigned char attr = 7;
};

struct DisplayMode {
  int columns = 80;
  int rows = 25;
  bool graphics = false;
};

enum class LineStatus { ok, end, error };

// The screen device under the console windows: the services a text-mode video driver offers.
// Rows and columns are 0-based here. Positions or rectangles that do not fit are ignored.
class Display {
 public:
  virtual ~Display() = default;

  // false when the mode cannot be read or set.
  virtual bool get_mode(DisplayMode& mode) = 0;
  virtual bool set_mode(const DisplayMode& mode) = 0;

  virtual void get_cursor(int& row, int& col) = 0;
  virtual void set_cursor(int row, int col) = 0;

  // false when the cell cannot be read (a terminal cannot be asked for one).
  virtual bool read_attr(int row, int col, unsigned char& attr) = 0;

  // Writes n bytes in one attribute from (row, col) on; at the right edge the text goes on at
  // the start of the next row, and it stops at the end of the screen.
  virtual void write_chars(const char* text, int n, int row, int col, unsigned char attr) = 0;

  // Fills n cells from (row, col) on with one character and attribute, wrapping as above.
  virtual void fill(unsigned char ch, unsigned char attr, int n, int row, int col) = 0;

  // Moves the rectangle top..bottom x left..right (inclusive) up by `lines` rows and fills the
  // rows it leaves with ch in attr.
  virtual void scroll_up(int top, int left, int bottom, int right, int lines, unsigned char ch,
                         unsigned char attr) = 0;

  virtual void beep(int frequency_hz, int duration_ms) = 0;

  // Terminal services. The memory display has none of them.
  virtual bool is_terminal() const { return false; }
  // Reads one line from the keyboard with echo and line editing; the line has no LF.
  virtual LineStatus read_line(std::string& line) {
    (void)line;
    return LineStatus::error;
  }
  // Brings the real screen up to date with what was drawn.
  virtual void flush() {}
  // Hands the terminal back in its normal modes: before another program runs on it and at exit.
  // The screen stays as drawn. The display takes the terminal again when it next needs it.
  virtual void release() {}
};
