#include "korveld/korveld.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/counting_display_test.h"
#include "console/line_editor.h"
#include "console/memory_display.h"
#include "console/terminal_display.h"
#include "system/at_once_test.h"
#include "system/file_size_limit_test.h"
#include "system/list_file.h"
#include "system/scoped_variable_test.h"

namespace fs = std::filesystem;

namespace {

// A screen with a keyboard: each typed line goes through the terminal's own line editor, which
// echoes it at the cursor and leaves the cursor at the start of the next row on Enter. Before
// each line it keeps a copy of the screen, so a test can look at every prompt.
class KeyboardDisplay : public CountingDisplay {
 public:
  struct Snapshot {
    std::vector<std::string> rows;  // trimmed
    int x, y;                       // 1-based cursor
  };

  bool is_terminal() const override { return true; }

  LineStatus read_line(std::string& line, const LineOptions& options) override {
    snapshots.push_back(snapshot());
    if (before_line) before_line(typed.size());
    if (typed.empty()) return LineStatus::end;
    const std::string keys = typed.front() + "\r";
    typed.pop_front();
    LineEditor editor(*this, locale_charset(), options);
    editor.feed(keys.data(), keys.size());
    for (int beeps = editor.take_beeps(); beeps > 0; --beeps) beep(3000, 100);
    line = editor.line();
    return editor.status();
  }

  Snapshot snapshot() const { return snapshot_of(*this); }

  static Snapshot snapshot_of(const MemoryDisplay& screen) {
    Snapshot s{{}, screen.cursor_col() + 1, screen.cursor_row() + 1};
    for (int row = 0; row < screen.rows(); ++row) s.rows.push_back(screen.row_trimmed(row));
    return s;
  }

  std::deque<std::string> typed;
  std::vector<Snapshot> snapshots;
  // Called before each line is read, with the count of lines still to be typed.
  std::function<void(size_t)> before_line;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The names of a folder in the order the directory delivers them, which is the order the
// search offers its matches in.
std::vector<std::string> directory_order(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

const char* const kUsage =
    "\r\nSYNTAX:\r\n\r\n"
    "KORVELD [<port><baud><type of transfer>][<default directory and/or file name>]\r\n"
    "        [     REQUIRED INFORMATION     ][        OPTIONAL INFORMATION        ]\r\n";

// One run of the program in this process: a scratch folder as the current directory, a stub
// transfer program first on PATH that records its arguments, and the screen in memory.
class Upload : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korveld-test-XXXXXX";
    root = mkdtemp(pattern);
    // The files the tests make are writable by their owner only, as a list must be.
    old_mask = umask(022);
    work = root / "work";
    fs::create_directories(work);
    fs::create_directories(root / "bin");
    stub("exit 0");
    old_cwd = fs::current_path();
    fs::current_path(work);
    // Only the test's own folder: an installed vemzo2.exe must never stand in for the stub.
    variable("PATH", (root / "bin").string());
    // The names typed are kept across runs only where a test says.
    variable("HOME", root.string());
    variable("XDG_STATE_HOME", std::nullopt);
    variable("KORVELD_HISTORY", "");
  }

  void TearDown() override {
    fs::current_path(old_cwd);
    variables.clear();
    umask(old_mask);
    fs::remove_all(root);
  }

  // Sets an environment variable (nullopt: unsets it) until the test ends.
  void variable(const char* name, std::optional<std::string> value) {
    variables.push_back(std::make_unique<ScopedVariable>(name, std::move(value)));
  }

  // The transfer program: records its arguments, then runs ending. A file-size limit a test set
  // for the list is lifted first.
  void stub(const std::string& ending, fs::perms mode = fs::perms::owner_all) {
    const fs::path program = root / "bin" / "vemzo2.exe";
    write_file(program,
               "#!/bin/sh\nulimit -f unlimited 2>/dev/null\nfor a in \"$@\"; do printf '%s\\n' "
               "\"$a\"; done > \"" +
                   (root / "transfer.args").string() + "\"\n" + ending + "\n");
    fs::permissions(program, mode);
  }

  void touch(const fs::path& file, const std::string& text = "") {
    fs::create_directories(file.parent_path());
    write_file(file, text);
  }

  // Runs korveld with these arguments (after the program name) and typed lines.
  int run(std::vector<std::string> args, std::vector<std::string> lines) {
    display.typed.assign(lines.begin(), lines.end());
    return run_on(display, -1, std::move(args));
  }

  // Runs korveld without a terminal, as from cron or a pipe: nobody sees the screen, and the
  // lines come from the descriptor in.
  int run_without_terminal(std::vector<std::string> args, int in) {
    MemoryDisplay screen;
    return run_on(screen, in, std::move(args));
  }

  int run_on(MemoryDisplay& screen, int in, std::vector<std::string> args) {
    const int out = open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is a pipe, read to its end meanwhile: a file would be held to the file-size
    // limit some tests set for the list.
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
    const int err = err_pipe[1];
    stderr_text.clear();
    std::thread reader([this, from = err_pipe[0]] {
      char block[4096];
      ssize_t n;
      while ((n = ::read(from, block, sizeof block)) > 0) {
        stderr_text.append(block, static_cast<size_t>(n));
      }
      ::close(from);
    });
    Console console(screen);
    console.console_init();
    System system(&screen, in, out, err);
    Korveld korveld(console, system);
    korveld.sleep = [this, &screen](std::chrono::milliseconds) {
      paused.push_back(KeyboardDisplay::snapshot_of(screen));
    };
    args.insert(args.begin(), "korveld");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int status = korveld.run(static_cast<int>(args.size()), argv.data());
    system.shutdown();
    close(out);
    close(err);
    reader.join();
    return status;
  }

  std::string list() const { return read_file(work / "upload.lst"); }
  std::string standard_output() const { return read_file(root / "stdout"); }
  std::string standard_error() const { return stderr_text; }
  bool transfer_ran() const { return fs::exists(root / "transfer.args"); }
  std::string transfer_args() const { return read_file(root / "transfer.args"); }
  std::string row(int y) const { return display.row_trimmed(y - 1); }
  const KeyboardDisplay::Snapshot& at_prompt(size_t n) const { return display.snapshots.at(n); }
  std::string list_arg() const { return "@" + work.string() + "/upload.lst"; }
  // A descriptor reading text, from a file of the scratch folder.
  int input(const std::string& text) {
    write_file(root / "input", text);
    return open((root / "input").c_str(), O_RDONLY | O_CLOEXEC);
  }

