#include "console/characters.h"

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "console/glyph.h"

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

ScreenChar byte_glyph(char byte) {
  return ScreenChar{1, cp437_glyph(static_cast<unsigned char>(byte)), 1};
}

}  // namespace

bool is_invisible(char32_t ch) {
  for (const Range& range : kInvisible) {
    if (ch >= range.first && ch <= range.last) return true;
  }
  return false;
}

Charset locale_charset() {
  const char* codeset = ::nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return Charset::utf8;
  // The C locale's set is ASCII: its other bytes do not convert at all.
  if (MB_CUR_MAX == 1 && codeset != nullptr && std::strcmp(codeset, "ANSI_X3.4-1968") != 0) {
    return Charset::single_byte;
  }
  return Charset::bytes;
}

ScreenChar CharDecoder::next(const char* text, size_t n, bool more) const {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80 || charset_ == Charset::bytes) return byte_glyph(text[0]);
  wchar_t wide = 0;
  std::mbstate_t state{};
  const size_t length = std::mbrtowc(&wide, text, n, &state);
  if (length == static_cast<size_t>(-2)) return more ? ScreenChar{0, U' ', 0} : byte_glyph(text[0]);
  if (length == static_cast<size_t>(-1) || length == 0) return byte_glyph(text[0]);
  const auto ch = static_cast<char32_t>(wide);
  const int width = ::wcwidth(wide);
  if (width == 1 || width == 2) return ScreenChar{length, ch, width};
  if (width == 0)
    return is_invisible(ch) ? ScreenChar{length, kStandIn, 1} : ScreenChar{length, ch, 0};
  return byte_glyph(text[0]);  // a control character such as the C1 controls
}
