#pragma once

#include "console/memory_display.h"

// A memory display for tests: it counts the calls a caller makes on it, keeps the last beep,
// and can be set up to be in a graphics mode, or to have a mode or cells that cannot be read or
// a mode that cannot be set.
class CountingDisplay : public MemoryDisplay {
 public:
  using MemoryDisplay::MemoryDisplay;

  bool get_mode(DisplayMode& mode) override {
    if (!mode_readable || !MemoryDisplay::get_mode(mode)) return false;
    mode.graphics = graphics;
    return true;
  }
  bool set_mode(const DisplayMode& mode) override {
    ++calls.set_mode;
    if (!mode_settable) return false;
    DisplayMode text = mode;
    text.graphics = false;
    if (!MemoryDisplay::set_mode(text)) return false;
    graphics = mode.graphics;
    return true;
  }
  void set_cursor(int row, int col) override {
    ++calls.set_cursor;
    MemoryDisplay::set_cursor(row, col);
  }
  bool read_attr(int row, int col, unsigned char& attr) override {
    return attr_readable && MemoryDisplay::read_attr(row, col, attr);
  }
  void write_cells(const Cell* cells, int n, int row, int col) override {
    ++calls.write_cells;
    MemoryDisplay::write_cells(cells, n, row, col);
  }
  void fill(char32_t ch, unsigned char attr, int n, int row, int col) override {
    ++calls.fill;
    MemoryDisplay::fill(ch, attr, n, row, col);
  }
  void scroll_up(int top, int left, int bottom, int right, int lines, char32_t ch,
                 unsigned char attr) override {
    ++calls.scroll_up;
    MemoryDisplay::scroll_up(top, left, bottom, right, lines, ch, attr);
  }
  void beep(int frequency_hz, int duration_ms) override {
    ++calls.beep;
    last_beep_frequency = frequency_hz;
    last_beep_duration = duration_ms;
  }

  bool graphics = false;
  bool mode_readable = true;
  bool mode_settable = true;
  bool attr_readable = true;

  struct Calls {
    int write_cells = 0;
    int fill = 0;
    int scroll_up = 0;
    int set_cursor = 0;
    int set_mode = 0;
    int beep = 0;
  };
  Calls calls;
  int last_beep_frequency = 0;
  int last_beep_duration = 0;
};
