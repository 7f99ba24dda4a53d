#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Text-mode output helpers shared by the list file and standard output.

// Puts the text printf would produce for format and args into text. Its length, or -1 when
// the format cannot be produced (text is then empty).
int format_text(std::string& text, const char* format, std::va_list args);

// text with every LF written as CR LF; a CR already there is kept as it is.
std::string to_crlf(std::string_view text);
