/*
 * Checks split_path and merge_path separately, then as inverses of each other. Two tables give a
 * path with the parts it should split into, and the rows marked as round-tripping are also merged
 * back and compared with the original text. Helpers wrap the raw character buffers in strings, so
 * a test compares whole sets of parts at once. Separate tests cover the read limit, writes outside
 * the component buffers and the longest path that can be merged. A seeded generator then runs
 * random paths through split and merge.
 */
#include "korveld/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Parts {
  std::string drive, dir, file, ext;
  bool operator==(const Parts&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so failed comparisons and the PrintToString
// traces show the four parts instead of raw bytes.
void PrintTo(const Parts& p, std::ostream* os) {
  *os << "{" << p.drive << " | " << p.dir << " | " << p.file << " | " << p.ext << "}";
}

// Fills a buffer with junk so that a component left unwritten shows up in the result.
template <std::size_t N>
void junk(char (&buf)[N]) {
  // The terminator in the last byte keeps an unwritten buffer readable as a string: an untouched
  // drive buffer of 3 bytes reads as "##", which matches no expected part.
  std::memset(buf, '#', N - 1);
  buf[N - 1] = '\0';
}

Parts split(const std::string& path) {
  // The buffers have exactly the widths split_path assumes for its output; it takes no sizes, so
  // smaller ones would be overrun.
  char drive[MAXDRIVE], dir[MAXDIR], file[MAXFILE], ext[MAXEXT];
  junk(drive), junk(dir), junk(file), junk(ext);
  split_path(path.c_str(), drive, dir, file, ext);
  return {drive, dir, file, ext};
}

// Returns the merged path, or "<refused>" when merge_path declines.
std::string merge(const Parts& p) {
  // The marker doubles as the result of a refusal: merge_path leaves path unchanged when it
  // returns false, so the marker is what gets returned.
  char path[MAXPATH] = "<refused>";
  if (!merge_path(path, p.drive.c_str(), p.dir.c_str(), p.file.c_str(), p.ext.c_str())) {
    EXPECT_STREQ(path, "<refused>") << "a refused merge must leave the path alone";
  }
  return path;
}

std::string rep(std::size_t n, char c) {
  return std::string(n, c);
}

struct SplitCase {
  std::string path;
  Parts want;
  bool round_trips;  // false where a trailing . or .. moves into the directory, or text is lost
};

// Three dots split at the last one: the extension is "." and the ".." before it moves to the
// directory. Merging would then insert a backslash and give "..\.", hence false in the last
// column.
const std::vector<SplitCase> kSplitTable = {
    {"c:\\up\\*.zip", {"c:", "\\up\\", "*", ".zip"}, true},
    {"*.zip", {"", "", "*", ".zip"}, true},
    {"c:*.zip", {"c:", "", "*", ".zip"}, true},
    {"c:\\", {"c:", "\\", "", ""}, true},
    {"c:", {"c:", "", "", ""}, true},
    {"c:/x/y.z", {"c:", "/x/", "y", ".z"}, true},
    {"a/b\\c.d/e", {"", "a/b\\c.d/", "e", ""}, true},
    {"dir\\", {"", "dir\\", "", ""}, true},
    {"..\\x", {"", "..\\", "x", ""}, true},
    {"name.", {"", "", "name", "."}, true},
    {".profile", {"", "", "", ".profile"}, true},
    {"A.B.C", {"", "", "A.B", ".C"}, true},
    {"x..", {"", "", "x.", "."}, true},
    {".", {"", ".", "", ""}, false},
    {"..", {"", "..", "", ""}, false},
    {"x\\.", {"", "x\\.", "", ""}, false},
    {"c:.", {"c:", ".", "", ""}, false},
    {"...", {"", "..", "", "."}, false},
    {"..x", {"", ".", "", ".x"}, false},
    {"\\.x", {"", "\\", "", ".x"}, true},
    {"ab:c", {"", "", "ab:c", ""}, true},
    {":x", {"", "", ":x", ""}, true},
    {":.", {"", "", ":", "."}, true},
    {"1:x", {"1:", "", "x", ""}, true},
    {"x?y*.t?t", {"", "", "x?y*", ".t?t"}, true},
    {"c:\\w*\\f.z", {"c:", "\\w*\\", "f", ".z"}, true},
    {"", {"", "", "", ""}, true},
};

// Two limits apply in turn. In the third row, 258 a's and ".bcd" make 262 characters; reading
// stops at 260, which leaves ".b", and the name is then cut to the 255 that fit beside its
// terminator.
const std::vector<SplitCase> kLengthTable = {
    {rep(300, 'a'), {"", "", rep(255, 'a'), ""}, false},
    {"x." + rep(300, 'e'), {"", "", "x", "." + rep(254, 'e')}, false},
    {rep(258, 'a') + ".bcd", {"", "", rep(255, 'a'), ".b"}, false},
    // 259 characters: the 256-character directory loses its backslash, which merging puts back.
    {"\\" + rep(254, 'd') + "\\x.y", {"", "\\" + rep(254, 'd'), "x", ".y"}, true},
    // A trailing .. or a . before an extension that pushes the directory past its width.
    {rep(255, 'd') + "\\..", {"", rep(255, 'd'), "", ""}, false},
    {rep(254, 'd') + "\\...", {"", rep(254, 'd') + "\\", "", "."}, false},
    {rep(253, 'd') + "\\..x", {"", rep(253, 'd') + "\\.", "", ".x"}, false},
};

TEST(SplitPath, Table) {
  for (const auto* table : {&kSplitTable, &kLengthTable}) {
    for (const auto& c : *table) {
      SCOPED_TRACE("path \"" + c.path + "\"");
      EXPECT_EQ(split(c.path), c.want);
    }
  }
}

TEST(SplitPath, ReadsNoMoreThan260Characters) {
  // An input with no terminator inside its 260 bytes; the sanitizer build flags any read past it.
  const std::string text = rep(257, 'a') + ".bc";
  // The heap block is exactly 260 bytes, so reading index 260 already leaves the allocation. The
  // text is 257 a's plus ".bc", which fills it without a terminator.
  auto exact = std::make_unique<char[]>(MAXPATH);
  std::memcpy(exact.get(), text.data(), MAXPATH);
  char drive[MAXDRIVE], dir[MAXDIR], file[MAXFILE], ext[MAXEXT];
  split_path(exact.get(), drive, dir, file, ext);
  EXPECT_EQ((Parts{drive, dir, file, ext}), (Parts{"", "", rep(255, 'a'), ".bc"}));
}

TEST(SplitPath, StaysInsideComponentBuffers) {
  constexpr std::size_t kGuard = 64;
  // No input contains this byte (the letter Z), so a path character or terminator that strays into
  // a guard zone changes it visibly.
  constexpr char kFill = '\x5a';
  std::vector<std::string> inputs = {rep(400, '\\'),
                                     rep(400, '.'),
                                     rep(400, ':'),
                                     "c:" + rep(400, '/'),
                                     "c:\\" + rep(300, 'a') + "." + rep(300, 'b'),
                                     rep(200, 'd') + "\\" + rep(200, 'f') + ".e"};
  for (const auto& c : kLengthTable) inputs.push_back(c.path);

  for (const auto& in : inputs) {
    SCOPED_TRACE("path of " + std::to_string(in.size()) + " characters starting \"" +
                 in.substr(0, 8) + "\"");
    const int widths[] = {MAXDRIVE, MAXDIR, MAXFILE, MAXEXT};
    std::vector<std::vector<char>> arenas;
    // Each arena is guard, buffer, guard. For the drive that is 64 + 3 + 64 bytes, with the buffer
    // at offsets 64 to 66.
    for (int w : widths) arenas.emplace_back(kGuard + w + kGuard, kFill);
    char* bufs[4];
    for (int i = 0; i < 4; ++i) bufs[i] = arenas[i].data() + kGuard;

    split_path(in.c_str(), bufs[0], bufs[1], bufs[2], bufs[3]);

    for (int i = 0; i < 4; ++i) {
      const auto& a = arenas[i];
      for (std::size_t k = 0; k < kGuard; ++k) {
        ASSERT_EQ(a[k], kFill) << "component " << i << " written before its buffer";
        ASSERT_EQ(a[kGuard + widths[i] + k], kFill) << "component " << i << " written past its end";
      }
      // strnlen returns the width itself when it finds no terminator, so a strict less-than proves
      // there is one inside the buffer.
      EXPECT_LT(strnlen(bufs[i], widths[i]), static_cast<std::size_t>(widths[i]))
          << "component " << i << " not terminated inside its buffer";
    }
  }
}

TEST(MergePath, Table) {
  struct Case {
    Parts in;
    std::string want;
  };
  // Only the first drive character counts, and the colon is supplied: "xy" with directory "z"
  // gives "x:z\".
  const Case cases[] = {
      {{"c:", "\\up\\", "*", ".zip"}, "c:\\up\\*.zip"},
      {{"c:", "dir", "n", "e"}, "c:dir\\n.e"},
      {{"c", "", "n", ""}, "c:n"},
      {{"xy", "z", "", ""}, "x:z\\"},
      {{"", "d/", "", ".e"}, "d/.e"},
      {{"", ".", "", ""}, ".\\"},
      {{"", ".", "", ".x"}, ".\\.x"},
      {{"", "", "", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(merge(c.in), c.want);
  }
}

TEST(MergePath, RefusesResultsOver259Characters) {
  struct Case {
    Parts in;
    std::string want;  // "<refused>" when the result would not fit
  };
  const std::string d254 = rep(254, 'd');
  // The accepted rows are exactly 259 characters long, for example 2 + 254 + 1 + 2 with drive and
  // inserted backslash; one more character makes 260 and is refused.
  const Case cases[] = {
      {{"", d254 + "\\", "abcd", ""}, d254 + "\\abcd"},
      {{"", d254 + "\\", "abcde", ""}, "<refused>"},
      // The inserted backslash counts.
      {{"c:", d254, "ab", ""}, "c:" + d254 + "\\ab"},
      {{"c:", d254, "abc", ""}, "<refused>"},
      // So does the inserted dot.
      {{"", "", rep(255, 'f'), "abc"}, rep(255, 'f') + ".abc"},
      {{"", "", rep(255, 'f'), "abcd"}, "<refused>"},
      {{"c:", "", rep(257, 'f'), ""}, "c:" + rep(257, 'f')},
      {{"c:", "", rep(258, 'f'), ""}, "<refused>"},
      {{"c:", rep(255, 'd'), rep(255, 'f'), rep(255, 'e')}, "<refused>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(merge(c.in), c.want);
  }
}

TEST(RoundTrip, TableRows) {
  for (const auto* table : {&kSplitTable, &kLengthTable}) {
    for (const auto& c : *table) {
      if (!c.round_trips) continue;
      EXPECT_EQ(merge(split(c.path)), c.path);
    }
  }
}

TEST(RoundTrip, GeneratedPaths) {
  // The fixed seed repeats the same paths on every run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  auto pick = [&](std::string_view from) { return from[rng() % from.size()]; };
  auto upto = [&](std::size_t n) { return static_cast<std::size_t>(rng() % (n + 1)); };
  const std::string_view plain = "aZ9 _-*?:";  // no separator, no dot
  const std::string_view seg = "aZ9 _-*?:.";
  const char* drives[] = {"", "c:", "Z:", "1:"};

  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string dir;
    if (rng() % 2) dir += pick("\\/");
    const std::size_t dir_len = upto(rng() % 4 == 0 ? 255 : 40);
    while (dir.size() < dir_len) {
      std::string s;
      for (std::size_t n = upto(12); n > 0; --n) s += pick(seg);
      // Every segment ends in a separator, because merge_path would add a backslash to a directory
      // without one and the text would differ.
      dir += s + pick("\\/");
    }
    // The last segment can overshoot the chosen length by up to 12 characters, and split_path
    // would cut a directory longer than 255.
    if (dir.size() > 255) continue;
    std::string name;
    for (std::size_t n = upto(rng() % 4 == 0 ? 255 : 20); n > 0; --n) name += pick(plain);
    std::string ext;
    if (rng() % 3) {
      ext = ".";
      for (std::size_t n = upto(rng() % 4 == 0 ? 254 : 8); n > 0; --n) ext += pick(plain);
    }
    // A final component of . or .., or one whose name part is . or .., goes into the directory.
    const std::string last = name + ext;
    if (last == "." || last == "..") continue;
    const std::string path = drives[rng() % 4] + dir + last;
    if (path.size() > 259) continue;

    ++checked;
    // Only the joined text is compared, since the generated pieces need not equal the split ones:
    // without a drive, the name "a:x" splits into drive "a:" and file "x".
    ASSERT_EQ(merge(split(path)), path);
  }
  // Guards against the skips above leaving too few paths for the test to mean anything.
  EXPECT_GT(checked, 1000);
}

}  // namespace
