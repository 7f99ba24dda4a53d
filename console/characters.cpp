#include "console/characters.h"

#include "console/cp437.h"

namespace {

// The zero-width characters of Unicode's Cf category, and the variation selectors.
constexpr CharRange kInvisible[] = {
    {0x061C, 0x061C},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

}  // namespace

bool in_ranges(std::span<const CharRange> ranges, char32_t ch) {
  for (const CharRange& range : ranges) {
    if (ch >= range.first && ch <= range.last) return true;
  }
  return false;
}

ScreenChar byte_glyph(char byte) {
  return ScreenChar{1, cp437_glyph(static_cast<unsigned char>(byte)), 1};
}

bool is_invisible(char32_t ch) {
  return in_ranges(kInvisible, ch);
}

ScreenChar screen_char(const char* text, size_t length, char32_t ch, int width) {
  if (width < 0 || width > 2) return byte_glyph(text[0]);
  if (is_invisible(ch)) return ScreenChar{length, kStandIn, 1};
  return ScreenChar{length, ch, width};
}
