#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/display.h"
#include "console/memory_display.h"

// The control sequences the terminal display sends, from the terminal's terminfo entry. Cursor
// motion and colours that the entry lacks (or all of them, for a terminal type terminfo does not
// know) are sent as ECMA-48 sequences; an empty string among the others is not sent at all.
struct TerminalCaps {
  std::string cup;    // cursor to row, column
  std::string sgr0;   // default colours, no attributes
  std::string setaf;  // foreground colour
  std::string setab;  // background colour
  std::string bold;
  std::string rev;
  std::string el;     // erase to the end of the line
  std::string civis;  // hide the cursor
  std::string cnorm;  // show the cursor
  std::string bel;
  int colors = 8;            // 0: no colours at all
  bool auto_margins = true;  // am: writing the last column may wrap
  bool late_wrap = true;     // xenl: the wrap waits for the next character

  // ECMA-48 sequences for a terminal whose terminfo entry is unknown.
  static TerminalCaps fallback();
  // The capabilities of the terminal type `term` (nullptr: $TERM); nullopt when terminfo has
  // no entry for it. `fd` is where the entry's size would be measured; nothing is written.
  static std::optional<TerminalCaps> load(const char* term, int fd);

  std::string move(int row, int col) const;
  std::string foreground(int ansi_colour) const;
  std::string background(int ansi_colour) const;
};

// The sequence that switches the terminal to a cell attribute: attribute 7 is the terminal's
// default colours; others are the PC's 16 foreground and 8 background colours, bright
// foregrounds as colours 8-15 where the terminal has 16, else as bold; blink as bold.
std::string sgr_sequence(unsigned char attr, const TerminalCaps& caps);

// First row (or column) of the model that a terminal of `terminal_size` rows shows: 0 when all
// of the model fits, else the top of the model shifted down just enough to hold the cursor.
int viewport_origin(int cursor, int model_size, int terminal_size);

// Turns a screen model into terminal output. It remembers what the terminal shows, so each
// render sends only the rows that changed, each from its first changed glyph on.
class ScreenRenderer {
 public:
  ScreenRenderer(TerminalCaps caps, bool utf8) : caps_(std::move(caps)), utf8_(utf8) {}

  // The bytes that bring a `rows` x `columns` terminal to the model's picture, cursor placed.
  // `full` forgets what the terminal shows and draws every row; a new size does too.
  // Empty when the terminal already shows the picture.
  std::string render(const MemoryDisplay& model, int rows, int columns, bool full);

  // The model cell at the terminal's top-left corner after the last render; the column is in
  // terminal columns of the decoded rows.
  int origin_row() const { return origin_row_; }
  int origin_col() const { return origin_col_; }

 private:
  // What one terminal cell shows. A wide character fills its first cell; the cells after it are
  // `covered`.
  struct Spot {
    std::string text = " ";
    unsigned char attr = 7;
    bool covered = false;
    bool operator==(const Spot&) const = default;
  };
  using Row = std::vector<Spot>;

  void build_row(const MemoryDisplay& model, int model_row, Row& row) const;
  void draw_row(int row, const Row& now, std::string& out, int& attr);
  void set_attr(unsigned char attr, std::string& out, int& current) const;

  TerminalCaps caps_;
  bool utf8_;
  int rows_ = 0;
  int columns_ = 0;
  std::vector<Row> shown_;
  std::vector<bool> known_;
  int cursor_row_ = -1;
  int cursor_col_ = -1;
  int origin_row_ = 0;
  int origin_col_ = 0;
};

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

// The display on the process's controlling terminal. Every Display call draws on a screen model
// in memory; the terminal is brought up to date only at flush(), before read_line waits for a
// key, after a resize or resume, and at release(). The model is never smaller than 80 x 25; a
// smaller terminal shows the part of it that holds the cursor.
class TerminalDisplay : public Display {
 public:
  // nullptr when the process has no controlling terminal or one display is open already.
  static std::unique_ptr<TerminalDisplay> open();
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  bool get_mode(DisplayMode& mode) override;
  bool set_mode(const DisplayMode& mode) override;
  void get_cursor(int& row, int& col) override { model_.get_cursor(row, col); }
  void set_cursor(int row, int col) override { model_.set_cursor(row, col); }
  bool read_attr(int row, int col, unsigned char& attr) override;
  void write_chars(const char* text, int n, int row, int col, unsigned char attr) override {
    model_.write_chars(text, n, row, col, attr);
  }
  void fill(unsigned char ch, unsigned char attr, int n, int row, int col) override {
    model_.fill(ch, attr, n, row, col);
  }
  void scroll_up(int top, int left, int bottom, int right, int lines, unsigned char ch,
                 unsigned char attr) override {
    model_.scroll_up(top, left, bottom, right, lines, ch, attr);
  }
  void beep(int frequency_hz, int duration_ms) override;

  bool is_terminal() const override { return true; }
  LineStatus read_line(std::string& line) override;
  void flush() override;
  void release() override;

  const MemoryDisplay& model() const { return model_; }
  bool utf8() const { return utf8_; }

 private:
  TerminalDisplay(int fd, bool utf8, TerminalCaps caps, int rows, int columns);

  void measure();
  void take();
  void render();
  bool render_due() const;
  void send(const std::string& bytes);

  int fd_;
  bool utf8_;
  TerminalCaps caps_;
  MemoryDisplay model_;
  ScreenRenderer renderer_;
  int terminal_rows_ = 25;
  int terminal_columns_ = 80;
  bool full_redraw_ = false;
  unsigned long rendered_changes_ = 0;
  // Keys read but not yet used: typed ahead of the next line.
  std::string typed_ahead_;
};
