#pragma once

#include <string_view>

// Writes UTF-8 text to standard error as it is (POSIX), or through the console's UTF-16
// calls when standard error is a Windows console.
void write_error(std::string_view text);
