#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

// Runs body(0) ... body(count - 1) in processes of their own that start together, and gives
// their exit statuses (waitpid's), in order. A body's return value is its process's exit code.
inline std::vector<int> at_once(int count, const std::function<int(int)>& body) {
  int start[2];
  if (::pipe(start) != 0) return {};
  std::vector<pid_t> processes;
  for (int i = 0; i < count; ++i) {
    const pid_t process = ::fork();
    if (process == 0) {
      ::close(start[1]);
      char go;
      if (::read(start[0], &go, 1) != 0) ::_exit(125);  // all go when the pipe closes
      ::_exit(body(i));
    }
    processes.push_back(process);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::vector<int> statuses;
  for (const pid_t process : processes) {
    int status = -1;
    if (process < 0 || ::waitpid(process, &status, 0) != process) status = -1;
    statuses.push_back(status);
  }
  return statuses;
}
