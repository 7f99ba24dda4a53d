// The history file of the name prompt on the real file system: what it reads, what it appends,
// where it is, how it fails, and two runs writing it at once.

#include "system/history_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include "system/at_once_test.h"
#include "system/file_size_limit_test.h"
#endif

#include "system/history_text.h"
#include "system/scoped_variable_test.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string lines(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

Names numbered(const std::string& stem, int from, int to) {
  Names names;
  for (int i = from; i < to; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

class History : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    root = fs::temp_directory_path() / (std::string("korveld-history-") + test->name());
    fs::remove_all(root);
    fs::create_directories(root);
    file = root / "state" / "korveld" / "history";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  HistoryFile history() const { return HistoryFile(file.string()); }

  Names read_names(bool expect_ok = true) const {
    Names names;
    std::string why;
    EXPECT_EQ(history().read(names, &why), expect_ok) << why;
    return names;
  }

  fs::path root, file;
};

TEST_F(History, NamesComeBackOldestFirstNeverTwoAlikeInARow) {
  EXPECT_TRUE(read_names().empty()) << "a file not there yet holds no names";
  EXPECT_FALSE(fs::exists(file)) << "reading makes nothing";
  HistoryFile kept = history();
  for (const char* name : {"a.zip", "b.zip", "b.zip", "a.zip", "sub\\c d.txt"}) {
    std::string why;
    EXPECT_TRUE(kept.append(name, &why)) << why;
  }
  EXPECT_EQ(read_text(file), "a.zip\nb.zip\na.zip\nsub\\c d.txt\n");
  EXPECT_EQ(read_names(), (Names{"a.zip", "b.zip", "a.zip", "sub\\c d.txt"}));
  // Nothing that cannot be one line is written.
  EXPECT_TRUE(kept.append(""));
  EXPECT_TRUE(kept.append("two\nlines"));
  EXPECT_TRUE(kept.append("cr\rin it"));
  EXPECT_EQ(read_names().size(), 4u);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(file.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
}

// A file as other programs or a cut-off write may have left it, what it reads as, and what
// appending "x" makes of it.
TEST_F(History, FilesAsTheyMayBeFound) {
  struct Case {
    const char* text;
    Names names;
    const char* after_x;
  };
  const Case cases[] = {
      {"", {}, "x\n"},
      {"a\nb\n", {"a", "b"}, "a\nb\nx\n"},
      {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\nx\n"},  // written on Windows by hand
      {"a\nb", {"a", "b"}, "a\nb\nx\n"},            // no LF after the last name
      {"a\n\n\nb\n", {"a", "b"}, "a\n\n\nb\nx\n"},  // empty lines are no names
      {"a\nx\n", {"a", "x"}, "a\nx\n"},             // x is the last name already
      {"x", {"x"}, "x"},
      {"a\nx\r\n", {"a", "x"}, "a\nx\r\n"},
      {"ax\n", {"ax"}, "ax\nx\n"},  // ends with x, but another name
      {"x\n\n", {"x"}, "x\n\nx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::create_directories(file.parent_path());
    write_text(file, c.text);
    EXPECT_EQ(read_names(), c.names);
    EXPECT_EQ(read_text(file), c.text) << "reading a short file leaves it as it is";
    EXPECT_TRUE(history().append("x"));
    EXPECT_EQ(read_text(file), c.after_x);
  }
}

TEST_F(History, TheFileIsCutToItsLast500Names) {
  fs::create_directories(file.parent_path());
  const Names all = numbered("name", 0, 600);
  write_text(file, lines(all));
  const Names last(all.end() - 500, all.end());
  EXPECT_EQ(read_names(), last);
  EXPECT_EQ(read_text(file), lines(last));
  // Exactly 500 are left as they are.
  EXPECT_EQ(read_names(), last);
  EXPECT_EQ(read_text(file), lines(last));
  // Only the last MiB of a file grown by hand is read; the line it starts inside is left out.
  const std::string big = std::string(kHistoryReadBound, 'y') + "\nlast1\nlast2\n";
  write_text(file, big);
  EXPECT_EQ(read_names(), (Names{"last1", "last2"}));
  EXPECT_EQ(read_text(file), "last1\nlast2\n");
}

TEST_F(History, AFileThatCannotBeUsedIsReportedAndLeftAsItIs) {
  // The history file is a folder: the reason, whoever runs the test.
  fs::create_directories(file);
  Names names{"kept"};
  std::string why;
  EXPECT_FALSE(history().read(names, &why));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(why.empty());
  why.clear();
  EXPECT_FALSE(history().append("a", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(fs::is_empty(file));
  // A folder on its way is a file.
  fs::remove(file);
  write_text(file.parent_path() / "sub", "a file");
  HistoryFile under_file((file.parent_path() / "sub" / "history").string());
  why.clear();
  EXPECT_FALSE(under_file.append("a", &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(History, WhereTheFileIs) {
  const std::string own = (root / "own").string();
#ifdef _WIN32
  const ScopedVariable unset("KORVELD_HISTORY", std::nullopt);
  const ScopedVariable local("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(HistoryFile::default_name(), "C:\\Users\\u\\AppData\\Local\\korveld\\history");
  for (const char* off : {"", "NUL", "nul"}) {
    const ScopedVariable chosen("KORVELD_HISTORY", off);
    EXPECT_EQ(HistoryFile::default_name(), "") << off;
  }
  {
    const ScopedVariable chosen("KORVELD_HISTORY", own);
    EXPECT_EQ(HistoryFile::default_name(), own);
  }
  const ScopedVariable none("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(HistoryFile::default_name(), "");
#else
  struct Case {
    std::optional<std::string> korveld_history, xdg_state_home, home;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/h", "/h/.local/state/korveld/history"},
      {std::nullopt, "", "/h", "/h/.local/state/korveld/history"},
      {std::nullopt, "relative", "/h", "/h/.local/state/korveld/history"},
      {std::nullopt, "/s", "/h", "/s/korveld/history"},
      {own, "/s", "/h", own},
      {"", "/s", "/h", ""},  // turned off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedVariable chosen("KORVELD_HISTORY", c.korveld_history);
    const ScopedVariable state("XDG_STATE_HOME", c.xdg_state_home);
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(HistoryFile::default_name(), c.name);
  }
#endif
}

#ifndef _WIN32

TEST_F(History, AFifoIsNotWaitedOn) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  Names names;
  std::string why;
  EXPECT_FALSE(history().read(names, &why));
  EXPECT_EQ(why, "not a regular file");
  EXPECT_FALSE(history().append("a", &why));
}

TEST_F(History, AFullDiskLeavesNoPartOfALine) {
  fs::create_directories(file.parent_path());
  write_text(file, "first\n");
  std::string why;
  {
    // "first\n1234\n" is 11 bytes: no byte of the next line fits.
    const FileSizeLimit limit(11);
    ASSERT_TRUE(limit.ok());
    EXPECT_TRUE(history().append("1234", &why)) << why;
    EXPECT_FALSE(history().append("second", &why));
  }
  EXPECT_EQ(why, std::strerror(EFBIG));
  EXPECT_EQ(read_text(file), "first\n1234\n");
  {
    // A line that fits in part is cut off again.
    const FileSizeLimit limit(14);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(history().append("second", &why));
  }
  EXPECT_EQ(why, std::strerror(EFBIG));
  EXPECT_EQ(read_text(file), "first\n1234\n");
}

// Two runs at once, each reading the file (which cuts it whenever the other has taken it past
// 500 names) and appending its own names: the file holds the last 500 names appended, so each
// run's names in it are the last ones it appended, in order, and none is lost or torn.
TEST_F(History, TwoRunsAtOnceLoseNothing) {
  fs::create_directories(file.parent_path());
  write_text(file, lines(numbered("seed", 0, 480)));
  constexpr int kEach = 300;
  const std::vector<int> statuses = at_once(2, [&](int run) {
    HistoryFile mine(file.string());
    int failed = 0;
    for (const std::string& name : numbered(run == 0 ? "a" : "b", 0, kEach)) {
      Names names;
      failed += !mine.read(names) + !mine.append(name);
    }
    return failed == 0 ? 0 : 1;
  });
  EXPECT_EQ(statuses, std::vector<int>(2, 0));
  const Names names = read_names();
  ASSERT_EQ(names.size(), 500u);
  Names from[2];
  for (const std::string& name : names) {
    ASSERT_TRUE(name[0] == 'a' || name[0] == 'b') << name;
    from[name[0] - 'a'].push_back(name);
  }
  EXPECT_EQ(from[0].size() + from[1].size(), 500u);
  for (int run = 0; run < 2; ++run) {
    const int kept = static_cast<int>(from[run].size());
    EXPECT_EQ(from[run], numbered(run == 0 ? "a" : "b", kEach - kept, kEach));
  }
}

#endif

}  // namespace
