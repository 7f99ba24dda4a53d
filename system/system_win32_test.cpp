// The Win32 floor of the system services: search, list file, standard output, line input and
// running the transfer program, on the real file system and processes (under wine here).

#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <set>
#include <string>
#include <vector>

#include "system/dir_search.h"
#include "system/list_file.h"
#include "system/run.h"
#include "system/system.h"
#include "system/utf16_win32.h"
#include "system/win32_temp_dir_test.h"

namespace {

// EXPECT_TRUE rather than ASSERT_TRUE, since an ASSERT can only leave a function that returns
// void. Text that is not valid UTF-8 therefore marks the test as failed, and the caller goes on
// with whatever out holds.
std::wstring wide(const std::string& text) {
  std::wstring out;
  EXPECT_TRUE(utf8_to_wide(text, out)) << text;
  return out;
}

class SearchTest : public Win32TempDirTest {
 protected:
  // Searches with a System of its own, so no list file is open in it and nothing is held back on
  // that account.
  std::set<std::string> names(const std::string& pattern, int attrib) {
    System sys;
    return names(sys, pattern, attrib);
  }
  // Searches with the caller's System, whose open list affects what is found. Being a set, the
  // result drops the order of the entries and would hide a name offered twice. A folder that
  // cannot be opened gives the same empty set as one without matches.
  static std::set<std::string> names(System& sys, const std::string& pattern, int attrib) {
    std::set<std::string> found;
    ffblk blk;
    for (int rc = sys.find_first(pattern.c_str(), &blk, attrib); rc == 0;
         rc = sys.find_next(&blk)) {
      found.insert(blk.ff_name);
    }
    return found;
  }
  // A failed ASSERT here leaves only this helper. The test is marked as failed but continues with
  // its next line.
  void attributes(const std::string& file, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(path(file).c_str(), attributes)) << file;
  }
};

TEST_F(SearchTest, AttributeMaskDecidesWhatIsOffered) {
  std::filesystem::create_directory(path("up"));
  for (const char* file :
       {"up/a.zip", "up/B.ZIP", "up/ro.zip", "up/hid.zip", "up/sys.zip", "up/other.txt"}) {
    write_file(file, "x");
  }
  std::filesystem::create_directory(path("up/dir.zip"));
  attributes("up/ro.zip", FILE_ATTRIBUTE_READONLY);
  attributes("up/hid.zip", FILE_ATTRIBUTE_HIDDEN);
  attributes("up/sys.zip", FILE_ATTRIBUTE_SYSTEM);

  // The read-only file belongs here because it is offered without any bit in the mask. Hidden,
  // system and folder entries each need their own bit, and setting a bit adds such entries to the
  // plain ones instead of selecting them alone.
  const std::set<std::string> plain{"a.zip", "B.ZIP", "ro.zip"};
  struct Case {
    const char* pattern;
    int attrib;
    std::set<std::string> expected;
  } cases[] = {
      {"up\\*.zip", 0, plain},
      {"up/*.ZIP", 0, plain},  // either separator, case ignored as the file system does
      {"up\\*.zip", FA_HIDDEN, {"a.zip", "B.ZIP", "ro.zip", "hid.zip"}},
      {"up\\*.zip", FA_SYSTEM, {"a.zip", "B.ZIP", "ro.zip", "sys.zip"}},
      {"up\\*.zip", FA_DIREC, {"a.zip", "B.ZIP", "ro.zip", "dir.zip"}},
      {"up\\?.zip", 0, {"a.zip", "B.ZIP"}},
      {"up\\", 0, {}},  // a pattern naming only a folder
      {"up", 0, {}},    // the folder itself is no file
      {"missing\\*.zip", 0, {}},
      {"u?\\*.zip", 0, {}},  // no wildcards in the folder part
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.pattern, c.attrib), c.expected) << c.pattern;
}

// The names mix two-byte and three-byte UTF-8 sequences, so each has to survive the way to UTF-16
// for the file system and back again.
TEST_F(SearchTest, NamesInAnyScriptComeBackAsUtf8) {
  const std::string names_in_utf8[] = {"\xc3\xa9t\xc3\xa9.txt", "\xe4\xb8\xad\xe6\x96\x87.txt",
                                       "\xd0\x9c\xd0\xb8\xd1\x80.txt"};
  for (const std::string& file : names_in_utf8) write_file(file, "");
  EXPECT_EQ(names("*.txt", 0),
            std::set<std::string>(std::begin(names_in_utf8), std::end(names_in_utf8)));
}

