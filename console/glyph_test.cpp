#include "console/glyph.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Widths come from wcwidth, so the UTF-8 cases need a UTF-8 locale.
class GlyphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

std::vector<Glyph> decode(const std::string& bytes, bool utf8) {
  std::vector<Cell> cells(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) cells[i].ch = static_cast<unsigned char>(bytes[i]);
  return decode_glyphs(cells.data(), static_cast<int>(cells.size()), utf8);
}

struct DecodeCase {
  const char* what;
  std::string bytes;
  bool utf8;
  std::string shown;
  std::vector<int> widths;
};

TEST_F(GlyphTest, DecodesRowsIntoWhatTheTerminalShows) {
  const DecodeCase cases[] = {
      {"printable ASCII", "a Z~", true, "a Z~", {1, 1, 1, 1}},
      {"two-byte letters",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       true,
       "Grüße",
       {1, 1, 1, 1, 1}},
      {"wide letters", "\xe6\x97\xa5\xe6\x9c\xac.zip", true, "日本.zip", {2, 2, 1, 1, 1, 1}},
      {"controls as PC shapes",
       std::string("\x01\t\x1b\x7f\x00", 5),
       true,
       "☺○←⌂ ",
       {1, 1, 1, 1, 1}},
      {"an ESC sequence is inert",
       "\x1b[2J\x1b]0;x\x07",
       true,
       "←[2J←]0;x•",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"bytes that are not UTF-8", "\xff\xfe\x80", true, "\u00a0■Ç", {1, 1, 1}},
      {"a sequence cut short", "\xe6\x97", true, "µù", {1, 1}},
      {"an overlong slash", "\xc0\xaf", true, "└»", {1, 1}},
      {"a surrogate", "\xed\xa0\x80", true, "φáÇ", {1, 1, 1}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", true, "⌠ÉÇÇ", {1, 1, 1, 1}},
      {"the C1 control CSI, well formed",
       "\xc2\x9b"
       "2J",
       true,
       "┬¢2J",
       {1, 1, 1, 1}},
      {"a combining accent has no cell of its own", "e\xcc\x81", true, "e╠ü", {1, 1, 1}},
      {"a valid sequence after a bad byte", "\xff\xc3\xbc", true, "\u00a0ü", {1, 1}},
      {"no UTF-8 locale",
       std::string("Gr\xc3\xbc\x1b\x00", 6),
       false,
       "Gr??? ",
       {1, 1, 1, 1, 1, 1}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Glyph> glyphs = decode(c.bytes, c.utf8);
    std::string shown;
    std::vector<int> widths;
    size_t cells = 0;
    for (const Glyph& glyph : glyphs) {
      shown += glyph.text;
      widths.push_back(glyph.width);
      cells += static_cast<size_t>(glyph.cells);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(cells, c.bytes.size()) << "every cell belongs to exactly one glyph";
    EXPECT_EQ(glyph_text(c.bytes, c.utf8), c.shown);
  }
}

TEST_F(GlyphTest, AGlyphTakesTheAttributeOfItsFirstCell) {
  const std::vector<Cell> cells = {{0xC3, 0x1E}, {0xBC, 0x07}, {'x', 0x70}};
  const std::vector<Glyph> glyphs = decode_glyphs(cells.data(), 3, true);
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(glyphs[0], (Glyph{"ü", 1, 2, 0x1E}));
  EXPECT_EQ(glyphs[1], (Glyph{"x", 1, 1, 0x70}));
}

// The renderer counts every substituted byte as one terminal column; a shape the terminal
// drew two columns wide (or not at all) would shift the rest of the row.
TEST_F(GlyphTest, EveryPcShapeIsOnePrintableColumn) {
  for (int byte = 0; byte < 256; ++byte) {
    if (byte >= 0x20 && byte < 0x7F) continue;
    const std::string shape = cp437_shape(static_cast<unsigned char>(byte));
    wchar_t wide = 0;
    std::mbstate_t state{};
    const size_t length = std::mbrtowc(&wide, shape.data(), shape.size(), &state);
    ASSERT_EQ(length, shape.size()) << "byte " << byte;
    EXPECT_EQ(::wcwidth(wide), 1) << "byte " << byte << " shape " << shape;
  }
}

TEST(Utf8Sequence, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    int length;
    char32_t code_point;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xc1\xbf", 0, 0},          // overlong
      {"\xe0\x9f\xbf", 0, 0},      // overlong
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong
      {"\xed\xbf\xbf", 0, 0},      // surrogate
      {"\xf5\x80\x80\x80", 0, 0},  // past U+10FFFF
      {"\xe6\x97", 0, 0},          // cut short
      {"\xe6\x41\xa5", 0, 0},      // not a continuation byte
      {"\x80", 0, 0},              // a continuation byte alone
  };
  for (const Case& c : cases) {
    char32_t code_point = 0;
    const int length = utf8_sequence(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                     static_cast<int>(c.bytes.size()), code_point);
    EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    if (c.length > 0) {
      EXPECT_EQ(code_point, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
}

}  // namespace
