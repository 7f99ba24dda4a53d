#include "korveld/printable.h"

#include <cstdio>

namespace {

void escape(std::string& out, unsigned char byte) {
  char octal[5];
  std::snprintf(octal, sizeof octal, "\\%03o", byte);
  out += octal;
}

// The length of the UTF-8 sequence of two or more bytes at the start of text, or 0 when none
// starts there.
size_t sequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                        : lead >= 0xe0 && lead <= 0xef ? 3
                        : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                       : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = sequence(text.substr(i));
    const auto byte = static_cast<unsigned char>(text[i]);
    if (length > 0) {
      // A character of UTF-8; U+0080..U+009F are the C1 controls.
      const bool control = byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
      for (size_t k = 0; k < length; ++k) {
        if (control) {
          escape(out, static_cast<unsigned char>(text[i + k]));
        } else {
          out.push_back(text[i + k]);
        }
      }
      i += length;
      continue;
    }
    // A byte alone: in a single-byte set 0x80..0x9F are the C1 controls.
    if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte <= 0x9f)) {
      escape(out, byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
    ++i;
  }
  return out;
}
