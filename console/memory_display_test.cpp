/*
 * Checks MemoryDisplay through its row text: writes and fills that run over row ends, scrolling of
 * a rectangle, and the repair of wide characters. The wide cases each start from a fresh two-row
 * picture, apply one change and compare both rows, then look for covered cells left without their
 * character.
 */
#include "console/memory_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/shape.h"
#include "console/utf8_screen_test.h"

namespace {

TEST(MemoryDisplay, WritesAndFillsGoOnAtTheNextRowAndStopAtTheEnd) {
  MemoryDisplay d(4, 3);
  const std::vector<Cell> text = shape_cells("abcdef", CharDecoder(), 7);
  // Starts at index 2, so two cells finish row 0 and four fill row 1.
  d.write_cells(text.data(), 6, 0, 2);
  EXPECT_EQ(d.row_text(0), "  ab");
  EXPECT_EQ(d.row_text(1), "cdef");
  d.fill('#', 0x1E, 100, 2, 1);
  EXPECT_EQ(d.row_text(2), " ###");
  EXPECT_EQ(d.cell(2, 3).attr, 0x1E);
  d.write_cells(text.data(), 2, 3, 0);  // off the screen: ignored
  // Row 3 does not exist, so the cursor stays where it started.
  d.set_cursor(3, 0);
  EXPECT_EQ(d.cursor_row(), 0);
}

TEST(MemoryDisplay, ScrollMovesTheRectangleAndFillsTheVacatedRows) {
  MemoryDisplay d(4, 4);
  const std::vector<Cell> text = shape_cells("abcdefghijklmnop", CharDecoder(), 7);
  d.write_cells(text.data(), 16, 0, 0);
  // Only columns 1-2 of rows 1-3 move: "jk" and "no" go up one row, the dots fill row 3, and
  // columns 0 and 3 keep their letters.
  d.scroll_up(1, 1, 3, 2, 1, '.', 7);
  EXPECT_EQ(d.row_text(0), "abcd");
  EXPECT_EQ(d.row_text(1), "ejkh");
  EXPECT_EQ(d.row_text(2), "inol");
  EXPECT_EQ(d.row_text(3), "m..p");
  d.scroll_up(0, 0, 3, 3, 9, ' ', 7);  // more lines than rows: all blank
  EXPECT_EQ(d.row_trimmed(1), "");
}

class MemoryDisplayWide : public Utf8ScreenTest {};

// Whatever overwrites one half of a wide character leaves a blank in the other half, as a
// terminal does, so the model never holds half a character.
TEST_F(MemoryDisplayWide, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  struct Case {
    const char* what;
    void (*change)(MemoryDisplay&);
    std::string row0;
    std::string row1;
  } cases[] = {
      {"a write over the first half",
       [](MemoryDisplay& d) { d.write_cells(shape_cells("x", CharDecoder(), 7).data(), 1, 0, 2); },
       "日x", "a中文"},
      {"a write over the second half",
       [](MemoryDisplay& d) { d.write_cells(shape_cells("x", CharDecoder(), 7).data(), 1, 0, 1); },
       " x本", "a中文"},
      {"a fill across a pair", [](MemoryDisplay& d) { d.fill('-', 7, 2, 0, 1); }, " --", "a中文"},
      {"a scroll of a rectangle that cuts pairs on both sides",
       [](MemoryDisplay& d) { d.scroll_up(0, 1, 1, 3, 1, ' ', 7); }, " 中", "a"},
      {"a wide character written at the end of a row",
       [](MemoryDisplay& d) { d.write_cells(shape_cells("語", CharDecoder(), 7).data(), 2, 0, 5); },
       "日本", " 中文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisplay d(6, 2);
    // 日 takes columns 0-1 and 本 2-3; in the row below, 中 takes 1-2 and 文 3-4, so the pairs of the
    // two rows are offset by one column.
    put(d, 0, 0, "日本");
    put(d, 1, 0, "a中文");
    // The scroll case copies 中 and the first half of 文 into row 0: 日 loses its second half and 文
    // arrives without one, so both become blanks. In the last case 語 is split between column 5 of
    // row 0 and column 0 of row 1, and both halves are blanked, which also costs row 1 its "a".
    c.change(d);
    EXPECT_EQ(d.row_trimmed(0), c.row0);
    EXPECT_EQ(d.row_trimmed(1), c.row1);
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 6; ++col) {
        if (d.cell(row, col).covered()) {
          EXPECT_GT(col, 0);
          EXPECT_EQ(d.cell(row, col - 1).width, 2) << "row " << row << " col " << col;
        }
      }
    }
  }
}

}  // namespace
