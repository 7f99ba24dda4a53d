// Characters in the character set of the C library's LC_CTYPE locale.

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "console/characters.h"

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
  // A control character such as the C1 controls has no width: it is shown byte by byte.
  return screen_char(text, length, static_cast<char32_t>(wide), ::wcwidth(wide));
}
