/*
 * Builds printf-style and CR LF text in std::string results.
 */
#include "system/text.h"

#include <cstdio>

int format_text(std::string& text, const char* format, std::va_list args) {
  char small[256];
  std::va_list again;
  // The first vsnprintf consumes args, so a second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  text.clear();
  if (n < 0) {
    va_end(again);
    return -1;
  }
  // n leaves out the NUL: 255 characters fit small, 256 need the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else {
    text.resize(static_cast<std::size_t>(n));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return n;
}

std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}
