#pragma once

#include <optional>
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
// terminal. It remembers what the terminal shows, where its cursor is and which attribute is
// set, so each render sends only the cells that changed, moves the cursor the shortest way the
// terminal has (cursor_motion) and only where it has to, and sets an attribute only when it
// changes. The cursor is hidden only while a render takes it away from the way to the cell it
// leaves it on; a character typed at the end of a line is the character alone. Characters go
// out in the terminal's character set: UTF-8, or a single-byte set through the locale's
// conversion (the caller's LC_CTYPE); with plain bytes only printable ASCII is sent. A
// character the set cannot show, or one that is not printable with the cell's width, is sent
// as '?'.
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
  void draw_row(int row, const Row& now, std::string& out);
  // Writes the spot at `col` of `row`, where the cursor is, as `now` has it.
  void write_spot(int row, int col, const Row& now, std::string& out);
  void set_attr(int attr, std::string& out);
  void move_to(int row, int col, std::string& out);
  // What the terminal shows in columns [from, to) of `row`, in the attribute set; nullopt when
  // writing it again would not leave the cursor at `to` or would need another attribute.
  std::optional<std::string> shown_text(int row, int from, int to) const;
  // The cursor stands at `row`, `col` during the render.
  void visit(int row, int col);

  TerminalCaps caps_;
  Charset charset_;
  int rows_ = 0;
  int columns_ = 0;
  std::vector<Row> shown_;
  std::vector<bool> known_;
  // The terminal's cursor and attribute; -1 while not known.
  int at_row_ = -1;
  int at_col_ = -1;
  int attr_ = -1;
  // During a render: where the cursor was at its start and where it is to end, and whether it
  // has stood anywhere else than on the way from one to the other.
  int start_row_ = -1;
  int start_col_ = -1;
  int final_row_ = 0;
  int final_col_ = 0;
  bool wandered_ = false;
  int origin_row_ = 0;
  int origin_col_ = 0;
};
