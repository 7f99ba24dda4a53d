#pragma once

#include <string>

#include "console/display.h"

// The code page 437 shape of a byte, as a PC text screen shows it: control bytes as their
// symbols (0 as a blank), 0x7F as a house, bytes from 0x80 on as the PC's letters, box pieces
// and symbols. Printable ASCII is itself.
char32_t cp437_glyph(unsigned char byte);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 text a cell shows: its character and its marks; nothing for a covered cell.
std::string cell_text(const Cell& cell);

// Length of the valid UTF-8 sequence that starts at text[0] (at most n bytes available), or 0
// when it is not one (overlong forms, surrogates and code points past U+10FFFF are not).
int utf8_sequence(const unsigned char* text, int n, char32_t& code_point);
