#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "console/display.h"

// The display on a Windows console screen buffer, over the console API. The screen is the
// console window's part of the buffer, never smaller than 80 x 25 (the buffer and the window
// are enlarged when they are smaller). Every call goes to the console at once, so nothing needs
// flushing. A cell holds one UTF-16 unit: a character past U+FFFF is shown as U+FFFD, and a
// character with combining marks as its composed form where one exists (else without them).
// Line input is the console's own: cooked ReadConsoleW with its echo and line editing.
class Win32ConsoleDisplay : public Display {
 public:
  // The console of the process (CONOUT$ and CONIN$); nullptr when it has none.
  static std::unique_ptr<Win32ConsoleDisplay> open();
  // A display on the given screen buffer and console input; the handles stay the caller's.
  Win32ConsoleDisplay(HANDLE output, HANDLE input);
  ~Win32ConsoleDisplay() override;
  Win32ConsoleDisplay(const Win32ConsoleDisplay&) = delete;
  Win32ConsoleDisplay& operator=(const Win32ConsoleDisplay&) = delete;

  // false when the buffer cannot be read (the handle is not a console screen buffer).
  bool ok() const { return ok_; }

  bool get_mode(DisplayMode& mode) override;
  bool set_mode(const DisplayMode& mode) override;
  void get_cursor(int& row, int& col) override;
  void set_cursor(int row, int col) override;
  bool read_attr(int row, int col, unsigned char& attr) override;
  void write_cells(const Cell* cells, int n, int row, int col) override;
  void fill(char32_t ch, unsigned char attr, int n, int row, int col) override;
  void scroll_up(int top, int left, int bottom, int right, int lines, char32_t ch,
                 unsigned char attr) override;
  void beep(int frequency_hz, int duration_ms) override;

  bool is_terminal() const override { return true; }
  LineStatus read_line(std::string& line, const LineOptions& options) override;
  void release() override;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The screen's top left cell in the buffer.
  COORD origin() const { return COORD{static_cast<SHORT>(left_), static_cast<SHORT>(top_)}; }

  // The UTF-16 unit a cell shows.
  static wchar_t glyph(const Cell& cell);
  static wchar_t glyph(char32_t ch);

 private:
  void measure();
  bool inside(int row, int col) const {
    return row >= 0 && row < rows_ && col >= 0 && col < columns_;
  }
  COORD at(int row, int col) const {
    return COORD{static_cast<SHORT>(left_ + col), static_cast<SHORT>(top_ + row)};
  }
  // Calls each(row, col, from, count) for the runs of one row that n cells from (row, col)
  // cover, from being the first run cell's index among the n; stops at the end of the screen.
  template <typename Each>
  void rows_of(int n, int row, int col, Each each) const;

  HANDLE out_;
  HANDLE in_;
  bool owned_ = false;  // out_ and in_ were opened by open()
  bool ok_ = false;
  int left_ = 0;
  int top_ = 0;
  int columns_ = 80;
  int rows_ = 25;
  DWORD saved_input_mode_ = 0;
  bool input_taken_ = false;
  bool input_ended_ = false;  // Ctrl+Z was typed: the input has ended for good
};
