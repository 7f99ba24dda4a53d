// korveld: the program on a POSIX terminal.

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/memory_display.h"
#include "console/terminal_display.h"
#include "korveld/korveld.h"
#include "system/signals.h"

int main(int argc, char* argv[]) {
  // The version alone is printed before the terminal is taken, so the screen stays as it is.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("korveld %s\n", KORVELD_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A standard descriptor that was closed is opened on /dev/null first, so that nothing opened
  // later (the terminal, the list file) takes its number: a closed standard input then reads as
  // an empty one, and the run ends as an abandoned upload does.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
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
  Korveld korveld(console, system);
  const int status = korveld.run(argc, argv);
  system.exit_process(status);
}
