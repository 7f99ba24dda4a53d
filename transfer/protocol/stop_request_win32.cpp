#include "transfer/protocol/stop_request.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<DWORD> caught{~DWORD{0}};

BOOL WINAPI on_console_event(DWORD event) {
  caught.store(event);
  // Taken: the transfer stops and cancels on its own. A close of the console window gives
  // a few seconds for it.
  return TRUE;
}

}  // namespace

void catch_stop_requests() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int stop_status() {
  switch (caught.load()) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return 130;  // as for SIGINT on POSIX
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return 129;  // as for SIGHUP
    default:
      return 0;
  }
}

const char* stop_name() {
  switch (caught.load()) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    default:
      return "the console closing";
  }
}
