#include "console/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

namespace {

// The renderer sends a substituted byte for one cell; a shape the terminal drew two columns
// wide (or not at all) would shift the rest of the row.
TEST(Cp437Glyph, EveryShapeIsOnePrintableColumn) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t shape = cp437_glyph(static_cast<unsigned char>(byte));
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(shape)), 1) << "byte " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(shape, static_cast<char32_t>(byte));
    }
  }
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
