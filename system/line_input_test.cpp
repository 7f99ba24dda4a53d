/*
 * Tests System::input_line on real descriptors: a packet socket for exact read boundaries, a pipe
 * for bulk data and a pseudo terminal for read errors and terminal input. A FakeTerminal plays the
 * display, and its count of reads shows which way the input came. The buffer is filled with a
 * marker before many calls, since a false result must leave it alone at the end of input but put
 * the partial text in it after an error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "system/fake_terminal_test.h"
#include "system/system.h"

namespace {

using namespace std::string_literals;

// The two ends of a pseudo terminal, the far end in raw mode so bytes pass unchanged.
struct Pty {
  // A step that fails leaves slave at -1, which the tests assert on before they go on; the
  // destructor closes whatever was opened.
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    struct termios t;
    if (slave >= 0 && ::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  int master = -1;
  int slave = -1;
};

// Every line input_line gives for input that arrives in the given pieces, one read each
// (a packet socket hands out one piece per read); checks that the end leaves the buffer as
// it was.
std::vector<std::string> lines_of(const std::vector<std::string>& pieces) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  for (const std::string& p : pieces) {
    // All pieces are written before the first read, so together they must fit in the socket's
    // buffer.
    EXPECT_EQ(::write(fds[1], p.data(), p.size()), static_cast<ssize_t>(p.size()));
  }
  ::close(fds[1]);
  std::vector<std::string> lines;
  {
    System sys(nullptr, fds[0]);
    std::string buffer = "untouched";
    while (sys.input_line(buffer)) {
      lines.push_back(buffer);
      // Without this reset the last line returned would still be in the buffer, and the check
      // after the loop could not tell an unchanged buffer.
      buffer = "untouched";
    }
    EXPECT_EQ(buffer, "untouched");
    // The end stays the end.
    EXPECT_FALSE(sys.input_line(buffer));
    EXPECT_EQ(buffer, "untouched");
  }
  ::close(fds[0]);
  return lines;
}

TEST(InputLine, TextModeLines) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    Lines pieces;
    Lines lines;
  };
  // A CR alone does not make a last line, and Ctrl+Z at a line start adds no empty one. The
  // literal after \x1a is split because the c that follows would be read as another hex digit; the
  // s suffix keeps the text past the NUL.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"cr lf split over two reads", {"abc\r", "\ndef\r\n"}, {"abc", "def"}},
      {"every cr dropped", {"a\r\r\nb\rc\n"}, {"a", "bc"}},
      {"only cr", {"\r"}, {}},
      {"last line without lf", {"one\ntwo"}, {"one", "two"}},
      {"empty lines", {"\n", "\r\n"}, {"", ""}},
      {"line over several reads", {"ab", "c", "d\n"}, {"abcd"}},
      {"ctrl-z ends the input", {"x\x1a", "more\n"}, {"x"}},
      {"ctrl-z at a line start", {"a\n\x1a", "b\n"}, {"a"}},
      {"ctrl-z mid block",
       {"a\nb\x1a"
        "c\nd\n"},
       {"a", "b"}},
      {"nul kept", {"nul\0byte\n"s}, {"nul\0byte"s}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.pieces), c.lines) << c.what;
}

TEST(InputLine, LongLineFromAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string big(1 << 20, 'q');
  big[12345] = '\r';
  // The data, over 2 MiB, is more than a pipe normally holds, so writing it from the reading
  // thread would block for good.
  std::thread writer([&] {
    std::string data = big + "\n" + big + "\nshort\n";
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  System sys(nullptr, fds[0]);
  std::string buffer;
  // Kept up to its limit, the line is still read to its end.
  LineOptions limited;
  limited.limit = 260;
  ASSERT_TRUE(sys.input_line(buffer, limited));
  EXPECT_EQ(buffer, std::string(260, 'q'));
  ASSERT_TRUE(sys.input_line(buffer));
  // The CR at 12345 is dropped on reading, so the line expected is one byte shorter than the one
  // sent. The first read stopped keeping bytes at 260, long before it.
  big.erase(12345, 1);
  EXPECT_EQ(buffer, big);
  ASSERT_TRUE(sys.input_line(buffer));
  EXPECT_EQ(buffer, "short");
  EXPECT_FALSE(sys.input_line(buffer));
  writer.join();
  ::close(fds[0]);
}

TEST(InputLine, ReadErrorKeepsWhatWasRead) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_EQ(::write(pty.slave, "abc", 3), 3);
  // Once its far end is closed, reading the pseudo terminal fails with EIO.
  ::close(pty.slave);
  // Keeps the destructor from closing the same number again, which may belong to another
  // descriptor by then.
  pty.slave = -1;
  System sys(nullptr, pty.master);
  std::string buffer = "before";
  EXPECT_FALSE(sys.input_line(buffer));
  EXPECT_EQ(buffer, "abc");

  System bad(nullptr, -1);
  buffer = "before";
  EXPECT_FALSE(bad.input_line(buffer));
  // A read that fails before any byte arrives still replaces the buffer, here with an empty text.
  EXPECT_EQ(buffer, "");
}

TEST(InputLine, TerminalUsesTheDisplaysLineInput) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  FakeTerminal display;
  display.answers = {{LineStatus::ok, "typed"},
                     {LineStatus::ok, ""},
                     {LineStatus::error, "partial"},
                     {LineStatus::end, "ignored"}};
  System sys(&display, pty.slave);
  std::string buffer = "x";
  EXPECT_TRUE(sys.input_line(buffer));
  EXPECT_EQ(buffer, "typed");
  EXPECT_TRUE(sys.input_line(buffer));
  EXPECT_EQ(buffer, "");
  EXPECT_FALSE(sys.input_line(buffer));
  EXPECT_EQ(buffer, "partial");
  buffer = "untouched";
  EXPECT_FALSE(sys.input_line(buffer));
  // The text that comes with an end status is not passed on.
  EXPECT_EQ(buffer, "untouched");
  EXPECT_EQ(display.reads, 4);
}

TEST(InputLine, RedirectedInputIsReadDirectlyEvenWithATerminalDisplay) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "piped\r\n", 7), 7);
  ::close(fds[1]);
  FakeTerminal display;
  // This answer must stay unused: were the display asked, the buffer would hold "typed".
  display.answers = {{LineStatus::ok, "typed"}};
  System sys(&display, fds[0]);
  std::string buffer;
  EXPECT_TRUE(sys.input_line(buffer));
  EXPECT_EQ(buffer, "piped");
  EXPECT_EQ(display.reads, 0);
  ::close(fds[0]);
}

}  // namespace
