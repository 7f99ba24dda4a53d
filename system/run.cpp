#include "system/run.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>

extern char** environ;

namespace {

// Whether path is an executable regular file; *there is set when something of that name exists.
bool runnable(const std::string& path, bool* there) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *there = true;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What the handler that passes signals on to the child needs.
volatile sig_atomic_t g_child = 0;  // the child being waited for, or 0
volatile sig_atomic_t g_passed_on = 0;
static_assert(sizeof(pid_t) <= sizeof(sig_atomic_t));

// Set when SIGXFSZ was ignored by ignore_file_size_signal and not before it.
bool g_file_size_ignored = false;

extern "C" void pass_on(int sig) {
  const int saved_errno = errno;
  g_passed_on = sig;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
  errno = saved_errno;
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
    if (runnable(candidate, &there)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return none();
}

bool search_path(std::string& path) {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return false;
  path = value;
  return true;
}

std::string full_path(const char* name) {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return {};
  std::string path(cwd.get());
  if (path.back() != '/') path.push_back('/');
  return path + name;
}

int spawn_and_wait(const std::string& path, const char* const argv[], int in_fd, int out_fd,
                   int err_fd, int* passed_on) {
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
  // system() does, so that it is not ended before the child. A request to end (SIGTERM, or
  // SIGHUP when the terminal goes) is passed on to the child, so that it does not go on
  // holding the port with nobody waiting for it. Both are blocked until the child's number
  // is known.
  constexpr int kIgnored[] = {SIGINT, SIGQUIT};
  constexpr int kPassed[] = {SIGTERM, SIGHUP};
  struct Saved {
    int sig;
    struct sigaction action;
  };
  Saved saved[4];
  int saved_count = 0;
  sigset_t passed;
  sigemptyset(&passed);
  for (int sig : kPassed) sigaddset(&passed, sig);
  sigset_t mask_before;
  ::sigprocmask(SIG_BLOCK, &passed, &mask_before);
  g_child = 0;
  g_passed_on = 0;
  auto set_aside = [&](int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    Saved& slot = saved[saved_count];
    if (::sigaction(sig, nullptr, &slot.action) != 0 || slot.action.sa_handler == SIG_IGN) return;
    if (::sigaction(sig, &action, nullptr) != 0) return;
    slot.sig = sig;
    ++saved_count;
  };
  for (int sig : kIgnored) set_aside(sig, SIG_IGN);
  for (int sig : kPassed) set_aside(sig, pass_on);
  // The child starts with no signal blocked, whatever this process has blocked, and with
  // interrupt and quit as this process had them before it set them aside: at their default
  // action, unless they were ignored from the start. So is SIGXFSZ.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int i = 0; i < saved_count; ++i) sigaddset(&defaults, saved[i].sig);
  if (g_file_size_ignored) sigaddset(&defaults, SIGXFSZ);
  if (posix_spawnattr_setsigmask(&attr, &none) != 0 ||
      posix_spawnattr_setsigdefault(&attr, &defaults) != 0 ||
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
  int result = -1;
  if (started == 0) g_child = pid;
  // A request that came while the child was being started reaches it now.
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  if (started == 0) {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    if (done == pid && WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
  }
  // The handlers are put back with the requests blocked, so that none is lost between: one
  // that comes later goes to the handler this process had before.
  ::sigprocmask(SIG_BLOCK, &passed, nullptr);
  g_child = 0;
  for (int i = 0; i < saved_count; ++i) ::sigaction(saved[i].sig, &saved[i].action, nullptr);
  if (passed_on != nullptr) *passed_on = g_passed_on;
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  // What kept the child from starting, for the caller's message.
  if (started != 0) errno = started > 0 ? started : EINVAL;
  return result;
}

void ignore_file_size_signal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  if (::sigaction(SIGXFSZ, &ignore, &before) == 0 && before.sa_handler != SIG_IGN) {
    g_file_size_ignored = true;
  }
}
