#include "console/renderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/characters.h"
#include "console/console.h"
#include "console/locale_test.h"
#include "console/memory_display.h"
#include "console/utf8.h"
#include "console/utf8_screen_test.h"

namespace {

TEST(Viewport, ShowsTheTopUnlessTheCursorIsBelowIt) {
  struct Case {
    int cursor, model, terminal, origin;
  } cases[] = {
      {24, 25, 25, 0},  // it all fits
      {24, 25, 40, 0},  // the terminal is larger
      {20, 25, 24, 0},  // cursor inside the top 24 rows
      {23, 25, 24, 0},  // on the last row the terminal has
      {24, 25, 24, 1},  // one row below it
      {0, 25, 1, 0},    // a 1-row terminal follows the cursor
      {13, 25, 1, 13},  {24, 25, 1, 24},
      {79, 80, 50, 30}, {200, 80, 50, 30},  // never past the end of the model
      {5, 25, 0, 0},                        // no size known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewport_origin(c.cursor, c.model, c.terminal), c.origin)
        << c.cursor << " " << c.model << " " << c.terminal;
  }
}
// A terminal that understands exactly what the renderer is allowed to send with the fallback
// sequences: cursor motion (absolute, relative, to a column or a row, backspace and carriage
// return), erase to end of line, colours and cursor visibility, and printable UTF-8 with
// combining marks. Anything else (another control byte, an unknown sequence, a write past the
// right edge, a move off the screen) is recorded as an error.
class EmulatedTerminal {
 public:
  EmulatedTerminal(int rows, int columns)
      : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows * columns)) {}

  void apply(const std::string& out) {
    for (size_t at = 0; at < out.size();) {
      const auto byte = static_cast<unsigned char>(out[at]);
      if (byte == 0x1B) {
        at = sequence(out, at);
      } else if (byte == '\b' || byte == '\r') {
        place(row_, byte == '\r' ? 0 : col_ - 1, "backspace");
        ++at;
      } else if (byte < 0x20 || byte == 0x7F) {
        errors.push_back("raw control byte " + std::to_string(byte));
        ++at;
      } else {
        at = character(out, at);
      }
    }
  }

  // The row's text, trailing blanks removed.
  std::string text(int row) const {
    std::string line;
    for (int col = 0; col < columns_; ++col) line += spot(row, col).text;
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
  std::string colours(int row, int col) const { return spot(row, col).sgr; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursor_hidden() const { return hidden_; }
  std::vector<std::string> errors;
  int moves = 0;

 private:
  struct Spot {
    std::string text = " ";
    std::string sgr;
  };
  Spot& spot(int row, int col) { return cells_[static_cast<size_t>(row * columns_ + col)]; }
  const Spot& spot(int row, int col) const {
    return cells_[static_cast<size_t>(row * columns_ + col)];
  }

  size_t sequence(const std::string& out, size_t at) {
    if (at + 1 >= out.size() || out[at + 1] != '[') {
      errors.push_back("not a CSI sequence");
      return at + 1;
    }
    size_t end = at + 2;
    while (end < out.size() && out[end] >= 0x20 && out[end] <= 0x3F) ++end;
    if (end >= out.size()) {
      errors.push_back("unfinished sequence");
      return end;
    }
    const std::string params = out.substr(at + 2, end - at - 2);
    int count = 1;
    if (!params.empty() && std::sscanf(params.c_str(), "%d", &count) != 1) count = -1;
    switch (out[end]) {
      case 'H': {
        int row = 1;
        int col = 1;
        if (!params.empty() && std::sscanf(params.c_str(), "%d;%d", &row, &col) != 2) row = -1;
        place(row - 1, col - 1, "cursor motion " + params);
        break;
      }
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'G':
      case 'd': {
        const char final = out[end];
        if (count < 1) errors.push_back("bad count " + params + final);
        const int row = final == 'A' ? row_ - count : final == 'B' ? row_ + count : row_;
        const int col = final == 'D' ? col_ - count : final == 'C' ? col_ + count : col_;
        place(final == 'd' ? count - 1 : row, final == 'G' ? count - 1 : col,
              std::string("relative motion ") + params + final);
        break;
      }
      case 'J':
        if (params != "2") errors.push_back("bad erase " + params);
        for (Spot& cell : cells_) cell = Spot{};
        break;
      case 'K':
        if (!params.empty() || col_ >= columns_) errors.push_back("bad erase " + params);
        for (int col = col_; col < columns_; ++col) spot(row_, col) = Spot{};
        break;
      case 'm':
        sgr_ = params == "0" || params.empty() ? "" : sgr_ + params + ";";
        break;
      case 'l':
      case 'h':
        if (params != "?25") errors.push_back("unknown mode " + params);
        hidden_ = out[end] == 'l';
        break;
      default:
        errors.push_back("unknown sequence " + params + out[end]);
    }
    return end + 1;
  }

  void place(int row, int col, const std::string& what) {
    if (row < 0 || row >= rows_ || col < 0 || col >= columns_) {
      errors.push_back("off the screen: " + what);
      return;
    }
    row_ = row;
    col_ = col;
    ++moves;
  }

  size_t character(const std::string& out, size_t at) {
    char32_t code_point = 0;
    const int length = utf8_sequence(reinterpret_cast<const unsigned char*>(out.data()) + at,
                                     static_cast<int>(out.size() - at), code_point);
    const int width = length > 0 ? ::wcwidth(static_cast<wchar_t>(code_point)) : -1;
    if (width == 0 && !is_invisible(code_point) && col_ > 0) {
      // A combining mark: it joins the character before the cursor.
      int col = col_ - 1;
      while (col > 0 && spot(row_, col).text.empty()) --col;
      spot(row_, col).text += out.substr(at, static_cast<size_t>(length));
      return at + static_cast<size_t>(length);
    }
    if (width < 1) {
      errors.push_back("not a printable character");
      return at + 1;
    }
    if (col_ + width > columns_) {
      errors.push_back("written past the right edge");
      return at + static_cast<size_t>(length);
    }
    spot(row_, col_) = Spot{out.substr(at, static_cast<size_t>(length)), sgr_};
    for (int i = 1; i < width; ++i) spot(row_, col_ + i) = Spot{"", sgr_};
    col_ += width;
    return at + static_cast<size_t>(length);
  }

  int rows_;
  int columns_;
  std::vector<Spot> cells_;
  int row_ = 0;
  int col_ = 0;
  std::string sgr_;
  bool hidden_ = false;
};

class RendererTest : public Utf8ScreenTest {};

TEST_F(RendererTest, SendsOnlyWhatChanged) {
  MemoryDisplay model(20, 5);
  put(model, 0, 0, "UPLOAD LIST");
  put(model, 2, 3, "a.zip");
  model.set_cursor(4, 2);
  ScreenRenderer renderer(TerminalCaps::fallback(), Charset::utf8);
  EmulatedTerminal terminal(5, 20);
  // What another program left on the terminal.
  for (int row = 1; row <= 5; ++row) {
    terminal.apply("\x1b[" + std::to_string(row) + ";1Hxxxxxxxxxxxxxxxxxxxx");
  }

  terminal.apply(renderer.render(model, 5, 20, false));
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(terminal.text(row), model.row_trimmed(row)) << "the first render draws every row";
  }
  EXPECT_EQ(renderer.render(model, 5, 20, false), "") << "nothing changed";

  put(model, 2, 5, "b");
  const std::string out = renderer.render(model, 5, 20, false);
  EXPECT_EQ(out.find("UPLOAD"), std::string::npos);
  EXPECT_NE(out.find("\x1b[3;6Hb"), std::string::npos) << "row 3 from its first change on";
  terminal.moves = 0;
  terminal.apply(out);
  EXPECT_EQ(terminal.moves, 2) << "the changed row and the cursor";
  EXPECT_EQ(terminal.text(2), "   a.bip");

  // A shorter row is erased behind its new end.
  model.fill(' ', 7, 6, 0, 5);
  terminal.apply(renderer.render(model, 5, 20, false));
  EXPECT_EQ(terminal.text(0), "UPLOA");
  EXPECT_TRUE(terminal.errors.empty()) << testing::PrintToString(terminal.errors);
}

