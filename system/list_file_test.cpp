#include "system/list_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "system/system.h"
#include "system/temp_dir_test.h"

namespace {

using ListFileTest = TempDirTest;

TEST_F(ListFileTest, LinesAreWrittenThroughWithCrLf) {
  System sys;
  // A new file gets 0666 less the umask.
  mode_t old_mask = ::umask(027);
  ListFile* fresh = sys.open_list(path("fresh.lst").c_str());
  ::umask(old_mask);
  ASSERT_NE(fresh, nullptr);
  struct stat st;
  ASSERT_EQ(::stat(path("fresh.lst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(sys.close_list(fresh), 0);

  // An existing one is emptied.
  write_file("upload.lst", "old content that must go\r\n");
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(::stat(path("upload.lst").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // A program started later inherits the descriptor.
  EXPECT_EQ(::fcntl(list->fd(), F_GETFD) & FD_CLOEXEC, 0);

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

TEST_F(ListFileTest, FullDeviceFailsEveryLine) {
  ASSERT_EQ(::symlink("/dev/full", path("upload.lst").c_str()), 0);
  System sys;
  ListFile* list = sys.open_list(path("upload.lst").c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(sys.list_printf(list, "%s\n", "d:\\up\\A.ZIP"), -1);
  EXPECT_EQ(sys.list_printf(list, "%s\n", "d:\\up\\B.ZIP"), -1);
  EXPECT_EQ(sys.close_list(list), 0);
}

// Lowers the file-size limit with SIGXFSZ ignored, so that a write past it fails with EFBIG
// instead of ending the process; both are put back afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit lower = old_;
    lower.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_;
  void (*old_handler_)(int);
  bool ok_;
};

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
