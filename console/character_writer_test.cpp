// The console's character writer with text in the locale's character set: every character in
// the cells of its width, wraps that never split one, marks in the cell of their letter.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "console/characters.h"
#include "console/console.h"
#include "console/locale_test.h"
#include "console/memory_display.h"

namespace {

constexpr unsigned char kText = 0x1E;
constexpr unsigned char kBackground = 0x70;

struct Window {
  int left, top, right, bottom;
};
struct Place {
  int x, y;
};
struct Case {
  const char* what;
  const char* locale;
  Window window;
  Place start;  // in the window
  std::string text;
  std::vector<std::string> rows;  // all four screen rows, trailing blanks removed
  Place cursor;                   // in the window
  Place pad;                      // on the screen, a cell left blank by a wrap; x 0 for none
};

// A memory display that fails the test when the console writes half a wide character: a wide
// one without the covered cell after it, or a covered cell without its character. A terminal
// would draw such a write as a character cut in two, even when a later write mends the model.
class WholeCharacters : public MemoryDisplay {
 public:
  using MemoryDisplay::MemoryDisplay;
  void write_cells(const Cell* cells, int n, int row, int col) override {
    for (int i = 0; i < n; ++i) {
      EXPECT_FALSE(cells[i].width == 2 && (i + 1 == n || !cells[i + 1].covered()))
          << "a wide character written without its second half at row " << row + 1 << ", column "
          << col + i + 1;
      EXPECT_FALSE(cells[i].covered() && (i == 0 || cells[i - 1].width != 2))
          << "a covered cell written without its character at row " << row + 1 << ", column "
          << col + i + 1;
    }
    MemoryDisplay::write_cells(cells, n, row, col);
  }
};

// A 10 x 4 screen whose cells are blanks in a background attribute, so that every cell the
// console writes shows by its attribute.
void run(const Case& c) {
  SCOPED_TRACE(c.what);
  ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
  WholeCharacters display(10, 4);
  display.fill(U' ', kBackground, 40, 0, 0);
  display.cell(0, 0).attr = kText;
  Console console(display);
  console.console_init();
  console.set_window(c.window.left, c.window.top, c.window.right, c.window.bottom);
  console.goto_xy(c.start.x, c.start.y);
  console.write(c.text.data(), c.text.size());
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(display.row_trimmed(row), c.rows[static_cast<size_t>(row)]) << "row " << row + 1;
  }
  EXPECT_EQ(console.where_x(), c.cursor.x);
  EXPECT_EQ(console.where_y(), c.cursor.y);
  if (c.pad.x > 0) {
    const Cell& pad = display.cell(c.pad.y - 1, c.pad.x - 1);
    EXPECT_EQ(pad.ch, U' ');
    EXPECT_EQ(pad.attr, kText) << "the cell a wrap leaves is blank in the text attribute";
  }
  // The model never holds half a wide character.
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 10; ++col) {
      const Cell& cell = display.cell(row, col);
      if (cell.width == 2) {
        ASSERT_LT(col, 9);
        EXPECT_TRUE(display.cell(row, col + 1).covered());
      }
      if (cell.covered()) {
        EXPECT_EQ(display.cell(row, col - 1).width, 2);
      }
    }
  }
}