TEST_F(SearchTest, BlockHoldsSizeAttributesAndPackedTime) {
  write_file("f.dat", std::string(1234, 'x'));
  attributes("f.dat", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // 2024-02-29 13:45:58 local time.
  SYSTEMTIME local{2024, 2, 4, 29, 13, 45, 58, 0};
  FILETIME local_time;
  FILETIME when;
  ASSERT_TRUE(SystemTimeToFileTime(&local, &local_time));
  // The file system keeps UTC while the packed fields are expected in local time. Converting here
  // makes the expected numbers independent of the machine's time zone.
  ASSERT_TRUE(LocalFileTimeToFileTime(&local_time, &when));
  // FILE_WRITE_ATTRIBUTES is enough to set the times and is granted on a read-only file.
  // GENERIC_WRITE would be refused, as the file was made read-only above.
  HANDLE file = CreateFileW(path("f.dat").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
  CloseHandle(file);

  System sys;
  ffblk blk;
  ASSERT_EQ(sys.find_first("f.dat", &blk, 0), 0);
  EXPECT_EQ(blk.ff_fsize, 1234);
  // The read-only and archive bits are reported although the search mask was 0: the mask limits
  // which entries are offered, not what the block says about them.
  EXPECT_EQ(blk.ff_attrib, FA_RDONLY | FA_ARCH);
  // The year counts from 1980, so 2024 gives 44 in the top seven bits, followed by four bits of
  // month and five of day.
  EXPECT_EQ(blk.ff_fdate, (44 << 9) | (2 << 5) | 29);
  // Seconds are stored in steps of two to fit five bits, so 58 becomes 29. An even number was
  // chosen so that nothing is lost in the halving.
  EXPECT_EQ(blk.ff_ftime, (13 << 11) | (45 << 5) | 29);
}

// A year before 1980 becomes the first packed moment, 1980-01-01 00:00:00. One after 2107 becomes
// the last, 2107-12-31 23:59:58, where 127 is 2107 - 1980 and 29 stands for 58 seconds.
TEST(PackFileTime, HeldToTheYearsAPackedDateHolds) {
  struct Case {
    WORD year;
    unsigned short date;
    unsigned short time;
  } cases[] = {
      {1970, (0 << 9) | (1 << 5) | 1, 0},
      {1601, (0 << 9) | (1 << 5) | 1, 0},
      {2200, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const Case& c : cases) {
    // Noon in the middle of June keeps the moment within its year whatever the time zone. For
    // 1601, the first year a FILETIME can hold, it also keeps a conversion to local time from
    // falling below zero.
    SYSTEMTIME st{c.year, 6, 0, 15, 12, 0, 0, 0};
    FILETIME when;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &when));
    // Both start at a value that no case expects, so a result left unwritten shows up, also where
    // the expected time is 0.
    unsigned short time = 1;
    unsigned short date = 1;
    pack_file_time(when, time, date);
    EXPECT_EQ(date, c.date) << c.year;
    EXPECT_EQ(time, c.time) << c.year;
  }
}

TEST_F(SearchTest, NewSearchClosesTheOldOne) {
  write_file("a.txt", "");
  write_file("b.txt", "");
  System sys;
  ffblk blk;
  ASSERT_EQ(sys.find_first("*.txt", &blk, 0), 0);
  // The first search has not run to its end here. Starting another with the same block must
  // release its handle, or the count below would be 2.
  ASSERT_EQ(sys.find_first("*.txt", &blk, 0), 0);
  EXPECT_EQ(sys.open_searches(), 1);
  while (sys.find_next(&blk) == 0) {
  }
  EXPECT_EQ(sys.open_searches(), 1);  // a search that ran out stays open
  // A find_first without a match still closes the earlier search and keeps none of its own, which
  // brings the count to 0.
  EXPECT_NE(sys.find_first("none.*", &blk, 0), 0);
  EXPECT_EQ(sys.open_searches(), 0);
}

// The list a run has open is recognised by its file identity, whatever name leads to it, and
// only it: a list of the same name elsewhere is an ordinary file, and another run (here a
// second System) sees the list as any other file. The same searches are made while the list
// has one name, where only entries of that name are looked at, and once it has two, where
// every entry is.
TEST_F(SearchTest, TheOpenListIsNeverOffered) {
  std::filesystem::create_directory(path("sub"));
  write_file("a.zip", "");
  // Same name as the list opened below but a different file, so the search of sub must still offer
  // it. Comparing names alone would wrongly hide it.
  write_file("sub/upload.lst", "another list\r\n");
  write_file("upload.lst", "last run's list\r\n");
  // A name that reads as the console device unless taken as stored (so only that form removes
  // it again).
  struct StoredName {
    // With this prefix the system takes the path literally, without mapping device names or
    // converting separators. What is appended must therefore be an absolute path with backslashes.
    std::wstring name = L"\\\\?\\";
    // Runs on every way out of the test, a failed ASSERT included, so that the file is gone before
    // the fixture clears up its folder.
    ~StoredName() { DeleteFileW(name.c_str()); }
  } con;
  con.name += path("con.zip").wstring();
  HANDLE stored = CreateFileW(con.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(stored, INVALID_HANDLE_VALUE);
  CloseHandle(stored);
  System sys;
  ListFile* list = sys.open_list("upload.lst");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(sys.list_printf(list, "%s\n", "C:\\up\\A.ZIP"), 12);

  // The folder's own name lets a pattern leave the folder and come back into it, reaching the open
  // list by a roundabout path.
  const std::string folder = dir_.filename().string();
  struct Case {
    std::string pattern;
    int attrib;
    std::set<std::string> expected;
  } cases[] = {
      {"*", 0, {"a.zip", "con.zip"}},
      {"*", FA_DIREC, {"a.zip", "con.zip", "sub"}},
      {"*.lst", 0, {}},
      {"UPLOAD.LST", 0, {}},
      {dir_text() + "\\*.*", 0, {"a.zip", "con.zip"}},
      {"..\\" + folder + "\\*", 0, {"a.zip", "con.zip"}},
      {"sub/..\\*", 0, {"a.zip", "con.zip"}},
      {"sub\\*", 0, {"upload.lst"}},
  };
  // The expected sets are the same on both calls. The text in when only tells in a failure message
  // which of the two rounds it came from.
  auto search_all = [&](const char* when) {
    for (const Case& c : cases) {
      EXPECT_EQ(names(sys, c.pattern, c.attrib), c.expected) << c.pattern << ", " << when;
    }
  };
  search_all("one name");
  // The link is made after the list was opened, because open_list refuses a file that already has
  // a second name. From here on neither upload.lst nor same.lst may be offered by sys.
  ASSERT_TRUE(CreateHardLinkW(path("same.lst").c_str(), path("upload.lst").c_str(), nullptr));
  search_all("two names");

  System other;
  EXPECT_EQ(names(other, "*", 0),
            (std::set<std::string>{"a.zip", "con.zip", "same.lst", "upload.lst"}));
}

using ListFileTest = Win32TempDirTest;

TEST_F(ListFileTest, LinesAreWrittenThroughWithCrLf) {
  // Longer than the first line written below, so that a list not emptied on opening would show its
  // old tail in the first read.
  write_file("upload.lst", "old content that must go\r\n");
  System sys;
  ListFile* list = sys.open_list("upload.lst");
  ASSERT_NE(list, nullptr);
  // The count is of characters formatted: 11 for the path and 1 for the LF. The CR added in the
  // file is not counted.
  EXPECT_EQ(sys.list_printf(list, "%s\n", "C:\\up\\A.ZIP"), 12);
  // On the disk before the stream is closed, and readable by others meanwhile.
  EXPECT_EQ(read_file("upload.lst"), "C:\\up\\A.ZIP\r\n");
  // A CR that is not followed by LF goes through unchanged. Only the final LF gains a CR, so 4 is
  // returned while 5 bytes are written.
  EXPECT_EQ(sys.list_printf(list, "%s\n", "b\rc"), 4);
  EXPECT_EQ(sys.close_list(list), 0);
  EXPECT_EQ(read_file("upload.lst"), "C:\\up\\A.ZIP\r\nb\rc\r\n");
}

// Two System objects in one process stand for two runs, so the lock has to work between separate
// opens and not merely between processes.
TEST_F(ListFileTest, ASecondOpenIsRefusedAndSpoilsNothing) {
  System first;
  ListFile* mine = first.open_list("upload.lst");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(first.list_printf(mine, "%s\n", "mine.txt"), 9);
  System second;
  std::string why;
  EXPECT_EQ(second.open_list("upload.lst", &why), nullptr);
  EXPECT_EQ(why, "held by another run");
  // Written after the refused open, this line must land right behind the first. The final read
  // thus shows that the refusal neither emptied the file nor disturbed the writer's position.
  ASSERT_EQ(first.list_printf(mine, "%s\n", "more.txt"), 9);
  ASSERT_EQ(first.close_list(mine), 0);
  // Closed, the list is still held against writers, but the transfer program can read it.
  EXPECT_EQ(second.open_list("upload.lst"), nullptr);
  EXPECT_EQ(read_file("upload.lst"), "mine.txt\r\nmore.txt\r\n");
  // The lock outlives close_list and is given up at shutdown, after which the second object can
  // open the same name.
  first.shutdown();
  EXPECT_NE(second.open_list("upload.lst"), nullptr);
}

// Opening a list discards the old content, so a name that shares its file with another must be
// refused before anything is cut off. Otherwise theirs.txt would lose its data through upload.lst.
TEST_F(ListFileTest, ASecondNameOfAnotherFileIsNotEmptied) {
  write_file("theirs.txt", "their data");
  if (!CreateHardLinkW(path("upload.lst").c_str(), path("theirs.txt").c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links on this file system";
  }
  System sys;
  EXPECT_EQ(sys.open_list("upload.lst"), nullptr);
  EXPECT_EQ(read_file("theirs.txt"), "their data");
}

TEST_F(ListFileTest, ALinkIsRefusedAndItsTargetKept) {
  write_file("theirs.txt", "their data");
  // wine 8 reports success but makes no link at all.
  const DWORD made = CreateSymbolicLinkW(path("upload.lst").c_str(), path("theirs.txt").c_str(), 0)
                         ? GetFileAttributesW(path("upload.lst").c_str())
                         : INVALID_FILE_ATTRIBUTES;
  // GetFileAttributesW describes the link itself, not its target, so the reparse bit proves that a
  // link exists. Creating one can also fail for want of privilege, and the test is then skipped,
  // not failed.
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  System sys;
  std::string why;
  EXPECT_EQ(sys.open_list("upload.lst", &why), nullptr);
  EXPECT_EQ(why, "a symbolic link");
  EXPECT_EQ(read_file("theirs.txt"), "their data");
}

TEST_F(ListFileTest, FolderOrInvalidNameIsRefused) {
  std::filesystem::create_directory(path("upload.lst"));
  System sys;
  EXPECT_EQ(sys.open_list("upload.lst"), nullptr);
  // The byte 0xff cannot occur in UTF-8, so this name has no UTF-16 form to open.
  EXPECT_EQ(sys.open_list("bad\xff.lst"), nullptr);
  EXPECT_EQ(sys.open_list(""), nullptr);
}

// The command line, split again by the system's own splitter, gives back every argument.
TEST(CommandLine, EveryArgumentArrivesWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"vemzo2.exe", "COM1", "9600", "Z", "@C:\\comm\\upload.lst"},
      {"vemzo2.exe", "@C:\\My Uploads\\upload.lst"},
      {"vemzo2.exe", "", "a\tb", "x y z"},
      {"vemzo2.exe", "say \"hi\"", "\"", "\\\"", "a\\\\\"b"},
      {"vemzo2.exe", "C:\\dir with space\\", "C:\\dir\\", "\\\\server\\share\\"},
      {"vemzo2.exe", "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad.txt"},
      {"my transfer.exe", "COM 1"},
  };
  // In the splitter's rules, backslashes matter only before a quote, where each must be doubled
  // and the quote itself escaped. For the argument a\\"b, the two backslashes and the quote become
  // five backslashes and a quote. A trailing backslash likewise needs doubling when a closing
  // quote follows it.
  for (const auto& args : cases) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    // windows_command_line is given no count, so the null entry is what marks the end of the
    // arguments.
    argv.push_back(nullptr);
    const std::string line = windows_command_line(argv.data());
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(wide(line).c_str(), &count);
    ASSERT_NE(split, nullptr) << line;
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(wide_to_utf8(split[i]));
    // The array and its strings are one allocation, released by this single call. The arguments
    // must have been copied into back before it.
    LocalFree(split);
    EXPECT_EQ(back, args) << line;
  }
}

