// Characters on Windows: text inside the program is UTF-8 whatever the console's code page,
// and widths follow Unicode's East Asian Width (wide and fullwidth characters take two cells).

#include "console/characters.h"

#include <windows.h>

#include "console/utf8.h"

namespace {

// The wide and fullwidth blocks of Unicode's EastAsianWidth (W and F) that names are written
// in: Hangul Jamo, CJK radicals to Yi, Hangul syllables, compatibility ideographs, the vertical
// and small forms, fullwidth forms, the pictographs and the ideographs of planes 2 and 3.
constexpr CharRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool wide(char32_t ch) {
  return in_ranges(kWide, ch);
}

// A combining mark, as the system's character tables know it: a nonspacing character that is
// not a letter of its own (the tables mark letters with diacritics, such as U+00FC, nonspacing
// too).
bool combining(char32_t ch) {
  wchar_t units[2];
  int n = 1;
  if (ch < 0x10000) {
    units[0] = static_cast<wchar_t>(ch);
  } else {
    units[0] = static_cast<wchar_t>(0xD800 + ((ch - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
    n = 2;
  }
  WORD types[2] = {};
  if (!GetStringTypeW(CT_CTYPE3, units, n, types)) return false;
  return (types[0] & C3_NONSPACING) != 0 && (types[0] & C3_ALPHA) == 0;
}

}  // namespace

Charset locale_charset() {
  return Charset::utf8;
}

ScreenChar CharDecoder::next(const char* text, size_t n, bool more) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (bytes[0] < 0x80 || charset_ != Charset::utf8) return byte_glyph(text[0]);
  char32_t ch = 0;
  const int length = utf8_sequence(bytes, static_cast<int>(n), ch);
  if (length == 0) {
    return more && utf8_incomplete(bytes, static_cast<int>(n)) ? ScreenChar{0, U' ', 0}
                                                               : byte_glyph(text[0]);
  }
  // The C1 controls are not printable.
  const int width = ch < 0xA0 ? -1 : combining(ch) ? 0 : wide(ch) ? 2 : 1;
  return screen_char(text, static_cast<size_t>(length), ch, width);
}
