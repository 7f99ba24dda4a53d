// korveld.exe: the program on the Windows console.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "console/memory_display.h"
#include "console/win32_console_display.h"
#include "korveld/korveld.h"
#include "system/utf16_win32.h"

int wmain(int argc, wchar_t* argv[]) {
  // Text-mode line ends are the services' own business (LF written as CR LF, CR dropped on
  // input): the C runtime must pass bytes through unchanged.
  for (int fd = 0; fd <= 2; ++fd) (void)_setmode(fd, _O_BINARY);
  // The version alone is printed before the console is drawn on, so the screen stays as it is.
  if (argc == 2 && std::wcscmp(argv[1], L"--version") == 0) {
    std::printf("korveld %s\r\n", KORVELD_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Names arrive in UTF-16 as the system split the command line; the program works in UTF-8.
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(wide_to_utf8(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);

  std::unique_ptr<Display> display = Win32ConsoleDisplay::open();
  if (!display) display = std::make_unique<MemoryDisplay>(80, 25);
  Console console(*display);
  console.console_init();
  System system(display.get());
  Korveld korveld(console, system);
  const int status = korveld.run(argc, pointers.data());
  system.exit_process(status);
}
