#pragma once

#include <string>

#include "console/display.h"

// UTF-8, the form text takes inside the program on Windows and in a UTF-8 locale, and the form
// the renderer sends to a UTF-8 terminal.

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Length of the valid UTF-8 sequence that starts at text[0] (at most n bytes available), or 0
// when it is not one (overlong forms, surrogates and code points past U+10FFFF are not).
int utf8_sequence(const unsigned char* text, int n, char32_t& code_point);

// Whether text[0..n) is the start of a valid sequence that the bytes after n could complete.
bool utf8_incomplete(const unsigned char* text, int n);

// The UTF-8 text a cell shows: its character and its marks; nothing for a covered cell.
std::string cell_text(const Cell& cell);
