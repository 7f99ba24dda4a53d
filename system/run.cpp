#include "system/run.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

extern char** environ;

namespace {

bool runnable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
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

std::string find_program(const char* name, const char* search_path) {
  std::string program(name);
  if (program.empty()) return {};
  bool has_directory = false;
  for (char& c : program) {
    if (c == '\\') c = '/';
    if (c == '/') has_directory = true;
  }
  if (has_directory) return runnable(program) ? program : std::string();

  std::string path = search_path != nullptr ? std::string(search_path) : default_path();
  std::string_view rest(path);
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate;
    if (dir.empty() || dir == ".") {
      candidate = "./" + program;
    } else {
      candidate.assign(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += program;
    }
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

int spawn_and_wait(const std::string& path, const char* const argv[], int in_fd, int out_fd,
                   int err_fd) {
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
  // While the child runs, Ctrl+C and Ctrl+\ are meant for it: this process ignores them, as
  // system() does, so that it is not ended before the child.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {};
  struct sigaction old_quit {};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  struct Restore {
    const struct sigaction& interrupt;
    const struct sigaction& quit;
    ~Restore() {
      sigaction(SIGINT, &interrupt, nullptr);
      sigaction(SIGQUIT, &quit, nullptr);
    }
  } restore{old_int, old_quit};
  // The child starts with no signal blocked, whatever this process has blocked, and with
  // interrupt and quit as this process had them before it set them aside: at their default
  // action, unless they were ignored from the start.
  sigset_t none;
  sigemptyset(&none);
  sigset_t keyboard;
  sigemptyset(&keyboard);
  if (old_int.sa_handler != SIG_IGN) sigaddset(&keyboard, SIGINT);
  if (old_quit.sa_handler != SIG_IGN) sigaddset(&keyboard, SIGQUIT);
  if (posix_spawnattr_setsigmask(&attr, &none) != 0 ||
      posix_spawnattr_setsigdefault(&attr, &keyboard) != 0 ||
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    ready = false;
  }
  pid_t pid = -1;
  // posix_spawn reports a failed exec as its result, so nothing that did not start is
  // mistaken for a child that ended.
  int started = ready ? posix_spawn(&pid, path.c_str(), &actions, &attr,
                                    const_cast<char* const*>(argv), environ)
                      : -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;

  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