class RunTest : public Win32TempDirTest {
 protected:
  void SetUp() override {
    Win32TempDirTest::SetUp();
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    stub_ = std::filesystem::path(self).parent_path().parent_path() / L"stub" / L"vemzo2.exe";
    ASSERT_TRUE(std::filesystem::exists(stub_)) << stub_;
    // Called without a buffer, it returns the length needed including the terminating null.
    // old_path_ therefore ends in a null of its own, and TearDown passes c_str(), which is read
    // only up to that null.
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    old_path_.resize(n);
    GetEnvironmentVariableW(L"PATH", old_path_.data(), n);
  }
  // Environment variables belong to the whole process, so a changed PATH or status would carry
  // over into later tests. The null value removes VEMZO2_STATUS altogether.
  void TearDown() override {
    SetEnvironmentVariableW(L"PATH", old_path_.c_str());
    SetEnvironmentVariableW(L"VEMZO2_STATUS", nullptr);
    Win32TempDirTest::TearDown();
  }
  void install(const std::string& where, const std::string& as = "vemzo2.exe") {
    std::filesystem::create_directories(path(where));
    std::filesystem::copy_file(stub_, path(where) / name(as),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void set_path(const std::string& folders) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", wide(folders).c_str()));
  }
  // Takes the same two steps as a lookup by name: read PATH, then search its folders. An empty
  // result means that either step gave nothing.
  std::string found(const char* program) {
    std::string folders;
    return ::search_path(folders) ? find_program(program, folders.c_str()) : std::string();
  }
  // With an empty file name the result is the folder with a trailing backslash, the form the tests
  // use for PATH entries.
  std::string in(const std::string& where, const std::string& file = "vemzo2.exe") {
    return dir_text() + "\\" + where + "\\" + file;
  }

  std::filesystem::path stub_;
  std::wstring old_path_;
};

TEST_F(RunTest, ProgramIsLookedForOnThePathOnly) {
  install("d1");
  install("d2");
  install(".");  // one in the current folder too: never run by its name alone
  // A folder bearing the program's name. The search must pass over it and go on to the next PATH
  // entry, which the case with the quoted d2 checks.
  std::filesystem::create_directories(path("dir/vemzo2.exe"));
  std::filesystem::create_directories(path("bat"));
  write_file("bat/vemzo2.exe.cmd", "@echo off\r\n");
  write_file("bat/vemzo2.cmd", "@echo off\r\n");
  install("noext", "vemzo2.exe");

  struct Case {
    std::string path;
    const char* program;
    std::string expected;
  } cases[] = {
      {in("d1", "") + ";" + in("d2", ""), "vemzo2.exe", in("d1")},
      {in("d2", "") + ";" + in("d1", ""), "vemzo2.exe", in("d2")},
      {";" + in("dir", "") + ";\"" + in("d2", "") + "\"", "vemzo2.exe", in("d2")},
      {in("bat", ""), "vemzo2", ""},  // no .cmd, whatever the search would find
      {in("bat", ""), "vemzo2.cmd", ""},
      {in("noext", ""), "vemzo2", in("noext")},  // ".exe" appended to a name without a dot
      {"", "vemzo2.exe", ""},
      {in("d2", ""), "missing.exe", ""},
      // "." and relative folders name the current folder or one below it: never searched.
      {".", "vemzo2.exe", ""},
      {"d1;.\\d2", "vemzo2.exe", ""},
      {".;d1;" + in("d2", ""), "vemzo2.exe", in("d2")},
  };
  for (const Case& c : cases) {
    set_path(c.path);
    EXPECT_EQ(found(c.program), c.expected) << c.path << " " << c.program;
  }
  // A name with a folder is taken as written, the current folder included.
  EXPECT_EQ(found(".\\vemzo2.exe"), dir_text() + "\\vemzo2.exe");
  // PATH is still the one from the last case, which leads to d2, yet the copy in d1 is found: a
  // full path bypasses the search.
  EXPECT_EQ(found((in("d1")).c_str()), in("d1"));
}

TEST_F(RunTest, ChildGetsItsArgumentsAndItsStatusComesBack) {
  install("bin");
  set_path(in("bin", ""));
  // Set in this process and inherited by the child, which tells the stub the exit code to end
  // with.
  SetEnvironmentVariableW(L"VEMZO2_STATUS", L"7");
  write_file("my list.lst", "C:\\a b\\x.zip\r\n");
  const std::string list = "@" + dir_text() + "\\my list.lst";
  const char* argv[] = {"vemzo2.exe", "COM 1", "9600", "Z", list.c_str(), nullptr};
  System sys;
  EXPECT_EQ(sys.run_and_wait("vemzo2.exe", argv), 7);
  // The stub writes its arguments one to a line, then "--" and the content of the file named after
  // the @. Spaces in "COM 1" and in the list's path would split them here if the quoting were
  // wrong.
  EXPECT_EQ(read_file("vemzo2.out"), "COM 1\n9600\nZ\n" + list + "\n--\nC:\\a b\\x.zip\r\n");
}

TEST_F(RunTest, ChildEndedByACrashOrCtrlCIsNotTakenForNotStarted) {
  install("bin");
  set_path(in("bin", ""));
  // STATUS_CONTROL_C_EXIT and STATUS_ACCESS_VIOLATION, as the system reports such endings.
  for (const wchar_t* status : {L"-1073741510", L"-1073741819"}) {
    SetEnvironmentVariableW(L"VEMZO2_STATUS", status);
    const char* argv[] = {"vemzo2.exe", nullptr};
    System sys;
    // The two values are 0xC000013A and 0xC0000005 read as signed 32-bit numbers. Passed on as
    // they are they would be negative, and a caller could confuse them with the -1 for nothing
    // run.
    EXPECT_GT(sys.run_and_wait("vemzo2.exe", argv), 0);
  }
}

TEST_F(RunTest, NothingStartedGivesMinusOne) {
  install(".");  // in the current folder only, which PATH does not name
  install("other", "vemzo3.exe");
  set_path(in("other", ""));
  const char* argv[] = {"vemzo2.exe", nullptr};
  System sys;
  EXPECT_EQ(sys.run_and_wait("vemzo2.exe", argv), -1);
  // read_file answers "<missing>" for a file that is not there. The stub would have created this
  // one, so the copy in the current folder was not started either.
  EXPECT_EQ(read_file("vemzo2.out"), "<missing>");
}

TEST_F(RunTest, FullPathNamesTheCurrentFolderWithBackslashes) {
  System sys;
  EXPECT_EQ(sys.full_path("upload.lst"), dir_text() + "\\upload.lst");
}

using StreamTest = Win32TempDirTest;

// Binary mode switches off the C library's own translation of line ends and Ctrl-Z. The tests then
// see exactly the bytes that System writes, and System gets the input bytes untouched.
int open_fd(const std::filesystem::path& file, int flags) {
  return _wopen(file.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE);
}

TEST_F(StreamTest, StandardOutputWritesLfAsCrLf) {
  const int out = open_fd(path("out"), _O_WRONLY | _O_CREAT | _O_TRUNC);
  ASSERT_GE(out, 0);
  {
    System sys(nullptr, 0, out, 2);
    // The count is taken before translation: 9 characters up to the second LF, 2 digits, then CR
    // and LF make 13. The explicit CR stays and its LF still gains another, hence the doubled CR
    // in the file.
    EXPECT_EQ(sys.std_printf("\nSYNTAX:%s\n%zu\r\n", "", static_cast<size_t>(19)), 13);
  }
  _close(out);
  EXPECT_EQ(read_file("out"), "\r\nSYNTAX:\r\n19\r\r\n");
}

TEST_F(StreamTest, RedirectedInputDropsCrAndEndsAtCtrlZ) {
  // The Ctrl-Z literal is split in two because a hex escape takes in every hex digit after it, and
  // the "af" of "after" would be read as part of the number.
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"last without end", {"last without end"}},
      {"a\r\n\x1a"
       "after\r\n",
       {"a"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    write_file("in", c.input);
    const int in = open_fd(path("in"), _O_RDONLY);
    ASSERT_GE(in, 0);
    System sys(nullptr, in, 1, 2);
    std::vector<std::string> lines;
    // A value that no input contains shows that input_line leaves the buffer alone at the end:
    // empty input keeps it, and otherwise the last line read remains.
    std::string line = "unchanged";
    while (sys.input_line(line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.input;
    EXPECT_EQ(line, c.lines.empty() ? "unchanged" : c.lines.back());
    _close(in);
  }
}

}  // namespace
