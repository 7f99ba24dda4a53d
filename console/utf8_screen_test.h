#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "console/characters.h"
#include "console/memory_display.h"

// The cells that show text in the current locale, one run with no wrap: a wide character
// with its covered cell, marks in the cell before them.
inline std::vector<Cell> cells_of(const std::string& text, unsigned char attr = 7) {
  std::vector<Cell> cells;
  const CharDecoder decoder;
  for (size_t at = 0; at < text.size();) {
    const ScreenChar c = decoder.next(text.data() + at, text.size() - at);
    at += c.length;
    if (c.width == 0 && !cells.empty()) {
      for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) {
        if (!cell->covered()) {
          cell->marks.push_back(c.ch);
          break;
        }
      }
      continue;
    }
    cells.emplace_back(c.ch, attr, static_cast<unsigned char>(c.width == 2 ? 2 : 1));
    if (c.width == 2) cells.emplace_back(U' ', attr, 0);
  }
  return cells;
}

// Tests of screen models holding UTF-8 text: they run in the C.UTF-8 locale and put text on a
// model as the console layer writes it.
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
    const std::vector<Cell> cells = cells_of(text, attr);
    model.write_cells(cells.data(), static_cast<int>(cells.size()), row, col);
  }
};
