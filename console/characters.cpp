/*
 * Turns a raw byte or a decoded character into what its cell shows, asking first whether it is
 * printable, then whether it is invisible.
 */
#include "console/characters.h"

#include "console/cp437.h"
#include "console/format_characters.h"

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
  // U+009B has width -1, so only its first byte, C2, is used up.
  if (width < 0 || width > 2) return byte_glyph(text[0]);
  if (is_invisible(ch)) return ScreenChar{length, kStandIn, 1};
  return ScreenChar{length, ch, width};
}
