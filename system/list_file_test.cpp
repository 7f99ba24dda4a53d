#include "system/list_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "system/file_size_limit_test.h"
#include "system/system.h"
#include "system/temp_dir_test.h"

namespace {

using ListFileTest = TempDirTest;

TEST_F(ListFileTest, LinesAreWrittenThroughWithCrLf) {
  System sys;
  // A new file gets 0644 less the umask: it is its owner's alone to write, whatever the umask
  // allows, as a list must be.
  struct stat st;
  for (auto [mask, mode] : {std::pair<mode_t, mode_t>{027, 0640}, {0, 0644}}) {
    const mode_t old_mask = ::umask(mask);
    ListFile* fresh = sys.open_list(path("fresh.lst").c_str());
    ::umask(old_mask);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(::stat(path("fresh.lst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << mask;
    EXPECT_EQ(sys.close_list(fresh), 0);
    sys.shutdown();
    ASSERT_EQ(::remove(path("fresh.lst").c_str()), 0);
  }

  // An existing one is emptied.
  write_file("upload.lst", "old content that must go\r\n");
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(::stat(path("upload.lst").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // A program started later inherits the descriptor; the lock's own is closed on exec (the
  // program to read the list is given a copy of it where it expects one).
  EXPECT_EQ(::fcntl(list->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(list->lock_fd(), F_GETFD) & FD_CLOEXEC, 0);

  struct Case {
    const char* text;
    int result;
    std::string file_after;
  };
  const Case cases[] = {
      {"0123456789\n", 11, "0123456789\r\n"},
      {"cr kept\r\n", 9, "cr kept\r\r\n"},
      {"no line end", 11, "no line end"},
      {"\ntwo\nlines\n", 11, "\r\ntwo\r\nlines\r\n"},
      {"", 0, ""},
  };
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(sys.list_printf(list, "%s", c.text), c.result) << c.text;
    expected += c.file_after;
    // Nothing waits in a buffer: the bytes are in the file at once.
    EXPECT_EQ(read_file("upload.lst"), expected) << c.text;
  }
  std::string long_name(1000, 'p');
  EXPECT_EQ(sys.list_printf(list, "d:\\%s\n", long_name.c_str()), 1004);
  expected += "d:\\" + long_name + "\r\n";
  EXPECT_EQ(sys.close_list(list), 0);
  EXPECT_EQ(read_file("upload.lst"), expected);
}

TEST_F(ListFileTest, OpenFailsWhereNoFileCanBeMade) {
  System sys;
  EXPECT_EQ(sys.open_list(path("missing/upload.lst").c_str()), nullptr);
  EXPECT_EQ(sys.open_list(dir_.c_str()), nullptr);
}

// Anything but a plain file of one name, the user's own that nobody else may write, is refused,
// and left as it was: emptying a link would destroy another file, a FIFO or a device would
// swallow the list, and another user who owns the list or may write it could rewrite it once
// this run has written it (the lock keeps other runs off, not other users), so that the
// transfer program sent their files.
TEST_F(ListFileTest, OnlyAPlainFileOfOneNameIsTaken) {
  const std::string kept = "someone else's data\n";
  struct Case {
    const char* what;
    std::function<int()> make;  // makes upload.lst; 0 on success, 1 for a case to pass over
    const char* why;
  };
  const std::string list = path("upload.lst");
  // A list of theirs, in the mode given; given away to another user when that user is given
  // and this test may (only root can give a file away; root is refused it too).
  auto theirs = [&](mode_t mode, uid_t owner) {
    return [&list, mode, owner, this] {
      write_file("upload.lst", "/etc/shadow\r\n", mode);
      if (owner == ::geteuid()) return 0;
      return ::geteuid() != 0 ? 1 : ::chown(list.c_str(), owner, owner);
    };
  };
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {"writable by all", theirs(0666, me), "writable by group or others"},
      {"writable by its group", theirs(0620, me), "writable by group or others"},
      {"writable by others", theirs(0602, me), "writable by group or others"},
      {"another user's", theirs(0644, 65534), "owned by another user"},
      {"another user's, writable by all", theirs(0666, 65534), "owned by another user"},
      {"symbolic link to a file", [&] { return ::symlink(path("other").c_str(), list.c_str()); },
       "a symbolic link"},
      {"dangling symbolic link", [&] { return ::symlink(path("new").c_str(), list.c_str()); },
       "a symbolic link"},
      {"symbolic link to a device", [&] { return ::symlink("/dev/full", list.c_str()); },
       "a symbolic link"},
      {"hard link", [&] { return ::link(path("other").c_str(), list.c_str()); },
       "a file with other hard links"},
      {"FIFO", [&] { return ::mkfifo(list.c_str(), 0644); }, "not a regular file"},
      {"folder", [&] { return ::mkdir(list.c_str(), 0755); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("other", kept);
    const int made = c.make();
    if (made == 1) continue;
    ASSERT_EQ(made, 0);
    struct stat before;
    ASSERT_EQ(::lstat(list.c_str(), &before), 0);
    // A plain file is read before and after; a FIFO would wait for a writer.
    const std::string held = S_ISREG(before.st_mode) ? read_file("upload.lst") : "";
    System sys;
    std::string why;
    EXPECT_EQ(sys.open_list(list.c_str(), &why), nullptr);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(read_file("other"), kept);
    struct stat after;
    ASSERT_EQ(::lstat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(read_file("upload.lst"), held);
    }
    EXPECT_NE(::access(path("new").c_str(), F_OK), 0);  // a dangling link made nothing
    ASSERT_EQ(::remove(list.c_str()), 0);
  }
}

// A terminal device under the list's name is refused, and does not become the controlling
// terminal of a process that has none (the program run from cron has none, and would then get
// that terminal's signals).
TEST_F(ListFileTest, ATerminalOfThatNameIsNotTakenAsTheControllingTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setsid() < 0) ::_exit(10);
    std::string why;
    if (ListFile::open(terminal.c_str(), &why) != nullptr) ::_exit(11);
    if (why != "not a regular file") ::_exit(12);
    ::_exit(::open("/dev/tty", O_RDWR) < 0 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setsid, 11: taken, 12: another reason, 13: became "
                                       "the controlling terminal";
}

// One list, one run: a second stream is refused while the first is open, and also after its
// close, as long as a program may still read the list; the second leaves the lines alone.
TEST_F(ListFileTest, ASecondRunCannotTakeTheList) {
  System first;
  ListFile* list = first.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(first.list_printf(list, "%s\n", "mine.txt"), 9);
  std::string written = "mine.txt\r\n";
  for (const char* when : {"open", "closed"}) {
    SCOPED_TRACE(when);
    System second;
    std::string why;
    EXPECT_EQ(second.open_list(path("upload.lst").c_str(), &why), nullptr);
    EXPECT_EQ(why, "held by another run");
    EXPECT_EQ(read_file("upload.lst"), written);
    if (list != nullptr) {
      // The first run goes on where it was, and nothing stands before its next line.
      EXPECT_EQ(first.list_printf(list, "%s\n", "theirs.bin"), 11);
      written += "theirs.bin\r\n";
      EXPECT_EQ(first.close_list(list), 0);
      list = nullptr;
    }
  }
  EXPECT_EQ(read_file("upload.lst"), "mine.txt\r\ntheirs.bin\r\n");

  // The lock goes with the run.
  first.shutdown();
  System next;
  ListFile* again = next.open_list(path("upload.lst").c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(read_file("upload.lst"), "");
  EXPECT_EQ(::fcntl(again->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(ListFileTest, DiskFullCutsTheFailedLineAndKeepsTheEarlierOnes) {
  System sys;
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  struct Step {
    const char* line;
    int result;
  };
  // 30 bytes allowed: two 12-byte lines fit, the third gets only 6 bytes in and is cut off
  // again; a short line still fits after it, a long one does not.
  const Step steps[] = {
      {"0123456789\n", 11}, {"abcdefghij\n", 11}, {"KLMNOPQRST\n", -1},
      {"ab\n", 3},          {"0123456789\n", -1}, {"z", 1},
  };
  {
    FileSizeLimit limit(30);
    ASSERT_TRUE(limit.ok());
    for (const Step& s : steps) EXPECT_EQ(sys.list_printf(list, "%s", s.line), s.result) << s.line;
  }
  EXPECT_EQ(sys.close_list(list), 0);
  EXPECT_EQ(read_file("upload.lst"), "0123456789\r\nabcdefghij\r\nab\r\nz");
}

TEST_F(ListFileTest, FailedCloseIsReportedAndTheStreamIsGone) {
  System sys;
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(sys.list_printf(list, "%s\n", "kept"), 5);
  int fd = list->fd();
  // Taken away behind the stream's back, the descriptor makes close fail.
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(sys.close_list(list), -1);
  EXPECT_EQ(sys.close_list(list), -1);
  EXPECT_EQ(read_file("upload.lst"), "kept\r\n");

  // The number is free again and now belongs to someone else; the stream must not close it.
  int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  if (null_fd != fd) {
    ASSERT_EQ(::dup2(null_fd, fd), fd);
    ::close(null_fd);
  }
  sys.shutdown();
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
}

TEST_F(ListFileTest, ShutdownClosesListsStillOpen) {
  System sys;
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  int fd = list->fd();
  ASSERT_EQ(sys.list_printf(list, "%s\n", "d:\\up\\A.ZIP"), 12);
  sys.shutdown();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(read_file("upload.lst"), "d:\\up\\A.ZIP\r\n");
  sys.shutdown();
}

}  // namespace
