/*
 * Converts between UTF-8 and UTF-16 with two API calls each way: the first measures, the second
 * fills a string of that size.
 */
#include "system/utf16_win32.h"

#include <windows.h>

bool utf8_to_wide(std::string_view text, std::wstring& wide) {
  wide.clear();
  // A zero length makes the API fail, so empty text succeeds here.
  if (text.empty()) return true;
  const int n = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<size_t>(length));
  // With n given instead of -1, length counts no terminating NUL.
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), length);
  return true;
}

std::string wide_to_utf8(std::wstring_view wide) {
  std::string text;
  if (wide.empty()) return text;
  const int n = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return text;
  text.resize(static_cast<size_t>(length));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, text.data(), length, nullptr, nullptr);
  return text;
}
