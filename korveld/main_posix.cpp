// korveld: the program on a POSIX terminal.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/memory_display.h"
#include "console/terminal_display.h"
#include "korveld/korveld.h"
#include "system/signals.h"

namespace {

// The controlling terminal, open for writing, when standard output is a terminal other than
// it: a terminal program that runs a command on its serial line (picocom's --send-cmd) gives it
// the line as standard input and output. Text written there would reach the device, whose shell
// would read it as commands, so the program's own text goes to the controlling terminal, where
// the screen is. -1 when standard output is the controlling terminal, not a terminal at all (a
// pipe or a file stays standard output), or there is no controlling terminal.
int terminal_for_output() {
  // tcgetsid answers only for the caller's controlling terminal.
  if (::isatty(1) == 0 || ::tcgetsid(1) >= 0) return -1;
  return ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

int main(int argc, char* argv[]) {
  // The version alone is printed before the terminal is taken, so the screen stays as it is.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    if (const int tty = terminal_for_output(); tty >= 0) (void)::dup2(tty, 1);
    std::printf("korveld %s\n", KORVELD_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A standard descriptor that was closed is opened on /dev/null first, so that nothing opened
  // later (the terminal, the list file) takes its number: a closed standard input then reads as
  // an empty one, and the run ends as an abandoned upload does.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  const int text_fd = terminal_for_output();
  // The transfer program is waited for, whatever the caller left SIGCHLD at.
  default_child_signal();
  // A file-size limit is then met like a full disk: the list write fails and is reported.
  ignore_file_size_signal();
  std::string refusal;
  std::unique_ptr<Display> display = TerminalDisplay::open(&refusal);
  // The usage text, all that a wrong number of arguments gets, needs no screen.
  if (!refusal.empty() && !usage_only(argc)) {
    // The screen cannot be shown: nothing is drawn and no list is made.
    System system(nullptr);
    system.err_printf("\nkorveld: %s\n", refusal.c_str());
    system.exit_process(0);
  }
  if (!display) display = std::make_unique<MemoryDisplay>(80, 25);
  Console console(*display);
  console.console_init();
  System system(display.get());
  if (text_fd >= 0) system.send_output_to(text_fd);
  Korveld korveld(console, system);
  const int status = korveld.run(argc, argv);
  system.exit_process(status);
}
