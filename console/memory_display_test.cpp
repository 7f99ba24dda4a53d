#include "console/memory_display.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryDisplay, WritesAndFillsGoOnAtTheNextRowAndStopAtTheEnd) {
  MemoryDisplay d(4, 3);
  d.write_chars("abcdef", 6, 0, 2, 7);
  EXPECT_EQ(d.row_text(0), "  ab");
  EXPECT_EQ(d.row_text(1), "cdef");
  d.fill('#', 0x1E, 100, 2, 1);
  EXPECT_EQ(d.row_text(2), " ###");
  EXPECT_EQ(d.cell(2, 3).attr, 0x1E);
  d.write_chars("zz", 2, 3, 0, 7);  // off the screen: ignored
  d.set_cursor(3, 0);
  EXPECT_EQ(d.cursor_row(), 0);
}

TEST(MemoryDisplay, ScrollMovesTheRectangleAndFillsTheVacatedRows) {
  MemoryDisplay d(4, 4);
  d.write_chars("abcdefghijklmnop", 16, 0, 0, 7);
  d.scroll_up(1, 1, 3, 2, 1, '.', 7);
  EXPECT_EQ(d.row_text(0), "abcd");
  EXPECT_EQ(d.row_text(1), "ejkh");
  EXPECT_EQ(d.row_text(2), "inol");
  EXPECT_EQ(d.row_text(3), "m..p");
  d.scroll_up(0, 0, 3, 3, 9, ' ', 7);  // more lines than rows: all blank
  EXPECT_EQ(d.row_trimmed(1), "");
}

}  // namespace
