/*
 * Runs folder_entries on real files, checking which names match, how the folder may be spelled and
 * where the bound ends the reading. The order in which a folder gives its entries is not fixed, so
 * names() sorts them before they are compared. That sort goes by byte, which puts "One.zip" ahead
 * of "oNE.txt" in the expected lists.
 */
#include "system/folder_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/temp_dir_test.h"

namespace {

class FolderEntriesTest : public TempDirTest {
 protected:
  // "name" or "name/" for each candidate, sorted.
  static std::vector<std::string> names(const FolderEntries& found) {
    std::vector<std::string> out;
    for (const auto& c : found.entries) out.push_back(c.name + (c.folder ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FolderEntriesTest, MatchTheTypedStartIgnoringCaseAndHideDotfiles) {
  // The last name holds a control byte and 0xff, which UTF-8 never uses: names must come back as
  // their raw bytes.
  for (const char* name : {"One.zip", "oNE.txt", "other", ".one", ".hidden", "two", "c\x01\xff"}) {
    write_file(name, "");
  }
  ASSERT_EQ(::mkdir(path("onward").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("onward", path("onlink").c_str()), 0);
  // The target does not exist, so this link is expected without the slash that onlink gets from
  // its folder.
  ASSERT_EQ(::symlink("missing", path("ondangling").c_str()), 0);
  struct Case {
    std::string typed;
    std::vector<std::string> names;
  } cases[] = {
      {"one", {"One.zip", "oNE.txt"}},
      {"ON", {"One.zip", "oNE.txt", "ondangling", "onlink/", "onward/"}},
      {"", {"One.zip", "c\x01\xff", "oNE.txt", "ondangling", "onlink/", "onward/", "other", "two"}},
      {".", {".hidden", ".one"}},
      {".O", {".one"}},
      {"x", {}},
      {"c\x01", {"c\x01\xff"}},
  };
  for (const Case& c : cases) {
    // The bound is far above the number of entries made, so stopped must stay false even when
    // nothing matches.
    const FolderEntries found = folder_entries(dir_, c.typed, 1000);
    EXPECT_EQ(names(found), c.names) << "typed " << c.typed;
    EXPECT_FALSE(found.stopped);
  }
}

TEST_F(FolderEntriesTest, TheFolderAsTypedWithEitherSeparatorOrTheCurrentOne) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  write_file("sub/inner.txt", "");
  write_file("top.txt", "");
  EXPECT_EQ(names(folder_entries(dir_ + "/sub/", "in", 100)),
            std::vector<std::string>{"inner.txt"});
  EXPECT_EQ(names(folder_entries(dir_ + "\\sub\\", "in", 100)),
            std::vector<std::string>{"inner.txt"});
  // The empty and relative folders below are found only if the current folder is the test's own.
  enter();
  EXPECT_EQ(names(folder_entries("", "t", 100)), std::vector<std::string>{"top.txt"});
  EXPECT_EQ(names(folder_entries("sub\\", "", 100)), std::vector<std::string>{"inner.txt"});
  EXPECT_TRUE(folder_entries("missing/", "", 100).entries.empty());
}

TEST_F(FolderEntriesTest, StopsAfterTheBound) {
  // Puts one f before each number, f0 to f29, so all 30 names match.
  for (int i = 0; i < 30; ++i) write_file(std::to_string(i).insert(0, 1, 'f'), "");
  const FolderEntries some = folder_entries(dir_, "f", 10);
  EXPECT_TRUE(some.stopped);
  // Each entry read is also a match, so both counts are 10; the eleventh entry sets stopped.
  EXPECT_EQ(some.read, 10u);
  EXPECT_EQ(some.entries.size(), 10u);
  const FolderEntries all = folder_entries(dir_, "f", 30);
  EXPECT_FALSE(all.stopped) << "exactly as many entries as the bound";
  EXPECT_EQ(all.entries.size(), 30u);
}

}  // namespace
