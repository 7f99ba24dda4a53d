#pragma once

#include <string>

#include "console/line_options.h"

// One character cell of a text screen: the character it shows and its attribute (bits 0-3
// foreground, bits 4-6 background, bit 7 blink). The character is a Unicode scalar value,
// always one that can be shown: the console turns control bytes and bytes that do not decode
// into visible glyphs before they reach a cell. An East Asian wide character takes two cells:
// the first holds it and has width 2, the second is covered by it (width 0, no character of
// its own). Combining marks are shown in the cell of the character they belong to.
struct Cell {
  Cell() = default;
  Cell(char32_t character, unsigned char attribute, unsigned char cells = 1)
      : ch(character), attr(attribute), width(cells) {}

  char32_t ch = U' ';
  unsigned char attr = 7;
  unsigned char width = 1;
  std::u32string marks;

  bool covered() const { return width == 0; }
  bool operator==(const Cell&) const = default;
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

  // Writes n cells from (row, col) on, one to one; at the right edge they go on at the start
  // of the next row, and they stop at the end of the screen. A wide character whose half is
  // overwritten (here, by a fill or by a scroll of a rectangle that cuts it) leaves a blank in
  // its other half, as on a terminal.
  virtual void write_cells(const Cell* cells, int n, int row, int col) = 0;

  // Fills n cells from (row, col) on with one narrow character and attribute, wrapping as above.
  virtual void fill(char32_t ch, unsigned char attr, int n, int row, int col) = 0;

  // Moves the rectangle top..bottom x left..right (inclusive) up by `lines` rows and fills the
  // rows it leaves with ch in attr.
  virtual void scroll_up(int top, int left, int bottom, int right, int lines, char32_t ch,
                         unsigned char attr) = 0;

  virtual void beep(int frequency_hz, int duration_ms) = 0;

  // Terminal services. The memory display has none of them.
  virtual bool is_terminal() const { return false; }
  // Reads one line from the keyboard with echo and line editing; the line has no LF. On error
  // errno says what failed.
  virtual LineStatus read_line(std::string& line, const LineOptions& options) {
    (void)line;
    (void)options;
    return LineStatus::error;
  }
  // Brings the real screen up to date with what was drawn.
  virtual void flush() {}
  // Hands the terminal back in its normal modes: before another program runs on it and at exit.
  // The screen stays as drawn. The display takes the terminal again when it next needs it.
  virtual void release() {}
  // 0 when the last release() set the terminal's normal modes again, or the errno value that
  // says why it could not: a program started then would find the terminal in this one's modes.
  virtual int release_error() const { return 0; }
};