  fs::path root, work, old_cwd;
  std::vector<std::unique_ptr<ScopedVariable>> variables;
  std::string stderr_text;
  mode_t old_mask = 0;
  KeyboardDisplay display;
  std::vector<KeyboardDisplay::Snapshot> paused;
};

constexpr const char* kInstruction =
    "Enter names to upload, including path if different from default";
constexpr const char* kPrompt = "Filename (A=Abort Upload)? :";

TEST_F(Upload, TheRoadOfOneRun) {
  const fs::path up = work / "up";
  touch(up / "A.ZIP", "a");
  touch(up / "B.zip", "b");
  touch(up / "notes.txt");
  const auto order = directory_order(up);
  std::vector<std::string> zips;
  for (const auto& n : order) {
    if (n != "notes.txt") zips.push_back(n);
  }
  const std::string def = up.string() + "/";

  // The first match is added with Enter, the second is refused with N, then the list ends.
  const int status = run({"/dev/ttyS0", "115200", "Z", def}, {"*.zip", "", "N", ""});
  EXPECT_EQ(status, 1);
  ASSERT_EQ(display.snapshots.size(), 4u);

  const auto& first = at_prompt(0);
  EXPECT_EQ(first.rows[0], kInstruction);
  EXPECT_EQ(first.rows[1], "Default Path = " + def);
  EXPECT_EQ(first.rows[2], "UPLOAD LIST");
  EXPECT_EQ(first.rows[3], "============");
  for (int r = 4; r < 25; ++r) {
    if (r != 20) {
      EXPECT_EQ(first.rows[r], "") << "row " << r + 1;
    }
  }
  EXPECT_EQ(first.rows[20], kPrompt);
  EXPECT_EQ(first.x, 29);
  EXPECT_EQ(first.y, 21);

  const auto& add = at_prompt(1);
  EXPECT_EQ(add.rows[20], std::string(kPrompt) + "*.zip");
  EXPECT_EQ(add.rows[21], "Add - " + def + zips[0] + "(Y,n,a)?");
  EXPECT_EQ(add.y, 22);
  EXPECT_EQ(add.x, static_cast<int>(add.rows[21].size()) + 1);

  const auto& next = at_prompt(2);
  EXPECT_EQ(next.rows[4], zips[0]);
  EXPECT_EQ(next.rows[20], std::string(kPrompt) + "*.zip");
  EXPECT_EQ(next.rows[21], "Add - " + def + zips[1] + "(Y,n,q)?");
  EXPECT_EQ(next.rows[22], "");

  const auto& again = at_prompt(3);
  EXPECT_EQ(again.rows[4], zips[0]);
  EXPECT_EQ(again.rows[5], "");
  EXPECT_EQ(again.rows[19], "");
  EXPECT_EQ(again.rows[20], kPrompt);
  EXPECT_EQ(again.rows[21], "");
  EXPECT_EQ(again.rows[22], "");

  EXPECT_EQ(list(), def + zips[0] + "\r\n");
  EXPECT_EQ(transfer_args(), "/dev/ttyS0\n115200\nZ\n" + list_arg() + "\n");
  EXPECT_EQ(standard_output(), "");
  EXPECT_TRUE(paused.empty());
}

TEST_F(Upload, WrongArgumentCountsShowTheUsageAndTouchNoList) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"--help"},
                                                       {"--version", "x"},
                                                       {"a", "b"},
                                                       {"a", "b", "c", "d", "e"},
                                                       {"a", "b", "c", "d", "e", "f"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    write_file(work / "upload.lst", "kept");
    EXPECT_EQ(run(args, {}), 0);
    EXPECT_EQ(standard_output(), kUsage);
    EXPECT_EQ(list(), "kept");
    EXPECT_TRUE(display.snapshots.empty());
    EXPECT_EQ(row(1), "");
  }
  fs::remove(work / "upload.lst");
  EXPECT_EQ(run({}, {}), 0);
  EXPECT_FALSE(fs::exists(work / "upload.lst"));
}

TEST_F(Upload, OverlongArgumentsAreRefusedBeforeAnythingIsCreated) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const std::string port_line =
      "<port> is longer than " + std::to_string(PATH_MAX - 1) + " characters\r\n";
  const Case cases[] = {
      {{std::string(PATH_MAX, 'p'), "9600", "Z"}, port_line.c_str()},
      {{"p", std::string(10, '9'), "Z"}, "<baud> is longer than 9 characters\r\n"},
      {{"p", "9600", "ZMODEM32"}, "<type of transfer> is longer than 7 characters\r\n"},
      {{"p", "9600", "Z", std::string(260, 'd')},
       "<default directory and/or file name> is longer than 259 characters\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.args, {""}), 0);
    EXPECT_EQ(standard_output(), std::string(kUsage) + c.line);
    EXPECT_FALSE(fs::exists(work / "upload.lst"));
    EXPECT_FALSE(transfer_ran());
  }
  // At the limits everything is accepted and passed on unchanged.
  const std::string port(PATH_MAX - 1, 'p'), baud(9, '9'), type(7, 'Z');
  EXPECT_EQ(run({port, baud, type, std::string(259, 'd')}, {""}), 1);
  EXPECT_EQ(transfer_args(), port + "\n" + baud + "\n" + type + "\n" + list_arg() + "\n");
}

TEST_F(Upload, ThreeArgumentsSearchTheCurrentFolderAndListBareNames) {
  touch(work / "A.ZIP");
  EXPECT_EQ(run({"p", "b", "t"}, {"*.zip", "y", ""}), 1);
  EXPECT_EQ(at_prompt(0).rows[1], "Default Path =");  // the row holds nothing after it
  EXPECT_EQ(display.cell(1, 14).ch, ' ');
  EXPECT_EQ(at_prompt(1).rows[21], "Add - A.ZIP(Y,n,a)?");
  EXPECT_EQ(list(), "A.ZIP\r\n");
  EXPECT_EQ(row(5), "A.ZIP");
}

TEST_F(Upload, AnEmptyFirstEntryRunsTheTransferWithAnEmptyList) {
  touch(work / "x.zip");
  EXPECT_EQ(run({"p", "b", "t"}, {""}), 1);
  EXPECT_TRUE(fs::exists(work / "upload.lst"));
  EXPECT_EQ(list(), "");
  EXPECT_TRUE(transfer_ran());
}

TEST_F(Upload, AbandoningKeepsTheLinesWrittenSoFar) {
  touch(work / "one.zip");
  for (const char* abort : {"A", "a"}) {
    SCOPED_TRACE(abort);
    EXPECT_EQ(run({"p", "b", "t"}, {"one.zip", "", abort}), 0);
    EXPECT_EQ(list(), "one.zip\r\n");
    EXPECT_FALSE(transfer_ran());
  }
}

TEST_F(Upload, EndOfInputEndsTheRunAsAbandoningDoes) {
  touch(work / "one.zip");
  touch(work / "two.zip");
  // At the name prompt.
  EXPECT_EQ(run({"p", "b", "t"}, {"one.zip", ""}), 0);
  EXPECT_EQ(list(), "one.zip\r\n");
  EXPECT_FALSE(transfer_ran());
  // At the first Add prompt: nothing is added, although the last answer was yes.
  EXPECT_EQ(run({"p", "b", "t"}, {"*.zip"}), 0);
  EXPECT_EQ(list(), "");
  // At a further Add prompt: what was accepted stays, the rest is not added.
  EXPECT_EQ(run({"p", "b", "t"}, {"*.zip", "y"}), 0);
  EXPECT_EQ(list(), directory_order(work)[0] + "\r\n");
  EXPECT_FALSE(transfer_ran());
}

