#pragma once

#include <memory>
#include <string>

#include "console/characters.h"
#include "console/display.h"
#include "console/memory_display.h"
#include "console/renderer.h"
#include "console/terminfo.h"

// The display on the process's controlling terminal. Every Display call draws on a screen model
// in memory; the terminal is brought up to date only at flush(), before read_line waits for a
// key, after a resize or resume, and at release(). The model is never smaller than 80 x 25; a
// smaller terminal shows the part of it that holds the cursor.
class TerminalDisplay : public Display {
 public:
  // nullptr when the process has no controlling terminal or one display is open already, and
  // also when the terminal cannot be used: it cannot place the cursor, /dev/tty cannot be
  // opened although there is one, or its modes cannot be read or set. refusal (when given) then
  // says so, and nothing has been sent to the terminal or changed in its modes.
  static std::unique_ptr<TerminalDisplay> open(std::string* refusal = nullptr);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  bool get_mode(DisplayMode& mode) override;
  bool set_mode(const DisplayMode& mode) override;
  void get_cursor(int& row, int& col) override { model_.get_cursor(row, col); }
  void set_cursor(int row, int col) override { model_.set_cursor(row, col); }
  bool read_attr(int row, int col, unsigned char& attr) override;
  void write_cells(const Cell* cells, int n, int row, int col) override {
    model_.write_cells(cells, n, row, col);
  }
  void fill(char32_t ch, unsigned char attr, int n, int row, int col) override {
    model_.fill(ch, attr, n, row, col);
  }
  void scroll_up(int top, int left, int bottom, int right, int lines, char32_t ch,
                 unsigned char attr) override {
    model_.scroll_up(top, left, bottom, right, lines, ch, attr);
  }
  void beep(int frequency_hz, int duration_ms) override;

  bool is_terminal() const override { return true; }
  LineStatus read_line(std::string& line, const LineOptions& options) override;
  void flush() override;
  void release() override;
  int release_error() const override { return release_error_; }

  const MemoryDisplay& model() const { return model_; }
  Charset charset() const { return charset_; }

 private:
  TerminalDisplay(int fd, Charset charset, TerminalCaps caps, int rows, int columns);

  void measure();
  void take();
  void render();
  // The terminal's keypad transmit mode, in which the entry's key strings hold, is set with the
  // first frame after the terminal is taken; before keys are read at the latest.
  void keypad_transmit();
  // The lowest row of the screen that the terminal shows with the cursor where it is.
  int shown_bottom() const;
  void send(const std::string& bytes);

  int fd_;
  Charset charset_;
  TerminalCaps caps_;
  MemoryDisplay model_;
  ScreenRenderer renderer_;
  int terminal_rows_ = 25;
  int terminal_columns_ = 80;
  bool full_redraw_ = false;
  bool keypad_due_ = true;
  unsigned long rendered_changes_ = 0;
  // While a line is read: the screen row below the line and the candidates shown under it.
  int editing_below_ = -1;
  // Keys read but not yet used: typed ahead of the next line.
  std::string typed_ahead_;
  int release_error_ = 0;
};
