#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>
#include <vector>

#include "console/characters.h"
#include "console/memory_display.h"
#include "console/shape.h"

// A cell as a failed expectation shows it: its character, its marks, its width, its attribute.
inline void PrintTo(const Cell& cell, std::ostream* out) {
  *out << std::hex << "{U+" << static_cast<unsigned long>(cell.ch);
  for (const char32_t mark : cell.marks) *out << " +U+" << static_cast<unsigned long>(mark);
  *out << " width " << static_cast<int>(cell.width) << " attr 0x" << static_cast<int>(cell.attr)
       << std::dec << "}";
}

// Tests of screen models holding UTF-8 text: they run in the C.UTF-8 locale and put text on a
// model in the cells the console layer shapes it into, one run that the model wraps at its edge.
class Utf8ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32  // on Windows the text is UTF-8 whatever the locale
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
#endif
  }
  void TearDown() override {
    std::setlocale(LC_CTYPE, "C");
  }

  static void put(MemoryDisplay& model, int row, int col, const std::string& text,
                  unsigned char attr = 7) {
    const std::vector<Cell> cells = shape_cells(text, CharDecoder(), attr);
    model.write_cells(cells.data(), static_cast<int>(cells.size()), row, col);
  }
};