// The entries a terminal may have, as variations of the ECMA-48 fallback.
std::vector<std::pair<const char*, TerminalCaps>> entries() {
  std::vector<std::pair<const char*, TerminalCaps>> out;
  out.emplace_back("ECMA-48", TerminalCaps::fallback());
  TerminalCaps no_el = TerminalCaps::fallback();
  no_el.el.clear();
  out.emplace_back("no el: cleared, then blanks", no_el);
  no_el.clear.clear();
  out.emplace_back("no el and no clear: blanks", no_el);
  TerminalCaps absolute = TerminalCaps::fallback();
  for (std::string* motion :
       {&absolute.cub, &absolute.cuf, &absolute.cuu, &absolute.cud, &absolute.hpa, &absolute.vpa,
        &absolute.cub1, &absolute.cuf1, &absolute.cuu1, &absolute.cud1, &absolute.cr}) {
    motion->clear();
  }
  out.emplace_back("cursor addressing only", absolute);
  TerminalCaps single = TerminalCaps::fallback();
  for (std::string* motion :
       {&single.cub, &single.cuf, &single.cuu, &single.cud, &single.hpa, &single.vpa}) {
    motion->clear();
  }
  single.move_standout = false;
  out.emplace_back("one cell at a time, no move in colour", single);
  return out;
}