TEST_F(Upload, NamesWithoutADirectoryTakeTheDefaults) {
  const fs::path in = work / "in";
  touch(in / "foo.zip");
  touch(work / "sub" / "foo.zip");
  const std::string def = in.string() + "/";
  EXPECT_EQ(run({"p", "b", "t", def}, {"c:foo.zip", "", "sub\\foo.zip", "", ""}), 1);
  EXPECT_EQ(at_prompt(1).rows[21], "Add - " + def + "foo.zip(Y,n,a)?");
  EXPECT_EQ(at_prompt(3).rows[21], "Add - sub\\foo.zip(Y,n,a)?");
  EXPECT_EQ(list(), def + "foo.zip\r\nsub\\foo.zip\r\n");
}

TEST_F(Upload, TheOptionalArgumentIsOfferedBeforeTheFirstPrompt) {
  const fs::path files = work / "files";
  touch(files / "only.zip");
  touch(files / "other.txt");
  const std::string def = files.string() + "/";
  EXPECT_EQ(run({"p", "b", "t", def + "*.zip"}, {"", ""}), 1);
  const auto& offered = at_prompt(0);
  EXPECT_EQ(offered.rows[1], "Default Path = " + def);
  EXPECT_EQ(offered.rows[20], std::string(kPrompt) + "*.zip");
  EXPECT_EQ(offered.rows[21], "Add - " + def + "only.zip(Y,n,a)?");
  EXPECT_EQ(at_prompt(1).rows[4], "only.zip");
  EXPECT_EQ(at_prompt(1).rows[20], kPrompt);
  EXPECT_EQ(list(), def + "only.zip\r\n");
}

TEST_F(Upload, AnOptionalFolderWithoutTrailingSlashIsSearchedAsAFile) {
  fs::create_directories(work / "up");
  const std::string arg = (work / "up").string();
  EXPECT_EQ(run({"p", "b", "t", arg}, {""}), 1);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].rows[21], "Path or file not found");
  EXPECT_EQ(paused[0].rows[20], std::string(kPrompt) + "up");
  EXPECT_EQ(at_prompt(0).rows[1], "Default Path = " + work.string() + "/");
  EXPECT_EQ(at_prompt(0).rows[21], "");  // the next prompt cleared the message
}

TEST_F(Upload, AFolderArgumentSetsTheDefaultsAndSearchesNothing) {
  touch(work / "files" / "a.zip");
  const std::string def = (work / "files").string() + "/";
  EXPECT_EQ(run({"p", "b", "t", def}, {"a.zip", "", ""}), 1);
  EXPECT_EQ(at_prompt(0).rows[20], kPrompt);
  EXPECT_EQ(list(), def + "a.zip\r\n");
}

TEST_F(Upload, EntriesWithoutAFileNameEndTheList) {
  touch(work / ".profile");
  for (const char* entry : {".profile", "..", "c:", "dir\\", "sub/"}) {
    SCOPED_TRACE(entry);
    fs::remove(root / "transfer.args");
    EXPECT_EQ(run({"p", "b", "t"}, {entry, "never read"}), 1);
    EXPECT_EQ(display.typed.size(), 1u);
    EXPECT_EQ(list(), "");
    EXPECT_TRUE(transfer_ran());
  }
}

TEST_F(Upload, UnmatchedAndHiddenNamesAreNotFound) {
  touch(work / ".hidden.zip");
  fs::create_directories(work / "folder.zip");
  EXPECT_EQ(run({"p", "b", "t"}, {"*.zip", ".hidden.zip", "nothing.txt", ""}), 1);
  ASSERT_EQ(paused.size(), 3u);
  for (const auto& p : paused) {
    EXPECT_EQ(p.rows[21], "Path or file not found");
    EXPECT_EQ(p.x, 23);
    EXPECT_EQ(p.y, 22);
  }
  EXPECT_EQ(list(), "");
}

TEST_F(Upload, AnswersAtTheFirstAndFurtherPrompts) {
  for (const char* name : {"a.t", "b.t", "c.t"}) touch(work / name);
  const auto m = directory_order(work);
  struct Case {
    std::vector<std::string> answers;
    std::vector<int> added;  // indices into the match order
    size_t prompts;          // Add prompts shown
  };
  const Case cases[] = {
      {{"A"}, {0, 1, 2}, 1},       {{"a"}, {0, 1, 2}, 1},       {{"", "Y", "y"}, {0, 1, 2}, 3},
      {{"Q", "", "n"}, {1}, 3},    {{"yes", "A", "y"}, {2}, 3}, {{"N", "q"}, {}, 2},
      {{"y", "Yes", "Q"}, {0}, 3}, {{"Y", "Q"}, {0}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {"*.t"};
    lines.insert(lines.end(), c.answers.begin(), c.answers.end());
    lines.push_back("");
    SCOPED_TRACE(testing::PrintToString(c.answers));
    display.snapshots.clear();
    EXPECT_EQ(run({"p", "b", "t"}, lines), 1);
    std::string expected;
    for (int i : c.added) expected += m[static_cast<size_t>(i)] + "\r\n";
    EXPECT_EQ(list(), expected);
    EXPECT_EQ(display.snapshots.size(), c.prompts + 2);
    for (size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(row(static_cast<int>(5 + i)), m[static_cast<size_t>(c.added[i])]);
    }
    EXPECT_EQ(row(static_cast<int>(5 + c.added.size())), "");
    for (size_t p = 1; p <= c.prompts; ++p) {
      const std::string suffix = p == 1 ? "(Y,n,a)?" : "(Y,n,q)?";
      EXPECT_EQ(at_prompt(p).rows[21], "Add - " + m[p - 1] + suffix);
    }
  }
}

// A for one name adds that name's further matches without asking; the next name asks again.
TEST_F(Upload, AddingAllIsForOneNameOnly) {
  for (const char* name : {"a.t", "b.t", "c.u", "d.u"}) touch(work / name);
  const auto m = directory_order(work);
  std::vector<std::string> t, u;
  for (const auto& n : m) (n.back() == 't' ? t : u).push_back(n);
  EXPECT_EQ(run({"p", "b", "t"}, {"*.t", "A", "*.u", "y", "n", ""}), 1);
  EXPECT_EQ(list(), t[0] + "\r\n" + t[1] + "\r\n" + u[0] + "\r\n");
  // The name prompts, the one Add prompt of *.t, both of *.u.
  ASSERT_EQ(display.snapshots.size(), 6u);
  EXPECT_EQ(at_prompt(4).rows[21], "Add - " + u[1] + "(Y,n,q)?");
}

TEST_F(Upload, TheSixteenthAcceptedFileScrollsTheList) {
  for (int i = 0; i < 16; ++i) touch(work / ("f" + std::to_string(i).append(".dat")));
  const auto m = directory_order(work);
  EXPECT_EQ(run({"p", "b", "t"}, {"*.dat", "A", ""}), 1);
  const auto& screen = at_prompt(2);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(screen.rows[4 + i], m[1 + i]) << "row " << 5 + i;
  EXPECT_EQ(screen.rows[3], "============");
  EXPECT_EQ(screen.rows[19], "");
  EXPECT_EQ(list().size(), 10 * (6 + 2) + 6u * (7 + 2));  // "f0.dat".."f9.dat", "f10.dat"..
}

// Adding all draws the list window from the names its last screen shows; the cells must be
// those that drawing each name as it is added gives, as answering every prompt does. Names of 5
// to 194 characters take one to three rows, some hold wide characters that wrap whole and a
// combining mark, and the two searches' lines fill more than one batch; the second search
// starts with the window already scrolling.
TEST_F(Upload, AddingAllShowsTheListThatAddingOneByOneShows) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  struct RestoreLocale {
    ~RestoreLocale() { std::setlocale(LC_CTYPE, "C"); }
  } restore;
  std::vector<std::string> one_by_one = {"*.dat"};
  for (int i = 0; i < 1000; ++i) {
    std::string stem = std::to_string(i);
    if (i % 7 == 0) {
      for (int k = 0; k <= i % 60; ++k) stem += "\u8a9e";  // two columns each
      stem += "e\u0301";
    } else {
      stem.resize(std::max(stem.size(), static_cast<size_t>(1 + i * 37 % 190)), 'x');
    }
    touch(work / (stem + ".dat"));
    one_by_one.push_back("y");
  }
  one_by_one.push_back("*.txt");
  for (int i = 0; i < 20; ++i) {
    touch(work / ("t" + std::to_string(i).append(".txt")));
    one_by_one.push_back("y");
  }
  one_by_one.push_back("");
  ASSERT_EQ(run({"p", "b", "t"}, one_by_one), 1);
  const KeyboardDisplay::Snapshot expected = display.snapshots.back();
  const std::string expected_list = list();
  const int expected_scrolls = display.calls.scroll_up;

  display.snapshots.clear();
  display.calls = {};
  ASSERT_EQ(run({"p", "b", "t"}, {"*.dat", "A", "*.txt", "a", ""}), 1);
  ASSERT_EQ(display.snapshots.size(), 5u);
  const KeyboardDisplay::Snapshot& got = display.snapshots.back();
  // Rows 1 to 19; row 20 is also the prompt window's, where the further Add prompts of the
  // first run leave their column 80.
  for (size_t r = 0; r < 19; ++r) EXPECT_EQ(got.rows[r], expected.rows[r]) << "row " << r + 1;
  EXPECT_EQ(list(), expected_list);
  EXPECT_EQ(std::count(expected_list.begin(), expected_list.end(), '\n'), 1020);
  // Far fewer scrolls than one a name.
  EXPECT_LT(display.calls.scroll_up, expected_scrolls / 4);
}

