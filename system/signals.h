#pragma once

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#endif

// What the program does on signals: every disposition it sets is set here, so that each signal
// has one owner at a time. The signals that end a process (SIGXFSZ aside, which the program
// ignores) hand the terminal back before the process dies of them; while a child program runs,
// interrupts are the child's and requests to end are passed on to it.
//
// On Windows there are no signals: a console control event (Ctrl+C, a closed window) stands for
// the ending ones.

// What the terminal's display does on signals. Each hook runs inside a signal handler (on
// Windows in the thread the system starts for the event), so it may use only async-signal-safe
// calls and plain flags; a hook left null is not called.
struct SignalHooks {
  void (*ending)() = nullptr;     // the process is about to end by a signal
  void (*stopping)() = nullptr;   // it is about to stop (SIGTSTP)
  void (*continued)() = nullptr;  // it was continued (SIGCONT)
  void (*resized)() = nullptr;    // the terminal's size changed (SIGWINCH)
};

// Catches, until release_signals, every signal whose default action ends the process (the
// real-time ones included), the stop from the terminal, continue and resize. On an ending
// signal the hook `ending` runs, then the process dies of the same signal by the action there
// was before (the default one, or a sanitizer's report), so the parent sees how it ended. On a
// stop, `stopping` runs, then the process stops; `continued` runs when it goes on. A signal the
// process was started with ignored (nohup, a background job) stays ignored. No hook runs while
// another does. A wait for input is interrupted by continue and resize (see WakeSignals); all
// else the program does goes on undisturbed. On Windows: `ending` runs on a console control
// event, after which the system ends the process.
void catch_signals(const SignalHooks& hooks);
// Puts back the actions there were before catch_signals.
void release_signals();

#ifndef _WIN32
// Holds continue and resize back from now until the object goes, except during a wait given
// during_wait() as its signal mask (ppoll): one that comes between the last look at the screen
// and the wait then ends the wait instead of being missed.
class WakeSignals {
 public:
  WakeSignals();
  ~WakeSignals();
  WakeSignals(const WakeSignals&) = delete;
  WakeSignals& operator=(const WakeSignals&) = delete;

  const sigset_t* during_wait() const { return &before_; }

 private:
  sigset_t before_;
};
#endif

// The signals while a child program runs, from construction to finish() (or destruction).
// Interrupt and quit are meant for the child: this process ignores them, as system() does, so
// that it is not ended before the child. Every other signal that would end this process and can
// be caught (SIGTERM, SIGHUP when the terminal goes, SIGUSR1, SIGALRM, SIGPIPE, the real-time
// ones, and those of a fault when another process sends them) is a request to end, passed on to
// the child, so that it does not go on holding the port with nobody waiting for it; requests
// are held back until started() knows the child. A fault this process raises itself gets the
// default action. A signal the process was started with ignored stays ignored. On Windows
// Ctrl+C and Ctrl+Break are ignored the same way, and nothing is passed on.
class ChildSignals {
 public:
  ChildSignals();
  ~ChildSignals() { finish(); }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

#ifndef _WIN32
  // Sets a posix_spawn's attributes so that the child starts with no signal blocked, and with
  // every signal set aside here, and SIGXFSZ when ignore_file_size_signal ignored it, at the
  // action this process had before: the default one. false when they could not be set.
  bool prepare(posix_spawnattr_t& attr) const;
  // The child's process id, or 0 when none started; a request that came while it was being
  // started reaches it now.
  void started(pid_t child);
#endif
  // Puts back what there was before, with requests held back meanwhile so that none is lost
  // between: one that comes later goes to the action there was before. The request that was
  // passed on to the child, or 0 (always 0 on Windows).
  int finish();

 private:
  bool finished_ = false;
  int passed_on_ = 0;
#ifndef _WIN32
  static constexpr int kMaxSetAside = 64;  // every ending signal, the real-time ones among them
  struct SetAside {
    int sig;
    struct sigaction action;  // the one there was before
  };
  SetAside set_aside_[kMaxSetAside];
  int set_aside_count_ = 0;
  sigset_t passed_;       // the requests passed on
  sigset_t mask_before_;  // the signal mask there was before
#endif
};

// Sets SIGCHLD to its default action. A process started with it ignored (some wrappers,
// daemons and language runtimes leave it so across exec) has its children reaped by the system,
// and could never learn how they ended. Nothing on Windows.
void default_child_signal();

// Ignores SIGXFSZ from now on, so that a write past the file-size limit fails with EFBIG, as on
// a full disk, instead of ending the process. A program started later gets the disposition
// that SIGXFSZ had before (see ChildSignals::prepare). Nothing on Windows.
void ignore_file_size_signal();

// Ends the process by the signal, with its default action; on Windows, and for a signal whose
// default action does not end the process, with the status 128 + the signal's number.
[[noreturn]] void end_by_signal(int sig);