// After any series of changes the terminal shows what a fresh full render shows, whatever
// sequences the entry offers.
TEST_F(RendererTest, UpdatesAddUpToAFullRedraw) {
  for (const auto& entry : entries()) {
    SCOPED_TRACE(entry.first);
    const TerminalCaps& caps = entry.second;
    MemoryDisplay model(12, 4);
    ScreenRenderer renderer(caps, Charset::utf8);
    EmulatedTerminal terminal(4, 12);
    const auto check = [&](const char* step) {
      SCOPED_TRACE(step);
      terminal.apply(renderer.render(model, 4, 12, false));
      ScreenRenderer fresh(caps, Charset::utf8);
      EmulatedTerminal expected(4, 12);
      expected.apply(fresh.render(model, 4, 12, true));
      for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(terminal.text(row), expected.text(row)) << "row " << row;
        EXPECT_EQ(terminal.text(row), model.row_trimmed(row)) << "row " << row;
        for (int col = 0; col < 12; ++col) {
          EXPECT_EQ(terminal.colours(row, col), expected.colours(row, col))
              << "row " << row << " col " << col;
        }
      }
      EXPECT_EQ(terminal.row(), expected.row());
      EXPECT_EQ(terminal.col(), expected.col());
      EXPECT_EQ(terminal.row(), model.cursor_row());
      EXPECT_EQ(terminal.col(), model.cursor_col());
      EXPECT_FALSE(terminal.cursor_hidden());
      EXPECT_TRUE(terminal.errors.empty()) << testing::PrintToString(terminal.errors);
    };
    put(model, 0, 0, "日本日本e\u0301");  // nine cells
    put(model, 1, 0, "Grüße", 0x1E);
    check("wide and coloured");
    put(model, 0, 3, "x");  // over the second half of a wide character
    check("half a wide character replaced");
    put(model, 0, 0, "abcdefghijkl");
    check("wide characters replaced by narrow ones");
    put(model, 0, 4, "本");
    check("a wide character put among narrow ones");
    put(model, 1, 2, "-", 0x1E);
    put(model, 1, 9, "-", 0x1E);
    model.set_cursor(1, 11);
    check("two changes in a colour apart on a row, the cursor after them");
    model.set_cursor(1, 1);
    check("the cursor moved back over them");
    model.scroll_up(0, 0, 3, 11, 1, ' ', 0x70);
    check("scrolled, new row in a colour");
    put(model, 2, 10, "日");  // the row's last two cells
    model.set_cursor(2, 11);
    check("a wide character at the row's end, the cursor on its second half");
    put(model, 3, 0, "abcdefghijkl");
    model.set_cursor(3, 4);
    check("the last row full");
    model.fill(U' ', 7, 40, 1, 0);
    check("most of it cleared");
    model.fill(U' ', 7, 48, 0, 0);
    check("cleared");
  }
}

