#include "console/characters.h"

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The zero-width characters of Unicode's Cf category, and the variation selectors.
constexpr Range kInvisible[] = {
    {0x061C, 0x061C},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

}  // namespace

bool is_invisible(char32_t ch) {
  for (const Range& range : kInvisible) {
    if (ch >= range.first && ch <= range.last) return true;
  }
  return false;
}
