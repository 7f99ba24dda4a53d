#include "system/system.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system/fake_terminal_test.h"
#include "system/temp_dir_test.h"

namespace {

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(StdPrintf, LineFeedsBecomeCrLfAndGoOutAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FakeTerminal display;
  {
    System sys(&display, 0, fds[1]);
    EXPECT_EQ(sys.std_printf("Usage: %s port baud type [path]\n", "korveld"), 37);
    EXPECT_EQ(sys.std_printf("%s", "cr\r\nkept"), 8);
    std::string wide(5000, 'w');
    EXPECT_EQ(sys.std_printf("%s\n", wide.c_str()), 5001);
  }
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "Usage: korveld port baud type [path]\r\ncr\r\r\nkept" +
                               std::string(5000, 'w') + "\r\n");
  ::close(fds[0]);
  // Not a terminal: the screen is not involved.
  EXPECT_EQ(display.flushes, 0);

  System closed(nullptr, 0, -1);
  EXPECT_EQ(closed.std_printf("lost\n"), -1);
}

// What the other end of a pseudo-terminal has received, once it holds `length` bytes or none
// has come for 5 s: the system passes what is written on to it a little later.
std::string received(int master, std::size_t length) {
  std::string got;
  while (got.size() < length) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) break;
    char buf[64];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A pseudo-terminal in raw mode: what is written on slave is read unchanged on master.
void open_pty(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios t;
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
}

TEST(StdPrintf, OnTheTerminalTheScreenIsBroughtUpToDateFirst) {
  int master = -1;
  int slave = -1;
  ASSERT_NO_FATAL_FAILURE(open_pty(master, slave));
  FakeTerminal display;
  System sys(&display, 0, slave);
  EXPECT_EQ(sys.std_printf("a\nb\n"), 4);
  EXPECT_EQ(display.flushes, 1);
  EXPECT_EQ(received(master, 6), "a\r\nb\r\n");
  ::close(slave);
  ::close(master);
}

// Standard error on the terminal that shows the screen would be drawn over, so it waits until
// the terminal is given back; anywhere else it goes out at once.
TEST(ErrPrintf, WaitsForTheTerminalToBeGivenBack) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FakeTerminal display;
  {
    System sys(&display, 0, 1, fds[1]);
    EXPECT_EQ(sys.err_printf("\n%s: %s\n", "upload.lst", "why"), 17);
    ::close(fds[1]);
    EXPECT_EQ(drain(fds[0]), "\r\nupload.lst: why\r\n");
    ::close(fds[0]);
  }

  int master = -1;
  int slave = -1;
  ASSERT_NO_FATAL_FAILURE(open_pty(master, slave));
  struct Reporting : FakeTerminal {
    int fd = -1;
    void release() override { (void)!::write(fd, "released|", 9); }
  } terminal;
  terminal.fd = slave;
  System sys(&terminal, 0, 1, slave);
  EXPECT_EQ(sys.err_printf("one\n"), 4);
  EXPECT_EQ(sys.err_printf("two\n"), 4);
  char buf[64];
  EXPECT_EQ(::read(master, buf, sizeof buf), -1);  // nothing yet
  sys.shutdown();
  sys.shutdown();
  const std::string expected = "released|one\r\ntwo\r\nreleased|";
  EXPECT_EQ(received(master, expected.size()), expected);
  ::close(slave);
  ::close(master);
}

using ExitTest = TempDirTest;

TEST_F(ExitTest, ExitWritesOutTheListHandsBackTheTerminalAndKeepsTheStatus) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    // The display says on the pipe when it was handed back.
    struct Reporting : FakeTerminal {
      int fd = -1;
      void release() override { (void)!::write(fd, "released\n", 9); }
    };
    static Reporting display;
    display.fd = report[1];
    static System sys(&display);
    ListFile* list = sys.open_list(path("upload.lst").c_str());
    if (list == nullptr || sys.list_printf(list, "%s\n", "d:\\up\\A.ZIP") != 12) ::_exit(100);
    // A search left open: the list itself is never found, another file is.
    write_file("other.txt", "");
    ffblk blk;
    if (sys.find_first((dir_ + "/*.*").c_str(), &blk, 0) != 0) ::_exit(101);
    sys.exit_process(7);
  }
  ::close(report[1]);
  std::string said = drain(report[0]);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(said, "released\n");
  EXPECT_EQ(read_file("upload.lst"), "d:\\up\\A.ZIP\r\n");
}

using ShutdownTest = TempDirTest;

// Shutdown closes the searches left open and hands the terminal back, each time it is called.
TEST_F(ShutdownTest, ClosesTheOpenSearchesAndCanBeCalledAgain) {
  write_file("a.txt", "");
  FakeTerminal display;
  System sys(&display);
  ffblk blk;
  ASSERT_EQ(sys.find_first((dir_ + "/*.txt").c_str(), &blk, 0), 0);
  ASSERT_EQ(sys.open_searches(), 1);
  sys.shutdown();
  EXPECT_EQ(sys.open_searches(), 0);
  sys.shutdown();
  EXPECT_EQ(display.releases, 2);
  EXPECT_EQ(sys.open_searches(), 0);
}

}  // namespace