class CharacterWriter : public ::testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(CharacterWriter, PutsEachCharacterInTheCellsOfItsWidth) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const char* const utf8 = "C.UTF-8";
  const Window whole = {1, 1, 10, 4};
  const Place none = {0, 0};
  // clang-format off
  const Case cases[] = {
      {"a wide character at the last column of a window wraps whole",
       utf8, {1, 1, 6, 4}, {1, 1}, "abcde中f", {"abcde", "中f", "", ""}, {4, 2}, {6, 1}},
      {"... at the last column of the screen",
       utf8, whole, {1, 1}, "abcdefghi中", {"abcdefghi", "中", "", ""}, {3, 2}, {10, 1}},
      {"... on the bottom row: the wrap scrolls first",
       utf8, {1, 1, 10, 2}, {1, 2}, "abcdefghi中", {"abcdefghi", "中", "", ""}, {3, 2}, {10, 1}},
      {"a wide character that ends at the edge wraps after it",
       utf8, whole, {1, 1}, "abcdefgh中x", {"abcdefgh中", "x", "", ""}, {2, 2}, none},
      {"an emoji crossing the edge",
       utf8, {1, 1, 3, 4}, {1, 1}, "ab😀", {"ab", "😀", "", ""}, {3, 2}, {3, 1}},
      {"a wide character in a one-column window stands in one cell",
       utf8, {3, 1, 3, 4}, {1, 1}, "中", {"  \uFFFD", "", "", ""}, {1, 2}, none},
      {"Cyrillic: ten letters fill a row of ten cells",
       utf8, whole, {1, 1}, "Привет мир", {"Привет мир", "", "", ""}, {1, 2}, none},
      {"Greek",
       utf8, whole, {1, 1}, "αρχείο.zip", {"αρχείο.zip", "", "", ""}, {1, 2}, none},
      {"a combining mark joins the letter before it",
       utf8, whole, {1, 1}, "cafe\u0301.txt", {"cafe\u0301.txt", "", "", ""}, {9, 1}, none},
      {"... also a letter at the right edge, across the wrap",
       utf8, {1, 1, 5, 4}, {1, 1}, "abcde\u0301f", {"abcde\u0301", "f", "", ""}, {2, 2}, none},
      {"... also one that a one-row window scrolled away: the mark goes with it",
       utf8, {1, 1, 5, 1}, {1, 1}, "abcde\u0301f", {"f", "", "", ""}, {2, 1}, none},
      {"... and a wide character",
       utf8, whole, {1, 1}, "中\u0301x", {"中\u0301x", "", "", ""}, {4, 1}, none},
      {"... a wide character and its mark at the last column of a 2 x 2 window: they wrap together",
       utf8, {9, 1, 10, 2}, {2, 1}, "\u3B8B\u0319", {"        \u3B8B\u0319", "", "", ""}, {1, 2},
       none},
      {"a combining mark at column 1 is a glyph of its own",
       utf8, whole, {1, 1}, "\u0301e", {"\u25CC\u0301e", "", "", ""}, {3, 1}, none},
      {"... and after a carriage return",
       utf8, whole, {1, 1}, "ab\r\u0301", {"\u25CC\u0301b", "", "", ""}, {2, 1}, none},
      {"ZERO WIDTH JOINER takes a cell of its own",
       utf8, whole, {1, 1}, "a\u200Db", {"a\uFFFDb", "", "", ""}, {4, 1}, none},
      {"a bidi override cannot turn the name around",
       utf8, whole, {1, 1}, "\u202Etxt.exe", {"\uFFFDtxt.exe", "", "", ""}, {9, 1}, none},
      {"bytes that do not decode, inside a name",
       utf8, whole, {1, 1}, "a\xfe\xe4\xb8z", {"a■Σ╕z", "", "", ""}, {6, 1}, none},
      {"the C locale: every byte a PC glyph",
       "C", whole, {1, 1}, "lat\xc3\xa9.txt", {"lat├⌐.txt", "", "", ""}, {10, 1}, none},
  };
  // clang-format on

  for (const Case& c : cases) run(c);
}

TEST_F(CharacterWriter, ShowsALatin1NameInALatin1Locale) {
  std::string why;
  if (!use_latin1_locale(why)) GTEST_SKIP() << why;
  const char* const latin1 = std::setlocale(LC_CTYPE, nullptr);
  const Window whole = {1, 1, 10, 4};
  // clang-format off
  const Case cases[] = {
      {"a Latin-1 name, one cell a letter",
       latin1, whole, {1, 1}, "lat\xe9.txt", {"laté.txt", "", "", ""}, {9, 1}, {0, 0}},
      {"a C1 control byte in its PC shape",
       latin1, whole, {1, 1}, "a\x9b", {"a¢", "", "", ""}, {3, 1}, {0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) run(c);
}

}  // namespace