TEST_F(Upload, ALongAddPromptWrapsAndTheNextClearLeavesColumn80) {
  // Long enough that "Add - NAME(Y,n,?)?" passes column 80 of row 22.
  const std::string a = std::string(70, 'a') + ".dat";
  const std::string b = std::string(70, 'b') + ".dat";
  touch(work / a);
  touch(work / b);
  const auto m = directory_order(work);
  EXPECT_EQ(run({"p", "b", "t"}, {"*.dat", "n", "n", ""}), 1);
  const std::string first = "Add - " + m[0] + "(Y,n,a)?";
  const std::string further = "Add - " + m[1] + "(Y,n,q)?";
  // The first prompt is in the 79-column prompt window, the further one in the 80-column one.
  EXPECT_EQ(at_prompt(1).rows[21], first.substr(0, 79));
  EXPECT_EQ(at_prompt(1).rows[22], first.substr(79));
  EXPECT_EQ(at_prompt(2).rows[21], further.substr(0, 80));
  EXPECT_EQ(at_prompt(2).rows[22], further.substr(80));
  // The name prompt's clear blanks columns 1 to 79 only.
  const auto& after = at_prompt(3);
  EXPECT_EQ(after.rows[21], std::string(79, ' ') + further[79]);
  EXPECT_EQ(after.rows[22], "");
  EXPECT_EQ(after.rows[20], kPrompt);
}

TEST_F(Upload, TheStatusSaysHowTheTransferEnded) {
  struct Case {
    const char* name;
    const char* ending;  // the transfer program's last command; null: there is none
    fs::perms mode;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"succeeds", "exit 0", fs::perms::owner_all, 1, ""},
      {"fails", "exit 3", fs::perms::owner_all, 2, ""},
      {"is killed", "kill -KILL $$", fs::perms::owner_all, 2, ""},
      {"is missing", nullptr, fs::perms::owner_all, 127,
       "\r\nkorveld: vemzo2.exe: not found on PATH\r\n"},
      {"is not executable", "exit 0", fs::perms::owner_read | fs::perms::owner_write, 127,
       "\r\nkorveld: vemzo2.exe: not executable\r\n"},
  };
  touch(work / "a.zip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root / "transfer.args");
    fs::remove(root / "bin" / "vemzo2.exe");
    if (c.ending != nullptr) stub(c.ending, c.mode);
    display.snapshots.clear();
    EXPECT_EQ(run({"p", "b", "t"}, {"a.zip", "", ""}), c.status);
    EXPECT_EQ(standard_error(), c.error);
    EXPECT_EQ(transfer_ran(), c.status != 127);
    // The screen is left as it was at the last Enter.
    const auto before = at_prompt(2).rows;
    for (int r = 0; r < 25; ++r) EXPECT_EQ(row(r + 1), before[static_cast<size_t>(r)]);
    EXPECT_EQ(list(), "a.zip\r\n");
  }
}

// The list being written is recognised by its device and inode, also through a link, and only
// it: a list of the same name elsewhere is an ordinary file.
TEST_F(Upload, TheListBeingWrittenIsNeverOffered) {
  touch(work / "a.zip");
  touch(work / "sub" / "upload.lst", "another list\n");
  touch(work / "upload.lst", "last run's list\n");
  fs::create_symlink("upload.lst", work / "same.lst");
  EXPECT_EQ(run({"p", "b", "t"}, {"*", "a", "*.lst", "sub/*", "", ""}), 1);
  EXPECT_EQ(list(), "a.zip\r\nsub/upload.lst\r\n");
  EXPECT_EQ(row(5), "a.zip");
  EXPECT_EQ(row(6), "upload.lst");
  ASSERT_EQ(paused.size(), 1u);  // *.lst matches nothing but the list itself
  EXPECT_EQ(paused[0].rows[21], "Path or file not found");
}

