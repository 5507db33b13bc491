#include "lifecycle/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/terminal.hpp"
#include "lifecycle/break_request.hpp"

namespace tokos {

namespace {

std::array<int, 2> g_wake{-1, -1};
sigset_t g_mask_at_start{};
bool g_pipe_ignored_at_start = false;

void Wake() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(g_wake[1], &byte, 1);
}

void OnBreak(int /*signal*/) {
  const int saved = errno;
  BreakRequest::Set();
  Wake();
  errno = saved;
}

void OnResize(int /*signal*/) {
  const int saved = errno;
  Terminal::NoteResize();
  Wake();
  errno = saved;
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
  Wake();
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

// Keeps a signal ignored if whoever started us ignored it, as a shell does for background jobs.
bool Ignored(int signal_number) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

void Handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  ::sigfillset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  ::sigprocmask(SIG_SETMASK, nullptr, &g_mask_at_start);
  g_pipe_ignored_at_start = Ignored(SIGPIPE);
  if (::pipe2(g_wake.data(), O_NONBLOCK | O_CLOEXEC) != 0) g_wake = {-1, -1};

  // A fault on an overflowed stack still needs a stack to restore the terminal from.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);

  for (const int signal_number : {SIGINT, SIGQUIT}) {
    if (!Ignored(signal_number)) Handle(signal_number, OnBreak, SA_RESTART);
  }
  Handle(SIGWINCH, OnResize, SA_RESTART);
  if (!Ignored(SIGTSTP)) Handle(SIGTSTP, OnSuspend, SA_RESTART);
  Handle(SIGCONT, OnContinue, SA_RESTART);
  for (const int signal_number : kFatalSignals) {
    if (!Ignored(signal_number)) Handle(signal_number, OnFatal, SA_RESTART | SA_ONSTACK);
  }
  ::signal(SIGPIPE, SIG_IGN);  // a closed standard output is an error to report, not a death
}

namespace {

sigset_t Ours() {
  sigset_t ours{};
  ::sigemptyset(&ours);
  for (const int signal_number : {SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT})
    ::sigaddset(&ours, signal_number);
  for (const int signal_number : kFatalSignals) ::sigaddset(&ours, signal_number);
  return ours;
}

}  // namespace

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

int SignalWakeDescriptor() { return g_wake[0]; }

void DrainSignalWake() {
  std::array<char, 64> bytes{};
  while (::read(g_wake[0], bytes.data(), bytes.size()) > 0) {
  }
}

}  // namespace tokos
