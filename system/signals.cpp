#include "system/signals.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

// The signals whose default action ends the process, apart from the real-time ones. SIGXFSZ is
// not among them: the program ignores it (ignore_file_size_signal).
constexpr int kEnding[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,
#ifdef __linux__
    SIGSTKFLT, SIGIO,   SIGPWR,
#endif
};
constexpr int kMaxSignal = 128;  // above every signal number of the systems we build for

// While a child runs: the interrupts left to it; every other ending signal is passed on to it.
constexpr int kLeftToChild[] = {SIGINT, SIGQUIT};
// The ending signals a fault of the process itself raises, which it may also be sent.
constexpr int kFaults[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// What the handlers need. They run at any moment, so they use only these plain values and
// async-signal-safe calls.
SignalHooks g_hooks;
struct sigaction g_previous[kMaxSignal];  // the actions catch_signals replaced
bool g_caught[kMaxSignal];
struct sigaction g_stop_action;     // the action on SIGTSTP while caught
volatile sig_atomic_t g_child = 0;  // the child being waited for, or 0
volatile sig_atomic_t g_passed_on = 0;
static_assert(sizeof(pid_t) <= sizeof(sig_atomic_t));

// Set when SIGXFSZ was ignored by ignore_file_size_signal and not before it.
bool g_file_size_ignored = false;

template <typename Each>
void for_each_ending(Each each) {
  for (int sig : kEnding) each(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kMaxSignal; ++sig) each(sig);
}

void run(void (*hook)()) {
  if (hook != nullptr) hook();
}

void set_action(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

void unblock(int sig) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void on_ending(int sig) {
  const int saved_errno = errno;
  run(g_hooks.ending);
  // Die of the same signal. The signal is blocked in its handler and is taken once the handler
  // returns, by the action there was before ours.
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

extern "C" void on_stop(int) {
  const int saved_errno = errno;
  run(g_hooks.stopping);
  set_action(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  ::raise(SIGTSTP);
  // Continued: the hook on SIGCONT has run.
  ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  errno = saved_errno;
}

extern "C" void on_continue(int) {
  const int saved_errno = errno;
  run(g_hooks.continued);
  errno = saved_errno;
}

extern "C" void on_resize(int) {
  const int saved_errno = errno;
  run(g_hooks.resized);
  errno = saved_errno;
}

// Every signal catch_signals takes, with its handler.
template <typename Each>
void for_each_caught(Each each) {
  for_each_ending([&](int sig) { each(sig, on_ending); });
  each(SIGTSTP, on_stop);
  each(SIGCONT, on_continue);
  each(SIGWINCH, on_resize);
}

bool left_to_child(int sig) {
  return std::find(std::begin(kLeftToChild), std::end(kLeftToChild), sig) != std::end(kLeftToChild);
}

extern "C" void pass_on(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // A fault of this very process (a bad access, say) is no request from anyone: it gets the
  // default action, which it meets as soon as the faulting instruction runs again.
  const bool fault = std::find(std::begin(kFaults), std::end(kFaults), sig) != std::end(kFaults);
  if (fault && info != nullptr && info->si_code > 0) {
    set_action(sig, SIG_DFL);
    errno = saved_errno;
    return;
  }
  g_passed_on = sig;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
  errno = saved_errno;
}

}  // namespace

void catch_signals(const SignalHooks& hooks) {
  g_hooks = hooks;
  // No other handler of ours runs while one does.
  sigset_t ours;
  sigemptyset(&ours);
  for_each_caught([&](int sig, void (*)(int)) { sigaddset(&ours, sig); });
  for_each_caught([&](int sig, void (*handler)(int)) {
    g_caught[sig] = false;
    if (::sigaction(sig, nullptr, &g_previous[sig]) != 0) return;
    const bool resumes = sig == SIGCONT || sig == SIGWINCH;
    // A signal the program was started with ignored (nohup, a background job) stays ignored.
    if (!resumes && g_previous[sig].sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_mask = ours;
    // A wait for input (ppoll) is never restarted, so it notices a resize or resume;
    // everything else the program does goes on undisturbed.
    action.sa_flags = resumes ? SA_RESTART : 0;
    action.sa_handler = handler;
    if (sig == SIGTSTP) {
      sigdelset(&action.sa_mask, SIGTSTP);
      g_stop_action = action;
    }
    g_caught[sig] = ::sigaction(sig, &action, nullptr) == 0;
  });
}

void release_signals() {
  for_each_caught([](int sig, void (*)(int)) {
    if (g_caught[sig]) ::sigaction(sig, &g_previous[sig], nullptr);
    g_caught[sig] = false;
  });
}

WakeSignals::WakeSignals() {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGWINCH);
  sigaddset(&wake, SIGCONT);
  ::sigprocmask(SIG_BLOCK, &wake, &before_);
}

WakeSignals::~WakeSignals() {
  ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

ChildSignals::ChildSignals() {
  static_assert(std::size(kEnding) + 32 <= kMaxSetAside);
  // The requests are blocked until the child's number is known.
  sigemptyset(&passed_);
  for_each_ending([&](int sig) {
    if (!left_to_child(sig)) sigaddset(&passed_, sig);
  });
  ::sigprocmask(SIG_BLOCK, &passed_, &mask_before_);
  g_child = 0;
  g_passed_on = 0;
  auto set_aside = [&](int sig, const struct sigaction& action) {
    if (set_aside_count_ == kMaxSetAside) return;
    SetAside& slot = set_aside_[set_aside_count_];
    if (::sigaction(sig, nullptr, &slot.action) != 0 || slot.action.sa_handler == SIG_IGN) return;
    if (::sigaction(sig, &action, nullptr) != 0) return;
    slot.sig = sig;
    ++set_aside_count_;
  };
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigfillset(&ignore.sa_mask);
  struct sigaction passing {};
  passing.sa_sigaction = pass_on;
  passing.sa_flags = SA_SIGINFO;
  sigfillset(&passing.sa_mask);
  // Every signal that would end this process and can be caught reaches the child: with this
  // process gone, it would run on with nobody waiting for it.
  for_each_ending([&](int sig) { set_aside(sig, left_to_child(sig) ? ignore : passing); });
}

bool ChildSignals::prepare(posix_spawnattr_t& attr) const {
  sigset_t none;
  sigemptyset(&none);
  // What this process set aside was at its default action before: a signal ignored from the
  // start was left alone, and stays ignored in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int i = 0; i < set_aside_count_; ++i) sigaddset(&defaults, set_aside_[i].sig);
  if (g_file_size_ignored) sigaddset(&defaults, SIGXFSZ);
  return posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

void ChildSignals::started(pid_t child) {
  if (child > 0) g_child = child;
  ::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}

int ChildSignals::finish() {
  if (finished_) return passed_on_;
  finished_ = true;
  ::sigprocmask(SIG_BLOCK, &passed_, nullptr);
  g_child = 0;
  for (int i = 0; i < set_aside_count_; ++i) {
    ::sigaction(set_aside_[i].sig, &set_aside_[i].action, nullptr);
  }
  passed_on_ = g_passed_on;
  ::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  return passed_on_;
}

void default_child_signal() {
  set_action(SIGCHLD, SIG_DFL);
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

void end_by_signal(int sig) {
  set_action(sig, SIG_DFL);
  unblock(sig);
  ::raise(sig);
  ::_exit(128 + sig);  // a signal whose default action does not end the process
}
