#include "system/run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "system/fake_terminal_test.h"
#include "system/list_file.h"
#include "system/signals.h"
#include "system/system.h"
#include "system/temp_dir_test.h"

namespace {

class RunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* p = std::getenv("PATH");
    had_path_ = p != nullptr;
    if (had_path_) old_path_ = p;
    ASSERT_EQ(::mkdir(path("d1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("d2").c_str(), 0755), 0);
  }
  void TearDown() override {
    if (had_path_) {
      ::setenv("PATH", old_path_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    TempDirTest::TearDown();
  }

  // A shell script whose body runs with the temporary directory in $T.
  void script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    write_file(name, "#!/bin/sh\nT='" + dir_ + "'\n" + body + "\n", mode);
  }
  // A vemzo2.exe in directory where that writes where it ran to the file "ran".
  void transfer_program(const std::string& where) {
    script(where + "/vemzo2.exe", "echo " + where + " >> \"$T/ran\"");
  }
  int run(System& sys, const char* program) {
    const char* argv[] = {"vemzo2.exe", "COM1", nullptr};
    return sys.run_and_wait(program, argv);
  }
  std::string ran() {
    std::string r = read_file("ran");
    ::unlink(path("ran").c_str());
    return r;
  }

 private:
  bool had_path_ = false;
  std::string old_path_;
};

TEST_F(RunTest, SearchPathOrderDecides) {
  transfer_program("d1");
  transfer_program("d2");
  transfer_program(".");
  ASSERT_EQ(::mkdir(path("d3").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("d3/vemzo2.exe").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("d4").c_str(), 0755), 0);
  script("d4/vemzo2.exe", "echo d4 >> \"$T/ran\"", 0644);
  enter();
  struct Case {
    std::string path;
    std::string ran;
    const char* why;  // when nothing ran
  };
  const std::string d1 = dir_ + "/d1", d2 = dir_ + "/d2";
  const char* none = "not found: PATH names no absolute folder";
  const std::vector<Case> cases = {
      {d1 + ":" + d2, "d1\n", ""},
      {d2 + ":" + d1, "d2\n", ""},
      {d2 + "/:" + d1, "d2\n", ""},
      // A directory or a file without execute permission by that name is passed over.
      {dir_ + "/d3:" + dir_ + "/d4:" + d2, "d2\n", ""},
      {dir_ + "/d3", "<missing>", "not executable"},
      // Empty entries, "." and relative directories name the current directory or one below
      // it, the folder being uploaded from: they are never searched.
      {d1 + ":", "d1\n", ""},
      {":" + d2, "d2\n", ""},
      {".:" + d2, "d2\n", ""},
      {d2 + ":.", "d2\n", ""},
      {d2 + "::" + d1, "d2\n", ""},
      {dir_ + "/d4::" + d1, "d1\n", ""},
      {"d1:" + d2, "d2\n", ""},
      {"", "<missing>", none},
      {".", "<missing>", none},
      {"::", "<missing>", none},
      {"d1", "<missing>", none},
      {"d1:./d2:.", "<missing>", none},
  };
  System sys;
  for (const Case& c : cases) {
    ASSERT_EQ(::setenv("PATH", c.path.c_str(), 1), 0);
    EXPECT_EQ(run(sys, "vemzo2.exe"), c.ran == "<missing>" ? -1 : 0) << c.path;
    EXPECT_EQ(ran(), c.ran) << c.path;
    if (c.ran == "<missing>") {
      EXPECT_EQ(sys.why_not_run(), c.why) << c.path;
    }
  }
}

TEST_F(RunTest, ANameWithADirectoryIsTakenAsWritten) {
  transfer_program("d1");
  transfer_program("d2");
  enter();
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d2").c_str(), 1), 0);
  System sys;
  EXPECT_EQ(run(sys, "d1\\vemzo2.exe"), 0);
  EXPECT_EQ(ran(), "d1\n");
  EXPECT_EQ(run(sys, (dir_ + "\\d1/vemzo2.exe").c_str()), 0);
  EXPECT_EQ(ran(), "d1\n");
  EXPECT_EQ(run(sys, "./vemzo2.exe"), -1);
  EXPECT_EQ(ran(), "<missing>");
}

TEST_F(RunTest, NothingRunsAndNothingIsPrintedWhenTheProgramCannotStart) {
  script("d1/plain", "echo plain >> \"$T/ran\"", 0644);
  write_file("d1/noscript", "echo this is not a program\n", 0755);
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d1").c_str(), 1), 0);
  struct Case {
    std::string program;
    const char* why;
  };
  const Case cases[] = {
      {"vemzo2.exe", "not found on PATH"},
      {"", "not found on PATH"},
      {"plain", "not executable"},
      {dir_ + "/d1/plain", "not executable"},
      {dir_ + "/d1", "not executable"},
      {dir_ + "/missing/vemzo2.exe", "not found"},
      {"../d1/plain", "not found"},
      // Found, but the system cannot run it.
      {dir_ + "/d1/noscript", "Exec format error"},
  };

  // Standard output and error go to a file while the calls run.
  int capture = ::open(path("printed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(capture, 0);
  int saved_out = ::dup(1), saved_err = ::dup(2);
  ASSERT_EQ(::dup2(capture, 1), 1);
  ASSERT_EQ(::dup2(capture, 2), 2);
  std::vector<std::pair<int, std::string>> results;
  int releases_before_last = -1;
  {
    FakeTerminal display;
    System sys(&display);
    const char* no_args[] = {nullptr};
    results.emplace_back(sys.run_and_wait("true", no_args), sys.why_not_run());
    results.emplace_back(sys.run_and_wait(nullptr, no_args), sys.why_not_run());
    for (const Case& c : cases) {
      // Nothing was found so far, so the terminal was not handed over.
      if (&c == &cases[std::size(cases) - 1]) releases_before_last = display.releases;
      results.emplace_back(run(sys, c.program.c_str()), sys.why_not_run());
    }
  }
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(capture);

  std::vector<std::pair<int, std::string>> expected(2, {-1, "Invalid argument"});
  for (const Case& c : cases) expected.emplace_back(-1, c.why);
  EXPECT_EQ(results, expected);
  EXPECT_EQ(releases_before_last, 0);
  EXPECT_EQ(read_file("printed"), "");
  EXPECT_EQ(ran(), "<missing>");
}

TEST_F(RunTest, ExitCodeOrSignalComesBack) {
  struct Case {
    const char* body;
    int result;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d1").c_str(), 1), 0);
  System sys;
  for (const Case& c : cases) {
    script("d1/vemzo2.exe", c.body);
    EXPECT_EQ(run(sys, "vemzo2.exe"), c.result) << c.body;
  }
}

TEST_F(RunTest, KeyboardInterruptIsTheChildsWhileItRuns) {
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d1").c_str(), 1), 0);
  System sys;
  // The interrupt reaches the whole foreground group: here the child sends it to the caller
  // and to itself. The caller lives on; the child ends by it, unless the interrupt was
  // ignored from the start (nohup), which the child then inherits.
  script("d1/vemzo2.exe", "kill -INT $PPID; kill -QUIT $PPID; kill -INT $$; exit 9");
  for (auto [disposition, result] : {std::pair{SIG_DFL, 128 + SIGINT}, {SIG_IGN, 9}}) {
    struct sigaction before {};
    before.sa_handler = disposition;
    sigemptyset(&before.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGINT, &before, &saved), 0);
    EXPECT_EQ(run(sys, "vemzo2.exe"), result);
    struct sigaction after {};
    sigaction(SIGINT, &saved, &after);
    EXPECT_EQ(after.sa_handler, disposition);  // put back as it was
  }
}

// A request to end that comes while the child runs is passed on to it, and the child is still
// waited for; the caller learns of it so that it can end by it. One ignored from the start is
// left ignored and reaches nobody.
TEST_F(RunTest, EndRequestsArePassedOnToTheChildAndItIsWaitedFor) {
  // The child asks the caller to end and then waits to be told; told, it takes its time.
  script(
      "d1/vemzo2.exe",
      "trap 'echo \"got $1\" >> \"$T/got\"; sleep 0.2; echo done >> \"$T/got\"; exit 7' TERM HUP\n"
      "kill -$1 $PPID\n"
      "i=0; while [ $i -lt 20 ]; do sleep 0.05; i=$((i + 1)); done\n"
      "exit 9");
  const std::string program = dir_ + "/d1/vemzo2.exe";
  struct Case {
    int sig;
    const char* name;
    void (*disposition)(int);
    int result;
    int passed_on;
    const char* got;
  };
  const Case cases[] = {
      {SIGTERM, "TERM", SIG_DFL, 7, SIGTERM, "got TERM\ndone\n"},
      {SIGHUP, "HUP", SIG_DFL, 7, SIGHUP, "got HUP\ndone\n"},
      {SIGTERM, "TERM", SIG_IGN, 9, 0, "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction before {};
    before.sa_handler = c.disposition;
    sigemptyset(&before.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(c.sig, &before, &saved), 0);
    const char* argv[] = {"vemzo2.exe", c.name, nullptr};
    int passed_on = -1;
    EXPECT_EQ(spawn_and_wait(program, argv, 0, 1, 2, &passed_on), c.result);
    EXPECT_EQ(passed_on, c.passed_on);
    EXPECT_EQ(read_file("got"), c.got);
    struct sigaction after {};
    sigaction(c.sig, &saved, &after);
    EXPECT_EQ(after.sa_handler, c.disposition);  // put back as it was
    ::unlink(path("got").c_str());
  }
}

// With SIGXFSZ ignored by the program, a write past the limit fails instead of ending it; the
// child gets SIGXFSZ as the program had it before.
TEST_F(RunTest, TheFileSizeSignalIsIgnoredHereButNotInTheChild) {
  script("d1/vemzo2.exe",
         "while read k v; do [ \"$k\" = SigIgn: ] && echo \"$v\" > \"$T/ignored\"; done "
         "< /proc/$$/status\nexit 0");
  const std::string program = dir_ + "/d1/vemzo2.exe";
  const char* argv[] = {"vemzo2.exe", nullptr};
  const unsigned long long bit = 1ULL << (SIGXFSZ - 1);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &saved), 0);
  ignore_file_size_signal();
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int fd = ::open(path("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(::write(fd, "12345678", 8), 4);
  EXPECT_EQ(::write(fd, "5", 1), -1);  // the signal would have ended the test here
  EXPECT_EQ(errno, EFBIG);
  ::close(fd);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(spawn_and_wait(program, argv, 0, 1, 2), 0);
  EXPECT_EQ(std::stoull(read_file("ignored"), nullptr, 16) & bit, 0u);
  sigaction(SIGXFSZ, &saved, nullptr);
}

TEST_F(RunTest, ArgumentsAndEnvironmentArriveAsGiven) {
  script("d1/vemzo2.exe",
         "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$T/args\"\n"
         "printf '%s' \"$KORVELD_PROBE\" > \"$T/env\"");
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d1").c_str(), 1), 0);
  ASSERT_EQ(::setenv("KORVELD_PROBE", " two  blanks ", 1), 0);
  const char* argv[] = {
      "vemzo2.exe", "COM1",       "57600", "Z",        "@d:\\comm\\qv\\upload.lst",
      "two words",  "say \"hi\"", "",      "'single'", "*.*",
      "$HOME",      nullptr};
  System sys;
  EXPECT_EQ(sys.run_and_wait("vemzo2.exe", argv), 0);
  ::unsetenv("KORVELD_PROBE");
  EXPECT_EQ(read_file("args"),
            "[COM1]\n[57600]\n[Z]\n[@d:\\comm\\qv\\upload.lst]\n[two words]\n[say \"hi\"]\n[]\n"
            "['single']\n[*.*]\n[$HOME]\n");
  EXPECT_EQ(read_file("env"), " two  blanks ");

  // The child's own first argument is the one given, not the path it was found under; its
  // standard output is the one this object was given.
  int out = ::open(path("cmdline").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  {
    System to_file(nullptr, 0, out, 2);
    const char* cat[] = {"given name", "/proc/self/cmdline", nullptr};
    ::unsetenv("PATH");  // the system's default path finds cat
    EXPECT_EQ(to_file.run_and_wait("cat", cat), 0);
  }
  ::close(out);
  EXPECT_EQ(read_file("cmdline"), std::string("given name\0/proc/self/cmdline\0", 30));
}

// The list's lock is the child's too, at descriptor 10 and there only: the list stays locked as
// long as the child runs, also when this process is ended first.
TEST_F(RunTest, TheChildHoldsTheListsLockAtDescriptorTen) {
  System sys;
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(sys.close_list(list), 0);
  script("d1/vemzo2.exe",
         "for f in /proc/$$/fd/*; do echo \"${f##*/} $(/bin/readlink \"$f\")\"; done > \"$T/fds\"");
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d1").c_str(), 1), 0);
  EXPECT_EQ(run(sys, "vemzo2.exe"), 0);
  std::string lines = read_file("fds");
  std::string held;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    if (line.size() > 11 && line.compare(line.size() - 11, 11, "/upload.lst") == 0) {
      held += line + "\n";
    }
    at = end + 1;
  }
  EXPECT_EQ(held, std::to_string(kListLockFd) + " " + path("upload.lst") + "\n") << lines;
  EXPECT_EQ(kListLockFd, 10);  // as the README and the manual tell a transfer program
}

// Once the child has started, a wait that fails is not a start that failed: with SIGCHLD
// ignored the system reaps the child itself, and the wait fails with ECHILD.
TEST_F(RunTest, AChildThatCannotBeWaitedForIsNoChildThatDidNotStart) {
  script("d1/vemzo2.exe", "echo ran > \"$T/ran\"");
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d1").c_str(), 1), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  System sys;
  const int status = run(sys, "vemzo2.exe");
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(status, kNotWaitedFor);
  EXPECT_EQ(sys.why_not_run(), "could not be waited for: No child processes");
  EXPECT_EQ(ran(), "ran\n");
}

TEST_F(RunTest, ChildGetsTheListFileAndStandardInputButNotCloseOnExecDescriptors) {
  write_file("input", "first\nsecond\nthird\n");
  int in = ::open(path("input").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  int private_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(private_fd, 0);
  FakeTerminal display;
  System sys(&display, in);
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(sys.list_printf(list, "%s\n", "parent"), 7);
  std::string line;
  ASSERT_TRUE(sys.input_line(line));
  ASSERT_EQ(line, "first");

  const std::string list_fd = std::to_string(list->fd());
  const std::string private_path = "/dev/fd/" + std::to_string(private_fd);
  script("d1/vemzo2.exe", "echo child >&" + list_fd + "\n" + "if [ -e " + private_path +
                              " ]; then echo leaked > \"$T/private\"; fi\n" +
                              "/bin/cat > \"$T/stdin\"");
  ASSERT_EQ(::setenv("PATH", (dir_ + "/d1").c_str(), 1), 0);
  EXPECT_EQ(run(sys, "vemzo2.exe"), 0);
  EXPECT_EQ(display.releases, 1);
  EXPECT_EQ(read_file("upload.lst"), "parent\r\nchild\n");
  EXPECT_EQ(read_file("private"), "<missing>");
  // What was read ahead of the first line is dropped: neither the child nor a later line
  // input sees it.
  EXPECT_EQ(read_file("stdin"), "");
  EXPECT_FALSE(sys.input_line(line));
  ::close(private_fd);
  ::close(in);
}

}  // namespace
