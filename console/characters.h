#pragma once

#include <cstddef>
#include <span>

// How the bytes of text become the characters on the screen. Text is in the character set of
// the LC_CTYPE locale: UTF-8, or a single-byte set such as Latin-1 that the C library converts.
// In any other locale (the C locale among them) each byte is a character of its own, printable
// ASCII as itself and every other byte in its code page 437 shape.
enum class Charset { bytes, single_byte, utf8 };

// The character set of the current LC_CTYPE locale.
Charset locale_charset();

// One character of text as the screen shows it.
struct ScreenChar {
  size_t length = 1;   // the bytes of text it stands for
  char32_t ch = U' ';  // what its cell shows: always a printable character
  int width = 1;       // 1, 2 for a wide character, 0 for a mark that joins the cell before
};

// Shown as the base of a combining mark that has no character before it to join.
constexpr char32_t kMarkBase = U'\u25CC';
// Shown, one cell wide, for a character that is invisible or does not fit where it stands:
// a format character, a wide character in a window one column wide.
constexpr char32_t kStandIn = U'\uFFFD';

// A run of characters, first to last, in a table of such runs.
struct CharRange {
  char32_t first;
  char32_t last;
};

// Whether ch lies in one of the runs.
bool in_ranges(std::span<const CharRange> ranges, char32_t ch);

// A byte of text shown as a character of its own: its code page 437 shape.
ScreenChar byte_glyph(char byte);

// What the screen shows for the character that the first `length` bytes of text decode to,
// given the columns the system's character tables give it (-1 when they call it not
// printable). The one place that decides, for every platform's decoder: a character that is
// not printable is shown byte by byte (the first byte's shape, for one byte); an invisible one
// (below) is kStandIn in one cell; one of width 0 is a combining mark; any other is itself, in
// 1 or 2 cells.
ScreenChar screen_char(const char* text, size_t length, char32_t ch, int width);

// Characters that terminals draw as nothing, whatever width the system's tables give them:
// every format character (ZERO WIDTH SPACE, JOINER and NON-JOINER, the soft hyphen, the
// directional marks, embeddings, overrides and isolates, the byte order mark, the invisible
// operators, the Arabic number signs, the tags) and the variation selectors. A name that held
// them unseen could hide a part of itself or have the terminal reorder it.
bool is_invisible(char32_t ch);

// Decodes text with the locale's conversion (mbrtowc; on Windows, UTF-8 and Unicode's tables)
// and shows each character as screen_char says, with its display width (wcwidth). Bytes that
// are not (the start of) a character are shown byte by byte as their code page 437 shapes.
class CharDecoder {
 public:
  explicit CharDecoder(Charset charset = locale_charset()) : charset_(charset) {}

  // The character that starts `text` (n > 0 bytes). With `more` set the text goes on after n
  // bytes: a sequence cut short by the end then gives length 0, to wait for the rest; without
  // it such a sequence is a byte that does not decode.
  ScreenChar next(const char* text, size_t n, bool more = false) const;

  Charset charset() const { return charset_; }

 private:
  Charset charset_;
};
