/*
 * Has Windows resolve the name against the current folder in two calls, first for the size, then
 * for the text.
 */
#include "system/full_path.h"

#include <windows.h>

#include "system/utf16_win32.h"

std::string full_path(const char* name) {
  std::wstring wide;
  if (!utf8_to_wide(name, wide)) return {};
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // On success length leaves out the closing null that n counts, so n or more means the path
  // outgrew the buffer between the calls.
  if (length == 0 || length >= n) return {};
  full.resize(length);
  return wide_to_utf8(full);
}
