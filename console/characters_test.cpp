/*
 * Checks CharDecoder::next, locale_charset and is_invisible under C.UTF-8, the C locale and a
 * Latin-1 locale. Each test sets its locale first, then runs a table of byte strings through
 * check, which looks at the first character decoded and ignores what follows it. The locale
 * belongs to the whole process, so the fixture puts it back to C after each test. Where C.UTF-8 or
 * a Latin-1 locale cannot be set, the tests that need it are skipped.
 */
#include "console/characters.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "console/locale_test.h"

namespace {

// Holds the three fields of a ScreenChar, which has no comparison of its own, so that EXPECT_EQ
// can compare them in one go and print both sides.
struct Decoded {
  size_t length;
  char32_t ch;
  int width;
  bool operator==(const Decoded&) const = default;
};

// The stream goes back to decimal after the code point, or the width and later numbers would print
// in hex. U+4E2D from three bytes prints as {3, U+4e2d, 2}.
std::ostream& operator<<(std::ostream& out, const Decoded& d) {
  return out << "{" << d.length << ", U+" << std::hex << static_cast<unsigned long>(d.ch)
             << std::dec << ", " << d.width << "}";
}

struct Case {
  const char* what;
  std::string bytes;
  // Matters only when the bytes end inside a sequence: next then asks for the rest instead of
  // showing a byte.
  bool more;
  Decoded first;
};

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  // The decoder reads the locale's character set when it is built, so it is made here, after the
  // test has set the locale.
  const ScreenChar got = CharDecoder().next(c.bytes.data(), c.bytes.size(), c.more);
  EXPECT_EQ((Decoded{got.length, got.ch, got.width}), c.first);
}

class CharDecoderTest : public ::testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(CharDecoderTest, Utf8) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(locale_charset(), Charset::utf8);
  // Bytes that fail to decode or are not printable use up one byte, whatever follows: E4 B8 at the
  // end of the text gives the shape of E4 with length 1, while the same two bytes with more set
  // give length 0.
  const Case cases[] = {
      {"ASCII", "a.txt", false, {1, U'a', 1}},
      {"a two-byte letter", "\xc3\xbc", false, {2, U'ü', 1}},
      {"Cyrillic", "\xd0\x96", false, {2, U'Ж', 1}},
      {"a wide letter", "\xe4\xb8\xad.txt", false, {3, U'中', 2}},
      {"an emoji", "\xf0\x9f\x98\x80", false, {4, U'😀', 2}},
      {"a control byte in its PC shape", "\x01", false, {1, U'☺', 1}},
      {"DEL", "\x7f", false, {1, U'⌂', 1}},
      {"a byte that is no UTF-8", "\xfe", false, {1, U'■', 1}},
      {"a sequence cut short by the end of the text", "\xe4\xb8", false, {1, U'Σ', 1}},
      {"... by the end of the keys so far", "\xe4\xb8", true, {0, U' ', 0}},
      {"... by a byte that does not continue it", "\xe4\x41", true, {1, U'Σ', 1}},
      {"an overlong slash", "\xc0\xaf", false, {1, U'└', 1}},
      {"a surrogate", "\xed\xa0\x80", false, {1, U'φ', 1}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false, {1, U'⌠', 1}},
      {"the C1 control CSI, byte by byte", "\xc2\x9b", false, {1, U'┬', 1}},
      {"LINE SEPARATOR, not printable", "\xe2\x80\xa8", false, {1, U'Γ', 1}},
      {"a combining acute", "\xcc\x81", false, {2, U'\u0301', 0}},
      {"a combining enclosing keycap", "\xe2\x83\xa3", false, {3, U'\u20E3', 0}},
      {"a conjoining Hangul vowel", "\xe1\x85\xa1", false, {3, U'\u1161', 0}},
      {"ZERO WIDTH JOINER", "\xe2\x80\x8d", false, {3, kStandIn, 1}},
      {"ZERO WIDTH SPACE", "\xe2\x80\x8b", false, {3, kStandIn, 1}},
      {"RIGHT-TO-LEFT MARK", "\xe2\x80\x8f", false, {3, kStandIn, 1}},
      {"RIGHT-TO-LEFT OVERRIDE", "\xe2\x80\xae", false, {3, kStandIn, 1}},
      {"FIRST STRONG ISOLATE", "\xe2\x81\xa8", false, {3, kStandIn, 1}},
      {"ARABIC LETTER MARK", "\xd8\x9c", false, {2, kStandIn, 1}},
      {"a byte order mark", "\xef\xbb\xbf", false, {3, kStandIn, 1}},
      {"VARIATION SELECTOR-16", "\xef\xb8\x8f", false, {3, kStandIn, 1}},
      {"a tag character", "\xf3\xa0\x80\x81", false, {4, kStandIn, 1}},
      // Format characters that the C library gives a width of 1, yet terminals draw as nothing.
      {"SOFT HYPHEN", "\xc2\xad", false, {2, kStandIn, 1}},
      {"ARABIC NUMBER SIGN", "\xd8\x80", false, {2, kStandIn, 1}},
      {"ARABIC END OF AYAH", "\xdb\x9d", false, {2, kStandIn, 1}},
      {"KAITHI NUMBER SIGN", "\xf0\x91\x82\xbd", false, {4, kStandIn, 1}},
  };
  for (const Case& c : cases) check(c);
}

