#include "platform/linux/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "console/break_request.hpp"
#include "platform/linux/terminal.hpp"
#include "platform/linux/wake_pipe.hpp"

namespace tokos {

namespace {

sigset_t g_mask_at_start{};
bool g_hang_up_ignored_at_start = false;

void OnBreak(int /*signal*/) {
  BreakRequest::Set();
  WakePipe::Notify();
}

void OnResize(int /*signal*/) {
  Terminal::NoteResize();
  WakePipe::Notify();
}

// Stopped (kill -TSTP): the terminal goes back to the shell as it was, the stop happens, and on
// the way on the handler is put back and the terminal taken again. The continue does that too,
// but an orphaned process group is never stopped and never continued: raise() just returns.
void OnSuspend(int /*signal*/) {
  const int saved = errno;
  Terminal::RestoreInHandler();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGTSTP);  // returns when the process is continued
  // cppcheck-suppress unreachableCode
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  struct sigaction again {};
  again.sa_handler = OnSuspend;
  again.sa_flags = SA_RESTART;
  ::sigfillset(&again.sa_mask);
  ::sigaction(SIGTSTP, &again, nullptr);
  // In the background the continue's own handler, which comes next, stops it again.
  Terminal::ResumeInHandler();
  WakePipe::Notify();
  errno = saved;
}

// Continued in the background (bg), the program stops again, as its next read of the keyboard
// would stop it: brought to the foreground (fg) a running job gets no SIGCONT, and would go on
// with the shell's modes. A stopped one gets it, and takes the terminal back then.
void OnContinue(int /*signal*/) {
  const int saved = errno;
  if (!Terminal::ResumeInHandler()) ::raise(SIGTTIN);  // blocked here: it stops on the return
  WakePipe::Notify();
  errno = saved;
}

void OnFatal(int signal_number) {
  Terminal::RestoreInHandler();
  ::signal(signal_number, SIG_DFL);
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
}

// A write to a pipe nobody reads raises SIGPIPE as if this process had sent it to itself, which
// it never does: that one the write reports as EPIPE. Sent by anyone else, it ends the process.
void OnPipe(int signal_number, siginfo_t* info, void* /*context*/) {
  if (info->si_code == SI_USER && info->si_pid == ::getpid()) return;
  OnFatal(signal_number);
}

// Handled otherwise, or not ending the process by default (ignored, or stopping it), or not to
// be caught at all.
constexpr std::array kNotEnding{SIGINT,  SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE,
                                SIGCHLD, SIGURG,  SIGTTIN,  SIGTTOU, SIGKILL, SIGSTOP};

// Every other signal ends the process by default: the classic ones and the real-time ones the C
// library leaves to programs (it keeps the few below SIGRTMIN for its threads; sigaction
// refuses them).
bool EndsTheProcess(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
  if (signal_number >= 32) return false;
  return std::find(kNotEnding.begin(), kNotEnding.end(), signal_number) == kNotEnding.end();
}

sigset_t Ours() {
  sigset_t ours{};
  ::sigemptyset(&ours);
  for (const int signal_number : {SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE})
    ::sigaddset(&ours, signal_number);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (EndsTheProcess(signal_number)) ::sigaddset(&ours, signal_number);
  }
  return ours;
}

// Installs the handler, in the one call that also says what was there before; a signal that
// whoever started us ignored (as a shell does for background jobs, nohup for SIGHUP) is given
// back to SIG_IGN. The signals are blocked meanwhile, so none meets the handler in between.
// True when it was ignored.
bool HandleUnlessIgnored(int signal_number, const struct sigaction& action) {
  struct sigaction before {};
  ::sigaction(signal_number, &action, &before);
  if (before.sa_handler != SIG_IGN) return false;
  ::sigaction(signal_number, &before, nullptr);
  return true;
}

bool HandleUnlessIgnored(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  ::sigfillset(&action.sa_mask);
  return HandleUnlessIgnored(signal_number, action);
}

}  // namespace

void InstallSignalHandlers(bool after_a_program_of_the_set) {
  // Blocked until AcceptSignals: what arrives before the terminal can be put back waits.
  const sigset_t ours = Ours();
  ::sigprocmask(SIG_BLOCK, &ours, &g_mask_at_start);
  // Those the previous program blocked for its exec were not blocked at the start of the set.
  // Which of them whoever started it had blocked is not known here: they are taken as not.
  if (after_a_program_of_the_set) {
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
      if (::sigismember(&ours, signal_number) == 1) ::sigdelset(&g_mask_at_start, signal_number);
    }
  }
  WakePipe::Open();

  // A fault on an overflowed stack still needs a stack to restore the terminal from.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);

  for (const int signal_number : {SIGINT, SIGQUIT}) {
    HandleUnlessIgnored(signal_number, OnBreak, SA_RESTART);
  }
  HandleUnlessIgnored(SIGWINCH, OnResize, SA_RESTART);
  HandleUnlessIgnored(SIGTSTP, OnSuspend, SA_RESTART);
  HandleUnlessIgnored(SIGCONT, OnContinue, SA_RESTART);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (!EndsTheProcess(signal_number)) continue;
    const bool ignored = HandleUnlessIgnored(signal_number, OnFatal, SA_RESTART | SA_ONSTACK);
    if (signal_number == SIGHUP) g_hang_up_ignored_at_start = ignored;
  }
  struct sigaction pipe {};
  pipe.sa_sigaction = OnPipe;
  pipe.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  ::sigfillset(&pipe.sa_mask);
  HandleUnlessIgnored(SIGPIPE, pipe);
}

void AcceptSignals() {
  const sigset_t ours = Ours();
  ::sigprocmask(SIG_UNBLOCK, &ours, nullptr);  // what was pending arrives now
}

void BlockSignalsAcrossExec() {
  const sigset_t ours = Ours();
  ::sigprocmask(SIG_BLOCK, &ours, nullptr);
}

void RestoreSignalsOfTheStart() { ::sigprocmask(SIG_SETMASK, &g_mask_at_start, nullptr); }

void ResumeSignalsOfTheRun() { AcceptSignals(); }

void EndAsHungUp() {
  if (g_hang_up_ignored_at_start) ::_exit(128 + SIGHUP);
  ::signal(SIGHUP, SIG_DFL);
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, SIGHUP);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGHUP);
  // cppcheck-suppress unreachableCode
  ::_exit(128 + SIGHUP);  // not reached: the default action of SIGHUP ends the process
}

}  // namespace tokos