TEST_F(Upload, OverlongNamesAreReportedAndNeverCut) {
  // A folder deep enough that its path with a long file name passes 259 characters.
  fs::path deep = work;
  while (deep.string().size() < 200) deep /= std::string(40, 'd');
  const std::string long_name = std::string(60, 'n') + ".dat";
  touch(deep / long_name);
  touch(deep / "ok.dat");
  const std::string def = deep.string() + "/";
  ASSERT_GT(def.size() + long_name.size(), 259u);
  ASSERT_LE(def.size() + 6, 259u);

  const std::string typed_too_long(260, 'x');
  const std::string grows_too_long(259 - 1, 'y');  // fits, but not with the defaults
  // Whichever order the two matches come in, one Add prompt is shown: for ok.dat.
  EXPECT_EQ(run({"p", "b", "t", def}, {typed_too_long, grows_too_long, "*.dat", "y", ""}), 1);
  ASSERT_EQ(paused.size(), 3u);
  // The echo of the long names reaches row 24; the message stands on the row below it.
  EXPECT_EQ(paused[0].rows[24], "Name too long (more than 259 characters)");
  EXPECT_EQ(paused[1].rows[24], "Name too long with the default path (more than 259 characters)");
  const std::string shown = "Path too long : " + long_name;
  EXPECT_EQ(paused[2].rows[21], shown.substr(0, 80));
  EXPECT_EQ(paused[2].rows[22], shown.substr(80));
  EXPECT_EQ(list(), def + "ok.dat\r\n");
  // None of them was accepted, and the screen said so: the run is a success.
  EXPECT_EQ(standard_error(), "");

  // Adding all without asking: the message still goes to the prompt window, not the list.
  // The long match was accepted with the others, and is left out: not the plain success, and
  // standard error names it once the screen is handed back.
  paused.clear();
  EXPECT_EQ(run({"p", "b", "t", def}, {"*.dat", "a", ""}), 3);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].rows[21], shown.substr(0, 80));
  EXPECT_EQ(row(5), "ok.dat");
  EXPECT_EQ(row(6), "");
  EXPECT_EQ(list(), def + "ok.dat\r\n");
  EXPECT_EQ(standard_error(), "\r\nkorveld: " + shown + "\r\n");
}

TEST_F(Upload, AListThatCannotBeWrittenIsReportedPerFile) {
  touch(work / "a.zip");
  touch(work / "bb.zip");
  // Room for the line of a.zip (7 bytes) and not for that of bb.zip.
  {
    FileSizeLimit limit(10);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(run({"p", "b", "t"}, {"a.zip", "", "bb.zip", "", ""}), 3);
  }
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].rows[22], "Can't add : bb.zip");
  EXPECT_EQ(standard_error(), "\r\nkorveld: Can't add : bb.zip: File too large\r\n");
  EXPECT_EQ(at_prompt(4).rows[4], "a.zip");
  EXPECT_EQ(at_prompt(4).rows[5], "");  // bb.zip not shown in the list
  EXPECT_EQ(list(), "a.zip\r\n");
}

// Without a terminal nobody sees the screen: every message it shows goes to standard error too,
// one line each, and a file that could not be listed keeps the run from the plain success.
TEST_F(Upload, WithoutATerminalEveryMessageGoesToStandardError) {
  touch(work / "a.zip");
  touch(work / "bb.zip");
  const int in = input("nothing.zip\n" + std::string(300, 'x') + "\n" + "a.zip\ny\nbb.zip\ny\n\n");
  {
    FileSizeLimit limit(10);  // room for a.zip's line, not for bb.zip's
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(run_without_terminal({"p", "b", "t"}, in), 3);
  }
  close(in);
  EXPECT_EQ(standard_error(),
            "\r\nkorveld: Path or file not found : nothing.zip\r\n"
            "\r\nkorveld: Name too long (more than 259 characters)\r\n"
            "\r\nkorveld: Can't add : bb.zip: File too large\r\n");
  EXPECT_EQ(list(), "a.zip\r\n");
  EXPECT_EQ(transfer_args(), "p\nb\nt\n" + list_arg() + "\n");
  EXPECT_EQ(paused.size(), 3u);
}

// A read error is no end of input: it is said, and the run ends as an abandoned upload does.
TEST_F(Upload, AReadErrorOnStandardInputIsSaid) {
  touch(work / "a.zip");
  const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // reads: EISDIR
  EXPECT_EQ(run_without_terminal({"p", "b", "t"}, folder), 0);
  close(folder);
  EXPECT_EQ(standard_error(), "\r\nkorveld: standard input: Is a directory\r\n");
  EXPECT_FALSE(transfer_ran());
}

// Once the transfer program has started, its end not learnt is no success and no failed start:
// with SIGCHLD ignored the wait for it fails, and the run is a failed transfer.
TEST_F(Upload, ATransferProgramThatCannotBeWaitedForIsAFailedTransfer) {
  touch(work / "a.zip");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  const int status = run({"p", "b", "t"}, {"a.zip", "y", ""});
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(transfer_ran());
  EXPECT_EQ(standard_error(),
            "\r\nkorveld: vemzo2.exe: could not be waited for: No child processes\r\n");
}

// A list that cannot be closed may not hold what was written: nothing is run.
TEST_F(Upload, AListThatCannotBeClosedIsNotHandedOver) {
  touch(work / "a.zip");
  // Before the empty line, the list's descriptor is taken away behind the program's back, so
  // that its close fails. It is the one that a program started later would inherit.
  display.before_line = [this](size_t left) {
    if (left != 1) return;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const int number = std::stoi(fd.path().filename().string());
      if (fs::read_symlink(fd.path(), error) == work / "upload.lst" &&
          (fcntl(number, F_GETFD) & FD_CLOEXEC) == 0) {
        close(number);
      }
    }
  };
  EXPECT_EQ(run({"p", "b", "t"}, {"a.zip", "y", ""}), 0);
  EXPECT_EQ(row(2), "Can't write upload.lst");
  EXPECT_EQ(standard_error(), "\r\nkorveld: upload.lst: Bad file descriptor\r\n");
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_FALSE(transfer_ran());
  EXPECT_EQ(list(), "a.zip\r\n");
}

// Adding all writes its lines a batch at a time. Whichever line of a batch the disk fills at,
// "Can't add" names exactly that file, every line before it stays, and none of the lines from
// it on is listed or shown. That first failure ends the adding of all: one message, one pause,
// not one for every file left (half an hour for 3,600 files on a full disk).
TEST_F(Upload, ADiskThatFillsWhileAddingAllKeepsEveryLineBeforeTheFailedOne) {
  // 1,100 names of 60 characters: 62 bytes a line in the file. The first match is written on its
  // own; 1,074 lines of 61 characters fill the first batch, the rest are the second.
  constexpr size_t kFiles = 1100;
  constexpr size_t kLine = 62;
  for (size_t i = 0; i < kFiles; ++i) {
    std::string name = std::to_string(10000 + i).insert(0, 1, 'f');
    name.resize(56, 'x');
    touch(work / (name + ".dat"));
  }
  const auto m = directory_order(work);
  ASSERT_EQ(m.size(), kFiles);
  struct Case {
    size_t failing;  // the first line that does not fit
    size_t room;     // bytes the file may hold
  };
  const Case cases[] = {
      {0, 5},                     // the first match, written before any batch
      {1, kLine + 5},             // the first line of the first batch
      {500, 500 * kLine + 30},    // within it
      {1075, 1075 * kLine},       // the first line of the second batch, the limit at a line's end
      {1090, 1090 * kLine + 61},  // one byte short of its line
      {kFiles - 1, (kFiles - 1) * kLine + 1},  // the last line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing line " + std::to_string(c.failing));
    paused.clear();
    {
      FileSizeLimit limit(c.room);
      ASSERT_TRUE(limit.ok());
      EXPECT_EQ(run({"p", "b", "t"}, {"*.dat", "A", ""}), 3);
    }
    std::string expected;
    for (size_t i = 0; i < c.failing; ++i) expected += m[i] + "\r\n";
    EXPECT_EQ(list(), expected);
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(standard_error(), "\r\nkorveld: Can't add : " + m[c.failing] +
                                    ": File too large (adding all of *.dat ends here)\r\n");
    const auto& first = paused[0].rows;
    // The message stands where the cursor was, in the prompt window or in the list window,
    // and may wrap there: the rows are searched end to end.
    std::string screen;
    for (const std::string& r : first) screen += r;
    EXPECT_NE(screen.find("Can't add : " + m[c.failing]), std::string::npos) << screen;
    for (size_t r = 4; r < 20; ++r) EXPECT_NE(first[r], m[c.failing]) << "row " << r + 1;
    if (c.failing > 0) {
      EXPECT_NE(screen.find(m[c.failing - 1]), std::string::npos);
    }
  }
}

