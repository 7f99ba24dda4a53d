#include <signal.h>

#include <atomic>

#include "transfer/protocol/stop_request.h"

namespace {

std::atomic<int> caught{0};

extern "C" void on_stop_signal(int signal) {
  caught.store(signal);
}

}  // namespace

void catch_stop_requests() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait on the line ends at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A far end that hangs up shows as an error on the line, not as a signal.
  signal(SIGPIPE, SIG_IGN);
}

int stop_status() {
  const int signal = caught.load();
  return signal == 0 ? 0 : 128 + signal;
}

const char* stop_name() {
  switch (caught.load()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}
