#include "system/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// What the hooks did, in order, written where the test reads it.
int g_report = -1;

void report(char what) {
  (void)!::write(g_report, &what, 1);
}

SignalHooks reporting_hooks() {
  SignalHooks hooks;
  hooks.ending = [] { report('e'); };
  hooks.stopping = [] { report('s'); };
  hooks.continued = [] { report('c'); };
  hooks.resized = [] { report('r'); };
  return hooks;
}

// Runs body in a child process with a pipe for the hooks' reports; gives back what they
// reported and how the child ended. stopped, when given, runs once the child has stopped.
struct Outcome {
  std::string reported;
  int status = 0;
};
template <typename Body>
Outcome in_child(Body body, void (*stopped)(pid_t) = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_report = fds[1];
    // A process group of its own, as a shell's job has: the system would discard a stop in a
    // group that no process outside it in its session looks after (an orphaned one), as the
    // test runner may leave the test's own.
    ::setpgid(0, 0);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  Outcome outcome;
  ::waitpid(pid, &outcome.status, WUNTRACED);
  if (WIFSTOPPED(outcome.status)) {
    if (stopped != nullptr) stopped(pid);
    ::waitpid(pid, &outcome.status, 0);
  }
  char buf[64];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) outcome.reported.append(buf, n);
  ::close(fds[0]);
  return outcome;
}

// Every signal that ends a process hands the terminal back (the hook), and the process then
// dies of that same signal, so that its parent sees how it ended.
TEST(CatchSignals, AnEndingSignalRunsTheHookThenEndsTheProcessByIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGRTMIN + 1}) {
    SCOPED_TRACE(sig);
    const Outcome outcome = in_child([sig] {
      catch_signals(reporting_hooks());
      ::raise(sig);
      report('!');  // not reached
    });
    EXPECT_EQ(outcome.reported, "e");
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), sig);
  }
}

TEST(CatchSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  const Outcome outcome = in_child([] {
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    catch_signals(reporting_hooks());
    ::raise(SIGHUP);
    report('.');
  });
  EXPECT_EQ(outcome.reported, ".");
  ASSERT_TRUE(WIFEXITED(outcome.status));
}

TEST(CatchSignals, AStopRunsItsHooksAndTheProcessGoesOnWhenContinued) {
  const Outcome outcome = in_child(
      [] {
        catch_signals(reporting_hooks());
        ::raise(SIGTSTP);
        report('.');
        ::raise(SIGTSTP);  // the stop is caught again after the first one
        report('.');
        ::raise(SIGWINCH);
      },
      [](pid_t child) {
        ::kill(child, SIGCONT);
        int status = 0;
        ::waitpid(child, &status, WUNTRACED);  // the second stop
        ::kill(child, SIGCONT);
      });
  EXPECT_EQ(outcome.reported, "sc.sc.r");
  ASSERT_TRUE(WIFEXITED(outcome.status));
}

TEST(CatchSignals, ReleasedTheActionsBeforeAreBack) {
  const Outcome outcome = in_child([] {
    std::signal(SIGUSR2, [](int) { report('u'); });
    catch_signals(reporting_hooks());
    release_signals();
    ::raise(SIGUSR2);
    ::raise(SIGTERM);
  });
  EXPECT_EQ(outcome.reported, "u");
  ASSERT_TRUE(WIFSIGNALED(outcome.status));
  EXPECT_EQ(WTERMSIG(outcome.status), SIGTERM);
}

// The end that System::exit_by_signal takes: by the signal even where a handler or a block
// would have stopped it, and with 128 + its number where its default action ends nothing.
TEST(EndBySignal, EndsByTheSignalWhateverItsActionWas) {
  Outcome outcome = in_child([] {
    catch_signals(reporting_hooks());
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    end_by_signal(SIGTERM);
  });
  EXPECT_EQ(outcome.reported, "");
  ASSERT_TRUE(WIFSIGNALED(outcome.status));
  EXPECT_EQ(WTERMSIG(outcome.status), SIGTERM);

  outcome = in_child([] { end_by_signal(SIGWINCH); });
  ASSERT_TRUE(WIFEXITED(outcome.status));
  EXPECT_EQ(WEXITSTATUS(outcome.status), 128 + SIGWINCH);
}

}  // namespace