// A list this run may not use is refused before anything is listed: the header says so, the
// reason goes to standard error, and whatever stands under the name is left as it was.
TEST_F(Upload, AListThatCannotBeTakenEndsTheRunUntouched) {
  touch(work / "a.zip");
  const fs::path theirs = root / "theirs";
  const fs::path lst = work / "upload.lst";
  System other;  // another run in the same folder
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  const Case cases[] = {
      {"held by another run",
       [&] {
         ListFile* held = other.open_list(lst.c_str());
         ASSERT_NE(held, nullptr);
         ASSERT_EQ(other.list_printf(held, "%s\n", "their line"), 11);
       },
       "held by another run"},
      {"symbolic link", [&] { fs::create_symlink(theirs, lst); }, "a symbolic link"},
      {"hard link", [&] { fs::create_hard_link(theirs, lst); }, "a file with other hard links"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(lst.c_str(), 0644), 0); }, "not a regular file"},
      {"folder", [&] { fs::create_directory(lst); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(theirs, "their data\r\n");
    c.make();
    const auto before = fs::symlink_status(lst).type();
    paused.clear();
    display.snapshots.clear();
    EXPECT_EQ(run({"p", "b", "t"}, {"a.zip", "", ""}), 0);
    std::string header;
    for (int y = 1; y <= 3; ++y) header += display.row_text(y - 1).substr(0, 79);
    EXPECT_NE(header.find("Can't open upload.lst"), std::string::npos) << header;
    for (int y = 4; y <= 25; ++y) EXPECT_EQ(row(y), "") << "row " << y;
    EXPECT_EQ(standard_error(), std::string("\r\nkorveld: upload.lst: ") + c.why + "\r\n");
    EXPECT_TRUE(display.snapshots.empty());  // nothing was asked
    EXPECT_FALSE(transfer_ran());
    EXPECT_EQ(read_file(theirs), "their data\r\n");
    EXPECT_EQ(fs::symlink_status(lst).type(), before);
    other.shutdown();
    fs::remove_all(lst);
  }
}

TEST_F(Upload, ControlBytesInNamesStayInTheirCells) {
  const std::string name = "a\rb\tc\bd\a\x1b[2J.zip";
  const std::string shown = "a♪b○c◘d•←[2J.zip";  // each byte in its PC shape
  touch(work / name);
  EXPECT_EQ(run({"p", "b", "t"}, {"*.zip", "", ""}), 1);
  EXPECT_EQ(at_prompt(1).rows[21], "Add - " + shown + "(Y,n,a)?");
  EXPECT_EQ(at_prompt(2).rows[4], shown);
  EXPECT_EQ(display.calls.beep, 0);
  EXPECT_EQ(list(), name + "\r\n");
}

TEST_F(Upload, ANameHoldingALineFeedIsNotListed) {
  // One path per line: such a name would come out of the list as two other paths.
  touch(work / "two\nlines.zip");
  touch(work / "plain.zip");
  // Accepted by adding all, and left out: not the plain success. The line feed is written as
  // an escape on standard error, which keeps one line for one message.
  EXPECT_EQ(run({"p", "b", "t"}, {"*.zip", "a", ""}), 3);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(standard_error(),
            "\r\nkorveld: Can't add : two\\012lines.zip: a line feed in the name\r\n");
  EXPECT_EQ(list(), "plain.zip\r\n");
  EXPECT_EQ(row(5), "plain.zip");
  EXPECT_EQ(row(6), "");
}

TEST_F(Upload, ColonsInMatchedNamesAreKeptAndBackslashesRefused) {
  // In the list a backslash separates folders: a\b.zip would be sent as the file b.zip of a
  // folder a. A colon means nothing there.
  touch(work / "in" / "1:x.zip");
  touch(work / "in" / "a\\b.zip");
  const std::string def = (work / "in").string() + "/";
  EXPECT_EQ(run({"p", "b", "t", def}, {"*.zip", "a", ""}), 3);
  EXPECT_EQ(standard_error(),
            "\r\nkorveld: Can't add : " + def + "a\\b.zip: a backslash in the name\r\n");
  ASSERT_EQ(paused.size(), 1u);
  const auto& rows = paused[0].rows;
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Can't add : " + def + "a\\b.zip"), rows.end());
  EXPECT_EQ(list(), def + "1:x.zip\r\n");
  EXPECT_EQ(row(5), "1:x.zip");
  EXPECT_EQ(row(6), "");
}

TEST(UploadWithoutKeyboard, RedirectedInputIsNotEchoed) {
  char pattern[] = "/tmp/korveld-test-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path old = fs::current_path();
  fs::current_path(root);
  write_file(root / "a.zip", "");
  // The second Add prompt meets the end of the input.
  write_file(root / "in", "a.zip\r\ny\r\na.zip\r\n");
  const int in = open((root / "in").c_str(), O_RDONLY);
  MemoryDisplay display;
  Console console(display);
  console.console_init();
  System system(&display, in, -1, 2);
  Korveld korveld(console, system);
  korveld.sleep = [](std::chrono::milliseconds) {};
  // The lines of a redirected input are not kept across runs.
  const ScopedVariable history("KORVELD_HISTORY", (root / "history").string());
  const char* argv[] = {"korveld", "p", "b", "t", nullptr};
  EXPECT_EQ(korveld.run(4, argv), 0);
  system.shutdown();
  close(in);
  EXPECT_EQ(read_file(root / "upload.lst"), "a.zip\r\n");
  // Without echo the cursor stays after the prompt, so the Add prompt follows it on row 21.
  EXPECT_EQ(display.row_trimmed(20), "Filename (A=Abort Upload)? :Add - a.zip(Y,n,a)?");
  EXPECT_EQ(display.row_trimmed(4), "a.zip");
  EXPECT_FALSE(fs::exists(root / "history"));
  fs::current_path(old);
  fs::remove_all(root);
}

