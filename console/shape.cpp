/*
 * Walks the text once, decoding a character, choosing its cell and appending to both vectors of
 * the Shaping; `room` follows the current row, so a row break shows in the result only as a blank,
 * and shape_cells runs the same walk over endless rows.
 */
#include "console/shape.h"

void shape(std::string_view text, const CharDecoder& decoder, unsigned char attr, Rows rows,
           Shaping& out) {
  out.cells.clear();
  out.chars.clear();
  size_t room = rows.first;  // cells left in the current row
  bool has_base = false;     // a character that a mark can join
  size_t base = 0;           // its cell
  for (size_t at = 0; at < text.size();) {
    const ScreenChar c = decoder.next(text.data() + at, text.size() - at);
    const size_t offset = at;
    at += c.length;
    if (c.width == 0 && has_base) {
      out.cells[base].marks.push_back(c.ch);
      out.chars.push_back({offset, c.length, base, true});
      continue;
    }
    Cell cell(c.ch, attr, static_cast<unsigned char>(c.width));
    if (c.width == 0) {
      cell = Cell(kMarkBase, attr);
      cell.marks.push_back(c.ch);
    } else if (c.width == 2 && rows.width == 1) {
      cell = Cell(kStandIn, attr);
    } else if (c.width == 2 && room == 1) {
      // For "ab中" in Rows{3, 4} room goes 3, 2, 1; the blank fills that last cell and room
      // restarts at 4.
      out.cells.emplace_back(U' ', attr);
      room = rows.width;
    }
    has_base = true;
    // Taken after a wrap's blank is appended, so marks join the character and not the blank.
    base = out.cells.size();
    out.chars.push_back({offset, c.length, base, false});
    out.cells.push_back(cell);
    if (cell.width == 2) out.cells.emplace_back(U' ', attr, 0);
    room -= cell.width;
    if (room == 0) room = rows.width;
  }
}

std::vector<Cell> shape_cells(std::string_view text, const CharDecoder& decoder,
                              unsigned char attr) {
  Shaping shaping;
  shape(text, decoder, attr, Rows{}, shaping);
  return std::move(shaping.cells);
}
