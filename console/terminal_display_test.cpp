#include "console/terminal_display.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// As in CI: without a controlling terminal there is no terminal display, and nothing else
// (the program then draws on a memory display).
TEST(TerminalDisplay, IsNotOpenedWithoutAControllingTerminal) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();  // a new session has no controlling terminal
    _exit(TerminalDisplay::open() == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
}  // namespace
