#include "system/signals.h"

#include <windows.h>

#include <cstdlib>

namespace {

SignalHooks g_hooks;
bool g_caught = false;

BOOL WINAPI on_console_event(DWORD) {
  if (g_hooks.ending != nullptr) g_hooks.ending();
  return FALSE;  // the system's own handling goes on and ends the process
}

}  // namespace

void catch_signals(const SignalHooks& hooks) {
  g_hooks = hooks;
  if (!g_caught) g_caught = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void release_signals() {
  if (g_caught) SetConsoleCtrlHandler(on_console_event, FALSE);
  g_caught = false;
}

ChildSignals::ChildSignals() {
  SetConsoleCtrlHandler(nullptr, TRUE);
}

int ChildSignals::finish() {
  if (!finished_) SetConsoleCtrlHandler(nullptr, FALSE);
  finished_ = true;
  return passed_on_;
}

void default_child_signal() {}

void ignore_file_size_signal() {}

void end_by_signal(int sig) {
  std::_Exit(128 + sig);  // no signal is passed on to a child on Windows
}
