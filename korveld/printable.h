#pragma once

#include <string>
#include <string_view>

// A file name as it may be written on a line of standard error, which may be a terminal: the
// control characters (C0, DEL, and C1 as a byte or in its UTF-8 form) as octal escapes of
// their bytes (ESC as \033, a line feed as \012), every other byte unchanged, so that no name
// can act on the terminal or break the line in two.
std::string printable(std::string_view text);
