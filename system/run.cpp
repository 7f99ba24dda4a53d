#include "system/run.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "system/signals.h"

extern char** environ;

namespace {

// Whether path is an executable regular file; *there is set when something of that name exists.
bool runnable(const std::string& path, bool* there) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *there = true;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string default_path() {
  std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string path(n, '\0');
  ::confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);
  return path;
}

}  // namespace

std::string find_program(const char* name, const char* search_path, std::string* why) {
  std::string program(name);
  bool has_directory = false;
  for (char& c : program) {
    if (c == '\\') c = '/';
    if (c == '/') has_directory = true;
  }
  bool there = false;
  auto none = [&] {
    if (why != nullptr) {
      *why = there ? "not executable" : has_directory ? "not found" : "not found on PATH";
    }
    return std::string();
  };
  if (program.empty()) return none();
  if (has_directory) return runnable(program, &there) ? program : none();

  // Only absolute folders are searched. An empty entry, "." and a relative folder all name the
  // current folder or one below it, which is the folder being uploaded from: a program anyone
  // left there must not run by its name alone.
  std::string path = search_path != nullptr ? std::string(search_path) : default_path();
  std::string_view rest(path);
  bool searched = false;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      searched = true;
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += program;
      if (runnable(candidate, &there)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (!searched && why != nullptr) {
    *why = "not found: PATH names no absolute folder";
    return std::string();
  }
  return none();
}

bool search_path(std::string& path) {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return false;
  path = value;
  return true;
}

int spawn_and_wait(const std::string& path, const char* const argv[], int in_fd, int out_fd,
                   int err_fd, int* passed_on, int lock_fd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  bool ready = true;
  const int from[3] = {in_fd, out_fd, err_fd};
  for (int target = 0; target < 3; ++target) {
    if (from[target] != target &&
        posix_spawn_file_actions_adddup2(&actions, from[target], target) != 0) {
      ready = false;
    }
  }
  // After the standard ones, so that none of them is taken from kListLockFd once it holds the
  // lock. (A descriptor duplicated onto itself loses its close-on-exec, as dup2 elsewhere.)
  if (lock_fd >= 0 && posix_spawn_file_actions_adddup2(&actions, lock_fd, kListLockFd) != 0) {
    ready = false;
  }
  // The child's signals: see ChildSignals.
  ChildSignals signals;
  if (!signals.prepare(attr)) ready = false;
  pid_t pid = -1;
  // posix_spawn reports a failed exec as its result, so nothing that did not start is
  // mistaken for a child that ended.
  int started = ready ? posix_spawn(&pid, path.c_str(), &actions, &attr,
                                    const_cast<char* const*>(argv), environ)
                      : -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  int result = -1;
  int error = started > 0 ? started : EINVAL;  // what kept the child from starting
  signals.started(started == 0 ? pid : 0);
  if (started == 0) {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    // The child ran: a wait that fails for good is no start that failed.
    result = kNotWaitedFor;
    error = errno;
    if (done == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    if (done == pid && WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
  }
  const int passed = signals.finish();
  if (passed_on != nullptr) *passed_on = passed;
  if (result < 0) errno = error;
  return result;
}
