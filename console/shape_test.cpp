/*
 * Checks the layout of text into cells through one table of cases, each run through shape with a
 * fresh Shaping. The cells are compared as text and the characters as offset, cell and mark;
 * lengths are checked by requiring that the characters cover the text without gaps. Cases in
 * endless rows are also run through shape_cells, which has to give the same cells.
 */
#include "console/shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/utf8.h"
#include "console/utf8_screen_test.h"

namespace {

class ShapeTest : public Utf8ScreenTest {};

// One character of a case: its first byte, its cell, and whether it joined the one before.
struct Char {
  size_t offset;
  size_t cell;
  bool mark;
  // Lets EXPECT_EQ compare whole vectors of these; a character's length is not part of it and is
  // checked through the running end in the test.
  bool operator==(const Char&) const = default;
};

// GoogleTest prints a mismatch with this, instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Char& c) {
  return out << "{" << c.offset << ", " << c.cell << (c.mark ? ", mark}" : "}");
}

TEST_F(ShapeTest, LaysEachCharacterIntoTheCellsOfItsWidth) {
  const Rows endless;
  const struct {
    const char* what;
    std::string text;
    Rows rows;
    std::vector<std::string> cells;  // each cell's text: "" for the second half of a wide one
    std::vector<Char> chars;
  } cases[] = {
      {"letters", "ab", endless, {"a", "b"}, {{0, 0, false}, {1, 1, false}}},
      {"a mark joins the letter before it",
       "e\u0301x",
       endless,
       {"e\u0301", "x"},
       {{0, 0, false}, {1, 0, true}, {3, 1, false}}},
      {"a mark with nothing before it sits on a base of its own",
       "\u0301a",
       endless,
       {"\u25CC\u0301", "a"},
       {{0, 0, false}, {2, 1, false}}},
      {"a second mark joins that base",
       "\u0301\u0323",
       endless,
       {"\u25CC\u0301\u0323"},
       {{0, 0, false}, {2, 0, true}}},
      {"a wide character takes two cells, a mark joins its first",
       "中\u0301a",
       endless,
       {"中\u0301", "", "a"},
       {{0, 0, false}, {3, 0, true}, {5, 2, false}}},
      {"where one cell is left it goes to the next row whole",
       "ab中",
       Rows{3, 4},
       {"a", "b", " ", "中", ""},
       {{0, 0, false}, {1, 1, false}, {2, 3, false}}},
      {"... also at the end of a later row",
       "abcde中",
       Rows{2, 4},
       {"a", "b", "c", "d", "e", " ", "中", ""},
       {{0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 4, false}, {5, 6, false}}},
      {"with two cells left it fits",
       "a中",
       Rows{3, 4},
       {"a", "中", ""},
       {{0, 0, false}, {1, 1, false}}},
      {"a mark after the last cell of a row joins it",
       "ab\u0301c",
       Rows{2, 4},
       {"a", "b\u0301", "c"},
       {{0, 0, false}, {1, 1, false}, {2, 1, true}, {4, 2, false}}},
      {"in rows one cell wide a wide character stands in one cell",
       "中a",
       Rows{1, 1},
       {"\uFFFD", "a"},
       {{0, 0, false}, {3, 1, false}}},
      {"an invisible character stands in a cell, and a mark may join it",
       "\u200D\u0301",
       endless,
       {"\uFFFD\u0301"},
       {{0, 0, false}, {3, 0, true}}},
      {"a byte that does not decode is its PC shape",
       "\xff"
       "a",
       endless,
       {"\u00A0", "a"},
       {{0, 0, false}, {1, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shaping shaped;
    shape(c.text, CharDecoder(), 0x1E, c.rows, shaped);
    std::vector<std::string> cells;
    for (const Cell& cell : shaped.cells) {
      cells.push_back(cell_text(cell));
      // Holds for a wrap's blank and a covered second half too, not just for cells that show a
      // character.
      EXPECT_EQ(cell.attr, 0x1E);
    }
    EXPECT_EQ(cells, c.cells);
    std::vector<Char> chars;
    // Where the next character has to start: the end of the one before it.
    size_t end = 0;
    for (const ShapedChar& ch : shaped.chars) {
      chars.push_back({ch.offset, ch.cell, ch.mark});
      EXPECT_EQ(ch.offset, end) << "the characters follow one another";
      end = ch.offset + ch.length;
    }
    // With the check in the loop this shows that no byte is skipped or counted twice, the last
    // ones included.
    EXPECT_EQ(end, c.text.size());
    EXPECT_EQ(chars, c.chars);
    for (size_t i = 0; i < shaped.cells.size(); ++i) {
      if (shaped.cells[i].width == 2) {
        // An ASSERT, since the next line would index past the end if the second half were absent.
        ASSERT_LT(i + 1, shaped.cells.size());
        EXPECT_TRUE(shaped.cells[i + 1].covered());
      }
    }
    // Limited to endless rows because shape_cells takes no Rows, so it could not produce the blank
    // of a wrap.
    if (c.rows.width == kEndless) {
      EXPECT_EQ(shape_cells(c.text, CharDecoder(), 0x1E), shaped.cells);
    }
  }
}

}  // namespace
