#pragma once

#include <string>
#include <string_view>

// Text inside the program is UTF-8; the Win32 API takes UTF-16. These convert at the boundary.

// false when text is not valid UTF-8 (wide is then empty): such a text names no Windows file.
bool utf8_to_wide(std::string_view text, std::wstring& wide);

// The UTF-8 form of a UTF-16 text. An unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view wide);
