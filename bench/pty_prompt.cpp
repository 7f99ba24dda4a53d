// Starts a program on a new pseudo-terminal of 80 x 25 and ends as soon as TEXT has appeared in
// what the program wrote to it: the time from start to the first prompt, when run under a timer.
// The program is then killed. Status 0 when TEXT appeared, 1 when the program ended or 10 s
// passed first, 2 on a usage or system error.
//   bench_pty_prompt TEXT PROGRAM [ARG...]

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TEXT PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const std::string text = argv[1];
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  // Only the last text.size() - 1 bytes need keeping between reads.
  std::string seen;
  bool found = false;
  char buf[4096];
  while (!found) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    found = seen.find(text) != std::string::npos;
    if (seen.size() > text.size()) seen.erase(0, seen.size() - text.size());
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(master);
  return found ? 0 : 1;
}
