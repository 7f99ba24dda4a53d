#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/characters.h"
#include "console/display.h"

// How text becomes the cells of a screen: the one place that lays characters out, for the
// console's writer, the line editor and the lists it shows.
//
// The text is decoded character by character (CharDecoder) and each character takes the cells
// of its width. A combining mark joins the cell of the character before it; with none before
// it, it is shown on kMarkBase in a cell of its own. A wide character takes two cells, the
// second covered by it; where only one cell is left in a row it goes to the next row whole and
// the cell left over is blank, and in rows one cell wide it is kStandIn in one cell.

// The rows the cells are laid into: each `width` cells wide, the first with `first` cells left
// (the rest of a row begun already). kEndless for one row that never ends.
constexpr size_t kEndless = SIZE_MAX;
struct Rows {
  size_t first = kEndless;
  size_t width = kEndless;
};

// One character of the text and the cell it shows in.
struct ShapedChar {
  size_t offset;  // its bytes in the text
  size_t length;
  size_t cell;  // its first cell; for a mark, the cell of the character it joined
  bool mark;    // it joined the character before it
};

// Text laid out in cells. Cells are counted from the first one of the first row on, across the
// rows: with rows of width w whose first has f cells left, cell c < f is in the first row and
// cell c >= f in row 1 + (c - f) / w.
struct Shaping {
  std::vector<Cell> cells;        // every cell, a wrap's blank and a wide character's second half
  std::vector<ShapedChar> chars;  // every character, in the order of the text
};

// Lays text out into rows, each cell in attribute attr. `out` is cleared first; it keeps its
// capacity, so that shaping text again into the same Shaping allocates nothing new.
void shape(std::string_view text, const CharDecoder& decoder, unsigned char attr, Rows rows,
           Shaping& out);

// The cells of text in one row that never ends.
std::vector<Cell> shape_cells(std::string_view text, const CharDecoder& decoder,
                              unsigned char attr);