// Completion, history and editing inside the line make the lines typed plainly: the run gives
// the same screen at every prompt and after every pause, the same list and the same transfer.
TEST_F(Upload, EditingKeysGiveTheRunThatTheirPlainLinesGive) {
  for (const char* name : {"one.zip", "two.zip", "twice.txt", "twox.zip", "sub/deep.txt"}) {
    touch(work / name);
  }
  struct Run {
    std::vector<KeyboardDisplay::Snapshot> prompts, pauses;
    std::string list, args;
    int status;
    int beeps;
  };
  auto run_with = [this](const std::vector<std::string>& lines) {
    display = KeyboardDisplay();
    paused.clear();
    fs::remove(root / "transfer.args");
    const int status = run({"COM1", "9600", "Z"}, lines);
    return Run{display.snapshots, paused, list(), transfer_args(), status, display.calls.beep};
  };
  const Run plain = run_with({"one.zip", "y", "two.zip", "n", "twox.zip", "y", "twox.zip", "n",
                              "two.zip", "n", "sub/deep.txt", "y", "nothing.zip", ""});
  const Run keyed = run_with({
      "o\t",                                  // the one name starting with o
      "\ty",                                  // Tab at an Add prompt only beeps
      "t\t\to.\t",                            // tw, a list of the three, then two.zip
      "n",                                    //
      "\x1b[A\x1b[D\x1b[D\x1b[D\x1b[Dx",      // two.zip recalled, x inserted before .zip
      "y",                                    //
      "\x1b[A",                               // twox.zip again: the history keeps it once
      "n",                                    //
      "\x1b[A\x1b[A",                         // so the name before it is two.zip
      "n",                                    //
      "su\t\t",                               // the folder, then the one entry in it
      "y",                                    //
      "nothing.zip\x1b[A\x1b[A\x1b[B\x1b[B",  // the line being typed comes back after Down
      // Up past the oldest of the six names and Down past the line being typed, which is empty.
      "\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B",
  });
  EXPECT_EQ(keyed.status, plain.status);
  EXPECT_EQ(keyed.list, plain.list);
  EXPECT_EQ(plain.list, "one.zip\r\ntwox.zip\r\nsub/deep.txt\r\n");
  EXPECT_EQ(keyed.args, plain.args);
  ASSERT_EQ(keyed.prompts.size(), plain.prompts.size());
  for (size_t i = 0; i < plain.prompts.size(); ++i) {
    EXPECT_EQ(keyed.prompts[i].rows, plain.prompts[i].rows) << "prompt " << i;
    EXPECT_EQ(keyed.prompts[i].x, plain.prompts[i].x) << "prompt " << i;
    EXPECT_EQ(keyed.prompts[i].y, plain.prompts[i].y) << "prompt " << i;
  }
  ASSERT_EQ(keyed.pauses.size(), plain.pauses.size());
  for (size_t i = 0; i < plain.pauses.size(); ++i) {
    EXPECT_EQ(keyed.pauses[i].rows, plain.pauses[i].rows) << "pause " << i;
  }
  EXPECT_EQ(plain.beeps, 0);
  // The Add prompt's Tab, the Tab of "tw" that adds nothing, Up at the oldest name, Down at
  // the line being typed.
  EXPECT_EQ(keyed.beeps, 4);
}

// The row of a screen that holds an Add prompt or a message, and its number (1-based); 0 when
// none does.
std::pair<int, std::string> row_starting(const KeyboardDisplay::Snapshot& screen,
                                         const std::string& start) {
  for (size_t r = 0; r < screen.rows.size(); ++r) {
    if (screen.rows[r].rfind(start, 0) == 0) return {static_cast<int>(r) + 1, screen.rows[r]};
  }
  return {0, ""};
}

