/*
 * Tests the directory search from the bare name match up to the search block that callers hold.
 * Name matching is checked as a pure function; the other tests fill a temporary folder with files,
 * links, a FIFO and a socket and search it through System::find_first and find_next, or through
 * DirSearch directly where the number of stat calls matters. The searches keep a directory open
 * between calls, so the tests also count open searches and process descriptors. The last fixture
 * fixes the time zone, because the packed dates are compared with exact values.
 */
#include "system/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "system/dir_search.h"
#include "system/system.h"
#include "system/temp_dir_test.h"

namespace {

using Names = std::set<std::string>;

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opened for
// the count itself. The extra entries are the same on each call, so compare two results; one alone
// is not the number of open files.
int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

TEST(NameMatches, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // "read.*" against "readme" fails twice: '.' does not match 'm', and the second try with plain
  // "read" leaves "me" over. "@" and "`", like "_" and 0x7f, differ by just the bit 0x20 that
  // separates upper from lower case, so a fold that ignored that bit for non-letters would wrongly
  // match them. The row of a's forces repeated retries of the last '*'.
  const Case cases[] = {
      {"*.zip", "A.ZIP", true},
      {"*.ZIP", "a.zip", true},
      {"a.zip", "A.Zip", true},
      {"*", "", true},
      {"*", ".x", true},
      {"*.*", "readme", true},
      {"*.*", "x.tar.gz", true},
      {"readme.*", "readme", true},
      {"readme.*", "readme.1", true},
      {"read.*", "readme", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a.c", true},    // '?' takes a dot as any other byte
      {"foo**", "foo", true},  // stars at the end match the empty rest
      {"foo**", "foobar", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcb", false},
      {"*ab", "aab", true},
      {"a*a*a*b", "aaaaaaaaaaaa", false},
      {"x*z", "x.tar.gz", true},
      {"*.", "readme", false},
      {"[ab]", "a", false},
      {"[ab]", "[AB]", true},
      {"\xe4.txt", "\xc4.txt", false},
      {"@", "`", false},
      {"_", "\x7f", false},
      {"?.*", "a", true},
      {"a.*", "b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_matches(c.pattern, c.name), c.match)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

// The folder holds many kinds of entry under names ending in .zip, so that "*.zip" matches them by
// name and only their type can keep them out of a result.
class SearchTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* name : {"A.ZIP", "b.zip", "readme", "notes.txt", "ab.c", "x.tar.gz", "c:x.zip",
                             ".hidden", ".hidden.zip"}) {
      write_file(name, "data");
    }
    // Modes 0444 and 0000 show that a file is found whatever its permissions, since a search never
    // opens the file itself.
    write_file("ro.txt", "r", 0444);
    write_file("secret.txt", "s", 0000);
    ASSERT_EQ(::mkdir(path("sub.zip").c_str(), 0755), 0);
    write_file("sub.zip/inner.txt", "i");
    ASSERT_EQ(::mkfifo(path("pipe.zip").c_str(), 0644), 0);
    // The link targets are relative, so they resolve inside the temporary folder: one to a file,
    // one to nothing, one to a directory.
    ASSERT_EQ(::symlink("A.ZIP", path("link.zip").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dead.zip").c_str()), 0);
    ASSERT_EQ(::symlink("sub.zip", path("dirlink.zip").c_str()), 0);
    make_socket("sock.zip");
  }

  // bind() creates the entry in the folder, and closing the descriptor does not remove it, so the
  // socket stays there to be searched.
  void make_socket(const std::string& name) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path(name);
    // Strictly less, so that at least one zero byte of the cleared address remains to end the
    // path.
    ASSERT_LT(p.size(), sizeof addr.sun_path);
    p.copy(addr.sun_path, p.size());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
  }

  // Every name a search finds. One search block serves every search, as in the program, so
  // each search closes the one before it.
  Names find_all(System& sys, const std::string& pattern, int attrib = 0) {
    Names names;
    // A failed start must also have closed the search left in the block by the previous call,
    // hence the count of 0.
    if (sys.find_first(pattern.c_str(), &blk_, attrib) != 0) {
      EXPECT_EQ(blk_.ff_reserved, 0);
      EXPECT_EQ(sys.open_searches(), 0);
      return names;
    }
    // find_first has already filled the block with a match, so the name is taken before find_next
    // is asked.
    do {
      EXPECT_NE(blk_.ff_reserved, 0);
      EXPECT_EQ(sys.open_searches(), 1);
      // A set would silently swallow a repeated name; the result of insert reveals it.
      EXPECT_TRUE(names.insert(blk_.ff_name).second) << "found twice: " << blk_.ff_name;
    } while (sys.find_next(&blk_) == 0);
    return names;
  }

  // Kept across calls of find_all: its ff_reserved still names the previous search, which the next
  // find_first has to close.
  ffblk blk_;
};

TEST_F(SearchTest, PatternsFindTheRegularVisibleFilesThatMatch) {
  // Leaves out the two hidden names, the directory and the link to it, the FIFO, the socket and
  // the dead link. link.zip stays, as it leads to a regular file.
  const Names all = {"A.ZIP",    "b.zip",   "readme", "notes.txt",  "ab.c",
                     "x.tar.gz", "c:x.zip", "ro.txt", "secret.txt", "link.zip"};
  struct Case {
    std::string pattern;  // appended to the directory with '/'
    int attrib;
    Names expected;
  };
  // The mask adds to the plain files and does not select: FA_DIREC gives the directories as well
  // as the files, and FA_HIDDEN gives .hidden.zip beside the visible ones.
  const std::vector<Case> cases = {
      {"*.zip", 0, {"A.ZIP", "b.zip", "c:x.zip", "link.zip"}},
      {"*.ZIP", 0, {"A.ZIP", "b.zip", "c:x.zip", "link.zip"}},
      {"*.*", 0, all},
      {"*", 0, all},
      {"readme.*", 0, {"readme"}},
      {"a?.c", 0, {"ab.c"}},
      {"?.c", 0, {}},
      {"NOTES.TXT", 0, {"notes.txt"}},
      {"notes", 0, {}},
      {"*.t*", 0, {"notes.txt", "x.tar.gz", "ro.txt", "secret.txt"}},
      {"c:*", 0, {"c:x.zip"}},
      {".hidden", 0, {}},
      {"pipe.zip", 0, {}},
      {"sub.zip", 0, {}},
      {"sub.zip/*.*", 0, {"inner.txt"}},
      {"dirlink.zip/inner.TXT", 0, {"inner.txt"}},
      {"*.zip", FA_HIDDEN, {"A.ZIP", "b.zip", "c:x.zip", "link.zip", ".hidden.zip"}},
      {"*.zip", FA_DIREC, {"A.ZIP", "b.zip", "c:x.zip", "link.zip", "sub.zip", "dirlink.zip"}},
  };
  System sys;
  for (const Case& c : cases) {
    EXPECT_EQ(find_all(sys, dir_ + "/" + c.pattern, c.attrib), c.expected)
        << "pattern " << c.pattern << " mask " << c.attrib;
  }
}

// A plain file is offered on its directory entry alone; only links and entries of unknown type
// are stat'd, unless size, time and attributes are asked for. Whatever the entry types say, a
// link to a directory or to nothing, a FIFO and a socket are never offered as files.
TEST_F(SearchTest, StatOnlyWhatTheEntryTypeCannotTell) {
  const Names zips = {"A.ZIP", "b.zip", "c:x.zip", "link.zip"};
  const Names zips_and_dirs = {"A.ZIP", "b.zip", "c:x.zip", "link.zip", "sub.zip", "dirlink.zip"};
  struct Case {
    const char* pattern;
    int attrib;
    FindFields fields;
    bool types_unknown;
    Names expected;
    // Stat calls over the whole search, including those for entries that are then rejected, such
    // as dead.zip.
    long stats;
  };
  // With types unknown, "*.zip" costs 9 and not 10: .hidden.zip is dropped by its name before any
  // stat. Likewise "*.txt" costs 3, because names that do not match are never stat'd.
  const std::vector<Case> cases = {
      {"*.txt", 0, FindFields::name, false, {"notes.txt", "ro.txt", "secret.txt"}, 0},
      // link.zip, dead.zip and dirlink.zip
      {"*.zip", 0, FindFields::name, false, zips, 3},
      {"*.zip", FA_DIREC, FindFields::name, false, zips_and_dirs, 3},
      // ... and the three plain files, for their size and time
      {"*.zip", 0, FindFields::all, false, zips, 6},
      {"*.txt", 0, FindFields::all, false, {"notes.txt", "ro.txt", "secret.txt"}, 3},
      // Every visible entry that matches: the files, sub.zip, pipe.zip, sock.zip and the links.
      {"*.zip", 0, FindFields::name, true, zips, 9},
      {"*.zip", FA_DIREC, FindFields::name, true, zips_and_dirs, 9},
      {"*.txt", 0, FindFields::name, true, {"notes.txt", "ro.txt", "secret.txt"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.types_unknown ? ", types unknown" : "") +
                 (c.fields == FindFields::all ? ", all fields" : "") + ", mask " +
                 std::to_string(c.attrib));
    SearchPattern parts;
    ASSERT_TRUE(split_pattern((dir_ + "/" + c.pattern).c_str(), parts));
    std::unique_ptr<DirSearch> search = DirSearch::open(parts, c.attrib, c.fields);
    ASSERT_NE(search, nullptr);
    // Has to come before the first next(), so that the whole run treats its entries as being of
    // unknown type.
    if (c.types_unknown) search->forget_entry_types();
    Names names;
    ffblk blk;
    while (search->next(blk)) {
      names.insert(blk.ff_name);
      const bool is_dir =
          std::string(blk.ff_name) == "sub.zip" || std::string(blk.ff_name) == "dirlink.zip";
      // The directory bit must be right even when just names are asked for, and a link to a
      // directory carries it too.
      EXPECT_EQ((blk.ff_attrib & FA_DIREC) != 0, is_dir) << blk.ff_name;
    }
    EXPECT_EQ(names, c.expected);
    // Read after the loop, when the search has run to its end and the count is complete.
    EXPECT_EQ(search->stats(), c.stats);
  }
}

TEST_F(SearchTest, BackslashSeparatesAndNoDirectoryMeansTheCurrentOne) {
  System sys;
  std::string back = dir_;
  for (char& ch : back) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(find_all(sys, back + "\\sub.zip\\*.txt"), Names{"inner.txt"});
  EXPECT_EQ(find_all(sys, dir_ + "\\sub.zip/inner.txt"), Names{"inner.txt"});
  // From here on the patterns are relative. "*.zip" has no separator, so split_pattern gives "."
  // as the directory.
  enter();
  EXPECT_EQ(find_all(sys, "*.zip"), (Names{"A.ZIP", "b.zip", "c:x.zip", "link.zip"}));
  EXPECT_EQ(find_all(sys, "sub.zip\\INNER.txt"), Names{"inner.txt"});
  // A drive prefix is part of the name: it finds the file named so, not a drive.
  EXPECT_EQ(find_all(sys, "c:*.zip"), Names{"c:x.zip"});
}

TEST_F(SearchTest, FailuresGiveMinusOneAndLeaveNothingOpen) {
  // The first seven are refused by split_pattern, for want of a final component or for a wildcard
  // in the directory part. The next two name a directory that is missing or is a file, and the
  // last reads a real directory without finding a match.
  const char* patterns[] = {"",
                            "/",
                            "\\",
                            "/sub.zip/",
                            "/sub.zip\\",
                            "/s*/inner.txt",
                            "/sub.?ip/*.txt",
                            "/missing/*.*",
                            "/A.ZIP/*.*",
                            "/nothing*"};
  System sys;
  int before = open_descriptors();
  for (const char* p : patterns) {
    // The empty pattern is passed as it is; joined to dir_ it would become the path of the folder
    // itself, which has a final component.
    std::string pattern = *p ? dir_ + p : std::string();
    ffblk blk;
    EXPECT_EQ(sys.find_first(pattern.c_str(), &blk, 0), -1) << pattern;
    EXPECT_EQ(blk.ff_reserved, 0) << pattern;
    EXPECT_EQ(sys.open_searches(), 0) << pattern;
    EXPECT_EQ(sys.find_next(&blk), -1) << pattern;
  }
  // Catches a directory left open on a failing path even when open_searches() reports none.
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SearchTest, ASecondFindFirstClosesTheEarlierSearch) {
  System sys;
  int before = open_descriptors();
  ffblk blk;
  ASSERT_EQ(sys.find_first((dir_ + "/*.*").c_str(), &blk, 0), 0);
  EXPECT_EQ(sys.open_searches(), 1);

  // Not run out yet: the new search replaces it.
  ASSERT_EQ(sys.find_first((dir_ + "/a?.c").c_str(), &blk, 0), 0);
  EXPECT_STREQ(blk.ff_name, "ab.c");
  EXPECT_EQ(sys.open_searches(), 1);

  // Run out: it stays open until the next find_first.
  EXPECT_EQ(sys.find_next(&blk), -1);
  // Asking again past the end must keep failing and must not disturb the open search.
  EXPECT_EQ(sys.find_next(&blk), -1);
  EXPECT_EQ(sys.open_searches(), 1);
  // The finished search still holds its one directory descriptor.
  EXPECT_EQ(open_descriptors(), before + 1);

  ffblk other;
  ASSERT_EQ(sys.find_first((dir_ + "/*.zip").c_str(), &other, 0), 0);
  EXPECT_EQ(sys.open_searches(), 2);
  // Two blocks can search side by side, each with a handle of its own.
  EXPECT_NE(other.ff_reserved, blk.ff_reserved);

  // A failing find_first still closes the search the block held.
  EXPECT_EQ(sys.find_first((dir_ + "/none").c_str(), &blk, 0), -1);
  EXPECT_EQ(sys.open_searches(), 1);
  // Closing the search of blk must leave the one held by other able to go on.
  EXPECT_EQ(sys.find_next(&other), 0);

  // A copy of a block whose search was closed reaches nothing.
  ffblk stale = other;
  ASSERT_EQ(sys.find_first((dir_ + "/*.*").c_str(), &other, 0), 0);
  // The new search is open at this point, so the old handle must not have been given out again, or
  // the copy would step through a search that is not its own.
  EXPECT_EQ(sys.find_next(&stale), -1);
  EXPECT_EQ(sys.open_searches(), 1);

  sys.shutdown();
  EXPECT_EQ(sys.open_searches(), 0);
  EXPECT_EQ(open_descriptors(), before);
}

// ff_ftime and ff_fdate hold broken-down calendar time, which depends on the zone; UTC makes the
// expected values the same on any machine.
class SearchFieldsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* tz = std::getenv("TZ");
    // Remembered apart from the text, because an empty TZ and an unset one are different states to
    // restore.
    had_tz_ = tz != nullptr;
    // Copied at once, since the setenv below may invalidate the pointer getenv returned.
    if (had_tz_) old_tz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    TempDirTest::TearDown();
  }

  void set_mtime(const std::string& name, std::time_t when) {
    // Access time first, then modification time, both on a whole second.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(SearchFieldsTest, SizeAttributesAndPackedTime) {
  struct Case {
    const char* name;
    mode_t mode;
    std::size_t size;
    std::time_t mtime;
    unsigned long attrib;
    unsigned short ftime;
    unsigned short fdate;
  };
  // In summer.dat, 31 seconds are stored as 31 / 2 = 15 and the year as 2021 - 1980 = 41. old.dat
  // is from 1970 and is held to the first date; future.dat is from 2200 and is held to the last.
  // last.dat is 23:59:59 on the final day, stored as 29 two-second steps. Modes 0444 and 0400 have
  // no write bit and give FA_RDONLY; 0200 has one and does not.
  const Case cases[] = {
      // 2021-06-15 13:45:31: seconds are kept in two-second steps.
      {"summer.dat", 0644, 1234, 1623764731, 0, (13 << 11) | (45 << 5) | 15,
       (41 << 9) | (6 << 5) | 15},
      {"first.dat", 0444, 0, 315532800, FA_RDONLY, 0, (0 << 9) | (1 << 5) | 1},
      {"old.dat", 0600, 7, 86400, 0, 0, (0 << 9) | (1 << 5) | 1},
      {"last.dat", 0400, 1, 4354819199, FA_RDONLY, (23 << 11) | (59 << 5) | 29,
       (127 << 9) | (12 << 5) | 31},
      {"future.dat", 0200, 2, 7258118400, 0, (23 << 11) | (59 << 5) | 29,
       (127 << 9) | (12 << 5) | 31},
  };
  for (const Case& c : cases) {
    write_file(c.name, std::string(c.size, 'x'), c.mode);
    // Set after the write, which would otherwise stamp the file with the present time.
    set_mtime(c.name, c.mtime);
  }
  System sys;
  for (const Case& c : cases) {
    ffblk blk;
    // FindFields::all is needed here: a search for names alone leaves size, time and date at 0.
    ASSERT_EQ(sys.find_first((dir_ + "/" + c.name).c_str(), &blk, 0, FindFields::all), 0) << c.name;
    EXPECT_STREQ(blk.ff_name, c.name);
    EXPECT_EQ(blk.ff_fsize, static_cast<long>(c.size)) << c.name;
    EXPECT_EQ(blk.ff_attrib, c.attrib) << c.name;
    EXPECT_EQ(blk.ff_ftime, c.ftime) << c.name;
    EXPECT_EQ(blk.ff_fdate, c.fdate) << c.name;
  }
}

TEST_F(SearchFieldsTest, LongestNameFitsTheBlock) {
  // 255 bytes, the longest name common Linux file systems take, plus the ending zero fill the 256
  // bytes of ff_name exactly. The last four, from 251, become the extension.
  std::string name(255, 'n');
  name.replace(251, 4, ".txt");
  write_file(name, "");
  System sys;
  ffblk blk;
  ASSERT_EQ(sys.find_first((dir_ + "/*.TXT").c_str(), &blk, 0), 0);
  EXPECT_EQ(std::string(blk.ff_name), name);
}

}  // namespace
