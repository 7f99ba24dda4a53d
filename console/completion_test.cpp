/*
 * Checks both functions against tables of cases without reading a folder: the candidates are
 * written out and put straight into a FolderEntries. Neither function keeps state, so the cases
 * can stand in any order.
 */
#include "console/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Completion, TheComponentBeforeTheCursor) {
  struct Case {
    std::string line;
    // A byte offset; in a/bc/de at 4 the second slash lies just after the cursor, so the component
    // starts at 2.
    size_t cursor;
    size_t start;
  } cases[] = {
      {"", 0, 0},        {"name", 4, 0},    {"up/na", 5, 3}, {"up\\na", 5, 3},
      {"a/b\\c/", 6, 6}, {"a/bc/de", 4, 2}, {"/", 1, 1},     {"a/b", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(component_start(c.line, c.cursor), c.start) << c.line << " at " << c.cursor;
  }
}

TEST(Completion, WhatTabPutsInPlaceOfTheTypedPart) {
  using C = FolderEntries::Entry;
  // README.md and readme.txt share 7 bytes: that replaces a typed "r", but not "readme.", which is
  // already 7 long.
  struct Case {
    const char* what;
    std::string typed;
    // Each must start with the typed part, since completed does not check it, and the first one's
    // spelling is the one returned.
    std::vector<C> candidates;
    std::string result;
  } cases[] = {
      {"none", "x", {}, "x"},
      {"one file", "on", {{"one.zip", false}}, "one.zip"},
      {"one folder gets its slash", "su", {{"sub", true}}, "sub/"},
      {"a folder typed whole gets its slash", "sub", {{"sub", true}}, "sub/"},
      {"one, spelled as the folder has it", "read", {{"README", false}}, "README"},
      {"several: their common part", "t", {{"two.zip", false}, {"twice.txt", false}}, "tw"},
      {"several that share nothing more", "tw", {{"two", false}, {"twice", false}}, "tw"},
      {"the common part ignores case and is spelled as the first has it",
       "r",
       {{"README.md", false}, {"readme.txt", false}},
       "README."},
      {"nothing added but case is nothing added",
       "readme.",
       {{"README.md", false}, {"readme.txt", false}},
       "readme."},
      {"one a prefix of another", "a", {{"ab", false}, {"abc", false}}, "ab"},
      {"bytes that are not text",
       "x",
       {{"x\x01\xff"
         "a",
         false},
        {"x\x01\xff"
         "b",
         false}},
       "x\x01\xff"},
      {"the empty typed part", "", {{"alpha", false}, {"alps", false}}, "alp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderEntries completion;
    completion.entries = c.candidates;
    EXPECT_EQ(completed(c.typed, completion), c.result);
  }
}

}  // namespace