// Paths as a file manager drops them and a shell prints them: in quotes, with a blank after
// them, with their blanks and quotes escaped, several on one line. Each name is searched as
// typed first; only when that matches nothing is it read as pasted.
TEST_F(Upload, PastedAndDroppedPathsAreOfferedAsTheFilesTheyName) {
  const fs::path up = work / "up";
  for (const char* name : {"field report.txt", "a.zip", "it's.txt", "'q.txt'", "q.txt"}) {
    touch(up / name);
  }
  touch(work / "sub" / "b.zip");
  const std::string def = up.string() + "/";
  const std::string report = def + "field report.txt";
  struct Case {
    std::string typed;
    std::vector<std::string> offered;  // the paths of the Add prompts, one answered each
    int not_found;                     // names reported as not found
  };
  const Case cases[] = {
      {"'" + report + "' ", {report}, 0},
      {"\"" + report + "\"", {report}, 0},
      {def + "field\\ report.txt", {report}, 0},
      {def + "field\\ report.txt  ", {report}, 0},
      {"'field report.txt'", {report}, 0},  // no folder: the default one
      {"field report.txt ", {report}, 0},
      {"it\\'s.txt", {def + "it's.txt"}, 0},
      {"'it'\\''s.txt'", {def + "it's.txt"}, 0},  // a single quote in single quotes
      {"\"it's.txt\"", {def + "it's.txt"}, 0},
      {"\"sub\\b.zip\"", {"sub\\b.zip"}, 0},  // a backslash in double quotes stays a separator
      {"'" + def + "a.zip' '" + report + "' ", {def + "a.zip", report}, 0},
      {"'a.zip' 'none.txt' 'field report.txt'", {def + "a.zip", report}, 1},
      {"'q.txt'", {def + "'q.txt'"}, 0},  // matches as typed: kept as typed
      {"'none.txt' ", {}, 1},
      {"'a.zip", {}, 1},         // a quote left open
      {"'" + def + "'", {}, 1},  // a folder alone does not end the list
      {"'' ", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    display = KeyboardDisplay();
    paused.clear();
    std::vector<std::string> lines = {c.typed};
    lines.insert(lines.end(), c.offered.size(), "y");
    lines.push_back("");
    EXPECT_EQ(run({"p", "b", "t", def}, lines), 1);
    std::string listed;
    for (const std::string& path : c.offered) listed += path + "\r\n";
    EXPECT_EQ(list(), listed);
    ASSERT_EQ(display.snapshots.size(), c.offered.size() + 2);
    // The first screen after the line: its first Add prompt, or a message.
    const auto& first = c.offered.empty() ? paused.at(0) : at_prompt(1);
    std::string typed_row = (kPrompt + c.typed).substr(0, 80);
    typed_row.erase(typed_row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row_starting(first, kPrompt).second, typed_row);
    for (size_t i = 0; i < c.offered.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& screen = at_prompt(1 + i);
      const auto [at, prompt] = row_starting(screen, "Add - ");
      EXPECT_EQ(prompt, "Add - " + c.offered[i] + "(Y,n,a)?");
      EXPECT_EQ(screen.y, at);
      // Each name's prompts start below the line as typed, which stays on the screen.
      EXPECT_EQ(at, row_starting(first, "Add - ").first);
      for (int r = 20; r < at - 1; ++r) EXPECT_EQ(screen.rows[r], first.rows[r]) << r + 1;
    }
    EXPECT_EQ(static_cast<int>(paused.size()), c.not_found);
    for (const auto& screen : paused) {
      EXPECT_NE(row_starting(screen, "Path or file not found").first, 0);
    }
    EXPECT_TRUE(transfer_ran());
  }
}

// The lines of a history file.
std::string history_lines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// The names typed at the name prompt are kept across runs: each case sets where they are kept
// and what is there, then two runs follow. The second starts with Up, which recalls the last
// name kept, or nothing.
TEST_F(Upload, NamesTypedAreKeptAcrossRuns) {
  touch(work / "one.zip");
  touch(work / "two.zip");
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back(std::to_string(i).insert(0, 1, 'n'));
  // The second run cuts the file to 500 again.
  const std::vector<std::string> last_499(many.end() - 499, many.end());
  const fs::path home_file = root / ".local" / "state" / "korveld" / "history";
  struct Case {
    const char* what;
    std::optional<std::string> korveld_history, xdg_state_home;
    fs::path file;                      // where the names are kept; empty: nowhere
    std::optional<std::string> before;  // the file's text before the first run
    std::vector<std::string> first_run;
    std::string after;     // the file's text after both runs
    std::string recalled;  // what Up brings back at the second run's first prompt
  };
  const std::vector<std::string> two = {"one.zip", "y", "two.zip", "n", ""};
  const Case cases[] = {
      {"in the home folder", std::nullopt, std::nullopt, home_file, std::nullopt, two,
       "one.zip\ntwo.zip\n", "two.zip"},
      {"in XDG_STATE_HOME", std::nullopt, (root / "xdg").string(),
       root / "xdg" / "korveld" / "history", std::nullopt, two, "one.zip\ntwo.zip\n", "two.zip"},
      {"in KORVELD_HISTORY", (root / "mine").string(), (root / "xdg").string(), root / "mine",
       std::nullopt, two, "one.zip\ntwo.zip\n", "two.zip"},
      {"turned off", "", std::nullopt, "", std::nullopt, two, "", ""},
      {"after the names of earlier runs", std::nullopt, std::nullopt, home_file, "old\n", two,
       "old\none.zip\ntwo.zip\n", "two.zip"},
      {"no two alike in a row",
       std::nullopt,
       std::nullopt,
       home_file,
       "one.zip\n",
       {"one.zip", "y", ""},
       "one.zip\n",
       "one.zip"},
      {"the last 500",
       std::nullopt,
       std::nullopt,
       home_file,
       history_lines(many),
       {"one.zip", "y", ""},
       history_lines(last_499) + "one.zip\n",
       "one.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    variable("KORVELD_HISTORY", c.korveld_history);
    variable("XDG_STATE_HOME", c.xdg_state_home);
    fs::remove_all(root / ".local");
    fs::remove_all(root / "xdg");
    fs::remove(root / "mine");
    if (c.before) {
      fs::create_directories(c.file.parent_path());
      write_file(c.file, *c.before);
    }
    display = KeyboardDisplay();
    EXPECT_EQ(run({"p", "b", "t"}, c.first_run), 1);
    display = KeyboardDisplay();
    EXPECT_EQ(run({"p", "b", "t"}, {"\x1b[A", "n", ""}), 1);
    if (c.recalled.empty()) {
      EXPECT_EQ(display.snapshots.size(), 1u) << "the empty line ended the list";
    } else {
      EXPECT_EQ(at_prompt(1).rows[20], kPrompt + c.recalled);
    }
    EXPECT_EQ(standard_error(), "");
    if (c.file.empty()) {
      EXPECT_FALSE(fs::exists(home_file));
    } else {
      EXPECT_EQ(read_file(c.file), c.after);
    }
    EXPECT_FALSE(fs::exists(root / (c.file == home_file ? "xdg" : ".local")));
  }
}

// A history file that cannot be read or written costs one line on standard error; the run goes
// on, and recalls the names typed in it.
TEST_F(Upload, AHistoryFileThatCannotBeUsedNeverStopsARun) {
  touch(work / "one.zip");
  touch(work / "two.zip");
  const fs::path file = root / "history";
  variable("KORVELD_HISTORY", file.string());
  const std::vector<std::string> lines = {"one.zip", "y", "two.zip", "y", "\x1b[A", "n", ""};
  const std::string listed = "one.zip\r\ntwo.zip\r\n";

  // Not readable, also by root: a folder.
  fs::create_directories(file);
  EXPECT_EQ(run({"p", "b", "t"}, lines), 1);
  EXPECT_EQ(standard_error(), "\r\nkorveld: " + file.string() + ": not a regular file\r\n");
  EXPECT_EQ(list(), listed);
  EXPECT_EQ(at_prompt(5).rows[21], "Add - two.zip(Y,n,a)?") << "recalled in the run";
  fs::remove(file);

  // A full disk: the file is past the file-size limit, the list is not.
  std::vector<std::string> old;
  for (int i = 0; i < 100; ++i) old.push_back(std::to_string(i).insert(0, "an-earlier-name-"));
  write_file(file, history_lines(old));
  display = KeyboardDisplay();
  {
    const FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(run({"p", "b", "t"}, lines), 1);
  }
  EXPECT_EQ(standard_error(),
            "\r\nkorveld: " + file.string() + ": " + std::strerror(EFBIG) + "\r\n");
  EXPECT_EQ(list(), listed);
  EXPECT_EQ(at_prompt(5).rows[21], "Add - two.zip(Y,n,a)?");
  EXPECT_EQ(read_file(file), history_lines(old));
}

// Two runs at once, in folders of their own, each typing names of its own: the file holds them
// all, each run's in the order it typed them.
TEST_F(Upload, TwoRunsAtOnceKeepEveryNameTyped) {
  const fs::path file = root / "history";
  variable("KORVELD_HISTORY", file.string());
  constexpr int kEach = 150;
  auto names = [](char run) {
    std::vector<std::string> typed;
    for (int i = 0; i < kEach; ++i) typed.push_back(std::to_string(i).insert(0, 1, run));
    return typed;
  };
  const std::vector<int> statuses = at_once(2, [&](int i) {
    const fs::path folder = root / std::string(1, static_cast<char>('a' + i));
    fs::create_directories(folder);
    fs::current_path(folder);
    std::vector<std::string> typed = names(static_cast<char>('a' + i));
    typed.push_back("");
    return run({"p", "b", "t"}, typed) == 1 ? 0 : 1;
  });
  EXPECT_EQ(statuses, std::vector<int>(2, 0));
  std::vector<std::string> from[2];
  std::istringstream kept(read_file(file));
  for (std::string name; std::getline(kept, name);) {
    ASSERT_TRUE(!name.empty() && (name[0] == 'a' || name[0] == 'b')) << name;
    from[name[0] - 'a'].push_back(name);
  }
  EXPECT_EQ(from[0], names('a'));
  EXPECT_EQ(from[1], names('b'));
}

}  // namespace
