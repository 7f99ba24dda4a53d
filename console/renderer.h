#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/characters.h"
#include "console/memory_display.h"
#include "console/terminfo.h"

// First row (or column) of the model that a terminal of `terminal_size` rows shows: 0 when all
// of the model fits, else the top of the model shifted down just enough to hold the cursor.
int viewport_origin(int cursor, int model_size, int terminal_size);

// Turns a screen model into terminal output, each cell of the model into one cell of the
// terminal. It remembers what the terminal shows, so each render sends only the rows that
// changed, each from its first changed cell on. Characters go out in the terminal's character
// set: UTF-8, or a single-byte set through the locale's conversion (the caller's LC_CTYPE);
// with plain bytes only printable ASCII is sent. A character the set cannot show, or one that
// is not printable with the cell's width, is sent as '?'.
class ScreenRenderer {
 public:
  ScreenRenderer(TerminalCaps caps, Charset charset) : caps_(std::move(caps)), charset_(charset) {}

  // The bytes that bring a `rows` x `columns` terminal to the model's picture, cursor placed.
  // `full` forgets what the terminal shows and draws every row; a new size does too.
  // Empty when the terminal already shows the picture.
  std::string render(const MemoryDisplay& model, int rows, int columns, bool full);

  // The model cell at the terminal's top-left corner after the last render.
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
  // The bytes that show a cell's character with its marks; empty when they cannot be shown.
  std::string encode(const Cell& cell) const;
  void draw_row(int row, const Row& now, std::string& out, int& attr);
  void set_attr(unsigned char attr, std::string& out, int& current) const;

  TerminalCaps caps_;
  Charset charset_;
  int rows_ = 0;
  int columns_ = 0;
  std::vector<Row> shown_;
  std::vector<bool> known_;
  int cursor_row_ = -1;
  int cursor_col_ = -1;
  int origin_row_ = 0;
  int origin_col_ = 0;
};
