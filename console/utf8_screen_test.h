#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "console/memory_display.h"

// Tests of screen models holding UTF-8 text: they run in the C.UTF-8 locale and put text on a
// model as the console layer writes it.
class Utf8ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }

  static void put(MemoryDisplay& model, int row, int col, const std::string& text,
                  unsigned char attr = 7) {
    model.write_chars(text.data(), static_cast<int>(text.size()), row, col, attr);
  }
};
