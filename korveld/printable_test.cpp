#include "korveld/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, ControlCharactersBecomeOctalEscapesAndTheRestStays) {
  struct Case {
    std::string name;
    std::string written;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a\\b.t", "a\\b.t"},  // a backslash is no control
      {"esc\x1b[31mred.t", "esc\\033[31mred.t"},
      {"two\nlines\r.t", "two\\012lines\\015.t"},
      {"bel\a\x7f.t", "bel\\007\\177.t"},
      {"c1 \x9b"
       "2J.t",
       "c1 \\2332J.t"},  // a CSI byte alone
      {"c1 \xc2\x9b"
       "2J.t",
       "c1 \\302\\2332J.t"},  // U+009B in UTF-8
      {"caf\xc3\xa9 \xe8\xaa\x9e \xf0\x9f\x98\x80.t",
       "caf\xc3\xa9 \xe8\xaa\x9e \xf0\x9f\x98\x80.t"},
      {"latin1 \xe9\xa0.t", "latin1 \xe9\xa0.t"},  // not UTF-8, and printable in Latin-1
      {"cut \xe8\xaa", "cut \xe8\xaa"},
      {"\xc2", "\xc2"},
      // The edges: C1 at the end of the text, the last C1 byte alone, a no-break space (U+00A0,
      // no control) after an ASCII letter, a character whose last byte is one of the C1 range.
      {"end \xc2\x9b", "end \\302\\233"},
      {"\x9f\xa0", "\\237\xa0"},
      {"x\xc2\xa0y", "x\xc2\xa0y"},
      {"\xef\xbc\x81\xe8\xaa\x9e", "\xef\xbc\x81\xe8\xaa\x9e"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.name), c.written) << c.name;
}

}  // namespace
