#pragma once

#include <string>
#include <vector>

#include "console/display.h"

// What one run of screen cells looks like on a terminal. The screen holds bytes; a terminal
// shows characters. A glyph is one character on the terminal: the bytes to send for it (always
// printable, never a control), how many terminal columns it takes and how many screen cells
// (bytes) it stands for.
struct Glyph {
  std::string text;
  int width = 1;
  int cells = 1;
  unsigned char attr = 7;

  bool operator==(const Glyph&) const = default;
};

// Decodes `count` cells into glyphs, left to right, covering every cell exactly once.
// With utf8 set (the caller's LC_CTYPE must then be a UTF-8 locale, since widths come from
// wcwidth): a valid UTF-8 sequence of a printable character is one glyph as wide as the
// character; any other byte is one glyph of width 1 in its PC code page 437 shape (NUL as a
// blank). Without utf8: printable ASCII as itself, NUL as a blank, any other byte as '?'.
// A glyph takes the attribute of its first cell.
std::vector<Glyph> decode_glyphs(const Cell* cells, int count, bool utf8);

// The same for bare bytes: the text a terminal shows for them, glyph after glyph.
std::string glyph_text(const std::string& bytes, bool utf8);

// The UTF-8 text of the code page 437 shape of a byte (0 gives a blank).
std::string cp437_shape(unsigned char byte);

// Length of the valid UTF-8 sequence that starts at text[0] (at most n bytes available), or 0
// when it is not one (overlong forms, surrogates and code points past U+10FFFF are not).
int utf8_sequence(const unsigned char* text, int n, char32_t& code_point);
