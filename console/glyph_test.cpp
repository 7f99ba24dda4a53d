#include "console/glyph.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The renderer sends a substituted byte for one cell; a shape the terminal drew two columns
// wide (or not at all) would shift the rest of the row.
TEST(Cp437Glyph, EveryShapeIsOnePrintableColumn) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t shape = cp437_glyph(static_cast<unsigned char>(byte));
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(shape)), 1) << "byte " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(shape, static_cast<char32_t>(byte));
    }
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(CellText, IsTheCharacterAndItsMarksInUtf8) {
  Cell cell(U'e', 7);
  cell.marks = {U'\u0301', U'\u0323'};
  EXPECT_EQ(cell_text(cell), "e\xcc\x81\xcc\xa3");
  EXPECT_EQ(cell_text(Cell(U'中', 7, 2)), "\xe4\xb8\xad");
  EXPECT_EQ(cell_text(Cell(U' ', 7, 0)), "") << "a covered cell shows nothing of its own";
}

TEST(Utf8Sequence, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    int length;
    char32_t code_point;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xc1\xbf", 0, 0},          // overlong
      {"\xe0\x9f\xbf", 0, 0},      // overlong
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong
      {"\xed\xbf\xbf", 0, 0},      // surrogate
      {"\xf5\x80\x80\x80", 0, 0},  // past U+10FFFF
      {"\xe6\x97", 0, 0},          // cut short
      {"\xe6\x41\xa5", 0, 0},      // not a continuation byte
      {"\x80", 0, 0},              // a continuation byte alone
  };
  for (const Case& c : cases) {
    char32_t code_point = 0;
    const int length = utf8_sequence(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                     static_cast<int>(c.bytes.size()), code_point);
    EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    if (c.length > 0) {
      EXPECT_EQ(code_point, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
}

}  // namespace
