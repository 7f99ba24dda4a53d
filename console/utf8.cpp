#include "console/utf8.h"

namespace {

// What the lead byte of a sequence allows: its length, the bits it holds, and the range of the
// first continuation byte, narrowed where the lead alone would allow overlong forms,
// surrogates or code points past U+10FFFF. Length 0 for a byte that leads no sequence.
struct Lead {
  int length = 0;
  char32_t bits = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

Lead lead_of(unsigned char byte) {
  Lead lead;
  if (byte < 0x80) {
    lead.length = 1;
    lead.bits = byte;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    lead.length = 2;
    lead.bits = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    lead.length = 3;
    lead.bits = byte & 0x0F;
    if (byte == 0xE0) lead.low = 0xA0;
    if (byte == 0xED) lead.high = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    lead.length = 4;
    lead.bits = byte & 0x07;
    if (byte == 0xF0) lead.low = 0x90;
    if (byte == 0xF4) lead.high = 0x8F;
  }
  return lead;
}

// Whether the bytes text[1..count) may follow the lead.
bool continues(const Lead& lead, const unsigned char* text, int count) {
  for (int i = 1; i < count; ++i) {
    const unsigned char low = i == 1 ? lead.low : 0x80;
    const unsigned char high = i == 1 ? lead.high : 0xBF;
    if (text[i] < low || text[i] > high) return false;
  }
  return true;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int utf8_sequence(const unsigned char* text, int n, char32_t& code_point) {
  if (n <= 0) return 0;
  const Lead lead = lead_of(text[0]);
  if (lead.length == 0 || n < lead.length || !continues(lead, text, lead.length)) return 0;
  char32_t cp = lead.bits;
  for (int i = 1; i < lead.length; ++i) cp = (cp << 6) | (text[i] & 0x3F);
  code_point = cp;
  return lead.length;
}

bool utf8_incomplete(const unsigned char* text, int n) {
  if (n <= 0) return false;
  const Lead lead = lead_of(text[0]);
  return n < lead.length && continues(lead, text, n);
}

std::string cell_text(const Cell& cell) {
  std::string text;
  if (cell.covered()) return text;
  append_utf8(text, cell.ch);
  for (const char32_t mark : cell.marks) append_utf8(text, mark);
  return text;
}