// Every zero-width character either joins the one before it or stands in a cell of its own:
// none is left to the terminal to hide or to reorder the text with.
TEST_F(CharDecoderTest, NoZeroWidthCharacterIsPassedOnUnlessItCombines) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const char32_t joiners[] = {0x200C, 0x200D, 0x2060, 0x2066, 0x2069, 0xFE00, 0xE01EF, 0x180E};
  for (const char32_t ch : joiners) EXPECT_TRUE(is_invisible(ch)) << std::hex << unsigned{ch};
  const char32_t marks[] = {0x0300, 0x036F, 0x0483, 0x0591, 0x093C, 0x3099, 0x1D167, 0xE0100};
  for (const char32_t ch : marks) {
    // A width of 0 is what lets screen_char pass a mark on to join the cell before it. E0100 has
    // that width too, but the invisible test comes first and turns it into kStandIn.
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(ch)), 0) << std::hex << unsigned{ch};
  }
  EXPECT_TRUE(is_invisible(0xE0100)) << "a variation selector, though a mark, stands alone";
  EXPECT_FALSE(is_invisible(0x0301));
  EXPECT_FALSE(is_invisible(U'a'));
}

TEST_F(CharDecoderTest, TheCLocaleShowsEveryByteOnItsOwn) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(locale_charset(), Charset::bytes);
  // No conversion is tried in this locale, so C3 A9 gives the shape of C3 alone and leaves A9 for
  // the next call.
  const Case cases[] = {
      {"ASCII", "a", false, {1, U'a', 1}},
      {"the first byte of a UTF-8 letter", "\xc3\xa9", false, {1, U'├', 1}},
      {"a byte of the upper half", "\x80", false, {1, U'Ç', 1}},
      {"a control byte", "\x1b", false, {1, U'←', 1}},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(CharDecoderTest, ALatin1Locale) {
  std::string why;
  if (!use_latin1_locale(why)) GTEST_SKIP() << why;
  EXPECT_EQ(locale_charset(), Charset::single_byte);
  // Here C3 converts by itself to a letter of length 1. 9B converts too, to U+009B, but that has
  // no width, so the byte's code page 437 shape is shown.
  const Case cases[] = {
      {"a Latin-1 letter", "\xe9", false, {1, U'é', 1}},
      {"NO-BREAK SPACE", "\xa0", false, {1, U'\u00A0', 1}},
      {"a C1 control in its PC shape", "\x9b", false, {1, U'¢', 1}},
      {"what would be UTF-8 is two letters", "\xc3\xa9", false, {1, U'Ã', 1}},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