// Each key at the name prompt costs what its change needs and no more: a typed character at
// the end of the line the character alone, a cursor move the entry's shortest motion, and the
// cursor is hidden only while the frame takes it elsewhere.
TEST_F(RendererTest, SendsTheFewestBytesForAKey) {
  struct Case {
    const char* term;
    std::string left, home, end, backspace, hide;
  } cases[] = {
      {"xterm-256color", "\b", "\x1b[6D", "\x1b[7C", "\b\x1b[K", "\x1b[?25l"},
      {"linux", "\b", "\x1b[6D", "\x1b[7C", "\b\x1b[K", "\x1b[?25l\x1b[?1c"},
      {"vt100", "\b", "\x1b[6D", "\x1b[7C", "\b\x1b[K", ""},
      {"vt220", "\b", "\x1b[6D", "\x1b[7C", "\b\x1b[K", "\x1b[?25l"},
      {"vt52",
       "\x1b"
       "D",
       "\x1bY4=", "\x1bY4D",
       "\x1b"
       "D\x1bK",
       ""},
      // No erase to the end of the line: a blank, and back.
      {"adm3a", "\b", "\x1b=4=", "\x1b=4D", "\b \b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const std::optional<TerminalCaps> caps = TerminalCaps::load(c.term, -1);
    if (!caps) {
      ADD_FAILURE() << "no terminfo entry " << c.term << " (package ncurses-term)";
      continue;
    }
    MemoryDisplay model(80, 25);
    put(model, 20, 0, "Filename (A=Abort Upload)? :abcdef");
    model.set_cursor(20, 35);
    ScreenRenderer renderer(*caps, Charset::utf8);
    renderer.render(model, 25, 80, false);
    const auto key = [&](int col, const char* text, int cursor) {
      if (text != nullptr) put(model, 20, col, text);
      model.set_cursor(20, cursor);
      return renderer.render(model, 25, 80, false);
    };
    EXPECT_EQ(key(35, "g", 36), "g") << "typed at the end of the line";
    EXPECT_EQ(key(0, nullptr, 35), c.left) << "Left";
    EXPECT_EQ(key(0, nullptr, 29), c.home) << "Home";
    EXPECT_EQ(key(0, nullptr, 36), c.end) << "End";
    EXPECT_EQ(key(35, " ", 35), c.backspace) << "Backspace";
    EXPECT_EQ(key(0, nullptr, 35), "") << "where it is already";
    const std::string insert = key(29, "xabcde", 30);
    if (c.hide.empty()) {
      EXPECT_EQ(insert.find("\x1b[?25"), std::string::npos) << "nothing to hide it with";
    } else {
      EXPECT_EQ(insert.substr(0, c.hide.size()), c.hide) << "typed inside the line: hidden";
      EXPECT_EQ(insert.substr(insert.size() - caps->cnorm.size()), caps->cnorm);
    }
  }
}

// The console never puts anything but printable characters into cells; should a cell hold
// anything else, it still never reaches the terminal as it is.
TEST_F(RendererTest, OnlyPrintableCharactersReachTheTerminal) {
  Cell mark_invisible(U'a', 7);
  mark_invisible.marks = {U'\u202E'};
  Cell mark_wide(U'a', 7);
  mark_wide.marks = {U'中'};
  const struct {
    const char* what;
    std::vector<Cell> cells;
  } cases[] = {
      {"ESC", {Cell(0x1B, 7)}},
      {"BEL", {Cell(0x07, 7)}},
      {"the C1 control CSI", {Cell(0x9B, 7)}},
      {"a code point past U+10FFFF", {Cell(0x110000, 7)}},
      {"a surrogate", {Cell(0xD800, 7)}},
      {"a wide character in a narrow cell", {Cell(U'中', 7)}},
      {"a narrow character in a wide cell", {Cell(U'a', 7, 2), Cell(U' ', 7, 0)}},
      {"an invisible character as a mark", {mark_invisible}},
      {"a wide character as a mark", {mark_wide}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisplay model(6, 1);
    model.write_cells(c.cells.data(), static_cast<int>(c.cells.size()), 0, 1);
    put(model, 0, 3, "ok");
    ScreenRenderer renderer(TerminalCaps::fallback(), Charset::utf8);
    EmulatedTerminal terminal(1, 6);
    terminal.apply(renderer.render(model, 1, 6, false));
    EXPECT_TRUE(terminal.errors.empty()) << testing::PrintToString(terminal.errors);
    EXPECT_EQ(terminal.text(0), " ? ok");
  }
}

// Whatever a name holds, the console writes it as glyphs: sequences that would clear the
// screen, set the title or move the cursor arrive as harmless characters.
TEST_F(RendererTest, ControlSequencesInANameArriveAsGlyphs) {
  MemoryDisplay model(40, 2);
  Console console(model);
  console.console_init();
  console.console_print("%s",
                        "\x1b[2J\x1b]0;pwned\x07\x1b[5;5H\r\n\x9b"
                        "2J\xc2\x9b"
                        "1m");
  const std::string shown = "←[2J←]0;pwned•←[5;5H♪◙¢2J┬¢1m";
  ScreenRenderer renderer(TerminalCaps::fallback(), Charset::utf8);
  const std::string out = renderer.render(model, 2, 40, false);
  EmulatedTerminal terminal(2, 40);
  terminal.apply(out);
  EXPECT_TRUE(terminal.errors.empty()) << testing::PrintToString(terminal.errors);
  EXPECT_EQ(terminal.text(0), shown);
  EXPECT_EQ(model.row_trimmed(0), shown);
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  EXPECT_EQ(out.find('\a'), std::string::npos);

  ScreenRenderer ascii(TerminalCaps::fallback(), Charset::bytes);
  EmulatedTerminal plain(2, 40);
  plain.apply(ascii.render(model, 2, 40, false));
  EXPECT_TRUE(plain.errors.empty()) << testing::PrintToString(plain.errors);
  EXPECT_EQ(plain.text(0), "?[2J?]0;pwned??[5;5H???2J??1m");
}

TEST_F(RendererTest, ASmallTerminalShowsThePartThatHoldsTheCursor) {
  MemoryDisplay model(80, 25);
  for (int row = 0; row < 25; ++row) put(model, row, 0, "row " + std::to_string(row));
  // Cells 70-79: 日 本 語 で す, two cells each.
  put(model, 24, 70, "日本語です");
  struct Case {
    int rows, columns, cursor_row, cursor_col;
    std::vector<std::string> shown;
    int terminal_row, terminal_col;
  } cases[] = {
      {24, 80, 20, 28, {}, 20, 28},  // 80 x 24: the top 24 rows
      {24, 80, 24, 0, {}, 23, 0},    // cursor on the last model row: shifted by one
      {3, 10, 24, 78, {"", "", "日本語です"}, 2, 8},  // the right end of the last row
      {3, 10, 24, 79, {"", "", "日本語です"}, 2, 9},  // the cursor on a second half
      {1, 1, 24, 79, {""}, 0, 0},                     // ... alone: a blank
      {1, 1, 0, 0, {"r"}, 0, 0},
      {2, 5, 24, 72, {"", " 日本"}, 1, 3},  // the wide 本 under the cursor is shown whole
      {2, 5, 24, 76, {"", " 語で"}, 1, 3},  // 本 cut by the left edge is blank
      {1, 1, 24, 72, {""}, 0, 0},           // a wide character cannot fit one column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " cursor " +
                 std::to_string(c.cursor_row) + "," + std::to_string(c.cursor_col));
    model.set_cursor(c.cursor_row, c.cursor_col);
    ScreenRenderer renderer(TerminalCaps::fallback(), Charset::utf8);
    EmulatedTerminal terminal(c.rows, c.columns);
    terminal.apply(renderer.render(model, c.rows, c.columns, false));
    EXPECT_TRUE(terminal.errors.empty()) << testing::PrintToString(terminal.errors);
    EXPECT_EQ(terminal.row(), c.terminal_row);
    EXPECT_EQ(terminal.col(), c.terminal_col);
    const int first = renderer.origin_row();
    for (int row = 0; row < c.rows; ++row) {
      if (!c.shown.empty()) {
        EXPECT_EQ(terminal.text(row), c.shown[static_cast<size_t>(row)]) << "row " << row;
      } else {
        EXPECT_EQ(terminal.text(row), model.row_trimmed(first + row)) << "row " << row;
      }
    }
  }
}

// A terminal that scrolls when its bottom-right cell is written never gets that cell.
TEST_F(RendererTest, LeavesTheLastCellOfAnEagerWrappingTerminalAlone) {
  MemoryDisplay model(4, 2);
  put(model, 0, 0, "abcdefgh");
  TerminalCaps caps = TerminalCaps::fallback();
  caps.late_wrap = false;
  ScreenRenderer renderer(caps, Charset::utf8);
  EmulatedTerminal terminal(2, 4);
  terminal.apply(renderer.render(model, 2, 4, false));
  EXPECT_EQ(terminal.text(0), "abcd");
  EXPECT_EQ(terminal.text(1), "efg");
  EXPECT_TRUE(terminal.errors.empty()) << testing::PrintToString(terminal.errors);
}
// In a Latin-1 locale the terminal gets Latin-1 bytes, one a cell; what Latin-1 lacks is '?'.
TEST_F(RendererTest, SendsTheLocalesSingleByteSet) {
  MemoryDisplay model(12, 1);
  put(model, 0, 0, "laté ☺ 中");
  std::string why;
  if (!use_latin1_locale(why)) GTEST_SKIP() << why;
  ScreenRenderer renderer(TerminalCaps::fallback(), Charset::single_byte);
  const std::string out = renderer.render(model, 1, 12, false);
  // 中 takes '?' and a blank: the cells stay where they are.
  EXPECT_NE(out.find("lat\xe9 ? ?\x1b[K"), std::string::npos) << testing::PrintToString(out);
}

}  // namespace
