#include "lifecycle/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/break_request.hpp"
#include "console/terminal.hpp"
#include "console/wake_pipe.hpp"

namespace tokos {

namespace {

sigset_t g_mask_at_start{};
bool g_pipe_ignored_at_start = false;

void OnBreak(int /*signal*/) {
  BreakRequest::Set();
  WakePipe::Notify();
}

void OnResize(int /*signal*/) {
  Terminal::NoteResize();
  WakePipe::Notify();
}

// Stopped (kill -TSTP): the terminal goes back to the shell as it was, the stop happens, and on
// the way on the handler is put back; the continue itself is OnContinue's.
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
  errno = saved;
}

void OnContinue(int /*signal*/) {
  const int saved = errno;
  Terminal::ResumeInHandler();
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

constexpr std::array kFatalSignals{SIGTERM, SIGHUP,  SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,
                                   SIGABRT, SIGTRAP, SIGSYS,    SIGXCPU, SIGXFSZ, SIGUSR1,
                                   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

sigset_t Ours() {
  sigset_t ours{};
  ::sigemptyset(&ours);
  for (const int signal_number : {SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT})
    ::sigaddset(&ours, signal_number);
  for (const int signal_number : kFatalSignals) ::sigaddset(&ours, signal_number);
  return ours;
}

// Installs the handler, in the one call that also says what was there before; a signal that
// whoever started us ignored (as a shell does for background jobs) is given back to SIG_IGN.
// The signals are blocked meanwhile, so none meets the handler in between.
void HandleUnlessIgnored(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  ::sigfillset(&action.sa_mask);
  struct sigaction before {};
  ::sigaction(signal_number, &action, &before);
  if (before.sa_handler == SIG_IGN) ::sigaction(signal_number, &before, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  // Blocked until AcceptSignals: what arrives before the terminal can be put back waits.
  const sigset_t ours = Ours();
  ::sigprocmask(SIG_BLOCK, &ours, &g_mask_at_start);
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
  for (const int signal_number : kFatalSignals) {
    HandleUnlessIgnored(signal_number, OnFatal, SA_RESTART | SA_ONSTACK);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGPIPE, &ignore, &before);
  g_pipe_ignored_at_start = before.sa_handler == SIG_IGN;
}

void AcceptSignals() {
  const sigset_t ours = Ours();
  ::sigprocmask(SIG_UNBLOCK, &ours, nullptr);  // what was pending arrives now
}

void BlockSignalsAcrossExec() {
  const sigset_t ours = Ours();
  ::sigprocmask(SIG_BLOCK, &ours, nullptr);
}

void RestoreSignalsOfTheStart() {
  if (!g_pipe_ignored_at_start) ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &g_mask_at_start, nullptr);
}

void ResumeSignalsOfTheRun() {
  ::signal(SIGPIPE, SIG_IGN);
  AcceptSignals();
}

void EndAsHungUp() {
  Terminal::RestoreInHandler();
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
