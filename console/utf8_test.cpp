#include "console/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

// What the keys typed so far may still complete waits for them; what no byte could complete is
// a byte of its own at once.
TEST(Utf8Incomplete, OnlyTheStartOfAWellFormedSequence) {
  const struct {
    std::string bytes;
    bool incomplete;
  } cases[] = {
      {"\xe6", true},      {"\xe6\x97", true},  {"\xf0\x9f\x98", true},
      {"\xc3", true},      {"\xc3\xa9", false},                   // complete
      {"A", false},        {"\x80", false},     {"\xc1", false},  // overlong
      {"\xe0\x9f", false},                                        // overlong
      {"\xed\xa0", false},                                        // a surrogate
      {"\xf4\x90", false},                                        // past U+10FFFF
      {"\xf5", false},     {"\xe6\x41", false},                   // not a continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_incomplete(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              static_cast<int>(c.bytes.size())),
              c.incomplete)
        << testing::PrintToString(c.bytes);
  }
}

}  // namespace
