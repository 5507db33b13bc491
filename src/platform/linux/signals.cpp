#include "platform/linux/signals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "console/break_request.hpp"
#include "platform/linux/restore.hpp"

namespace tokos {

namespace {

// Met in the program's own instructions: blocked, the kernel would end it at once, without a
// word; sent by another process, they are taken the same way.
constexpr std::array kFaults{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// Read at the waits: the endings, the break, the resize, the stop and the continue.
sigset_t g_read_at_the_waits{};
sigset_t g_endings{};
sigset_t g_breaks{};
sigset_t g_faults{};
sigset_t g_mask_at_start{};
bool g_faults_blocked = false;
int g_descriptor = -1;
bool g_installed = false;
long long g_last_look_nanoseconds = 0;
int g_watched = -1;
void (*g_when_watched_ready)() = nullptr;
void (*g_at_the_first_idle_moment)() = nullptr;
std::atomic<void (*)()> g_at_every_end{nullptr};

void AtTheEnd() {
  if (void (*const last)() = g_at_every_end.exchange(nullptr)) last();
}

bool IsFault(int signal_number) {
  return std::find(kFaults.begin(), kFaults.end(), signal_number) != kFaults.end();
}

// Every signal but these ends the process by default: the classic ones and the real-time ones
// the C library leaves to programs (it keeps the few below SIGRTMIN for its threads).
bool EndsTheProcess(int signal_number) {
  constexpr std::array kNotEnding{SIGWINCH, SIGTSTP, SIGCONT, SIGCHLD, SIGURG,
                                  SIGTTIN,  SIGTTOU, SIGKILL, SIGSTOP};
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
  if (signal_number >= 32) return false;
  return std::find(kNotEnding.begin(), kNotEnding.end(), signal_number) == kNotEnding.end();
}

void MakeTheSets() {
  for (sigset_t* set : {&g_read_at_the_waits, &g_endings, &g_breaks, &g_faults}) ::sigemptyset(set);
  for (const int fault : kFaults) ::sigaddset(&g_faults, fault);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (IsFault(signal_number)) continue;
    if (signal_number == SIGINT || signal_number == SIGQUIT) {
      ::sigaddset(&g_breaks, signal_number);
    } else if (EndsTheProcess(signal_number)) {
      ::sigaddset(&g_endings, signal_number);
    } else if (signal_number != SIGWINCH && signal_number != SIGTSTP && signal_number != SIGCONT) {
      continue;
    }
    ::sigaddset(&g_read_at_the_waits, signal_number);
  }
}

sigset_t Only(int signal_number) {
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, signal_number);
  return only;
}

// The dispositions of the signals read at the waits are never changed: what is there now is
// what whoever started the program left (a shell ignores SIGINT for a background job, nohup
// SIGHUP). Asked only when one comes.
bool IgnoredFromTheStart(int signal_number) {
  struct sigaction now {};
  return ::sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// A write to a pipe nobody reads raises SIGPIPE, and one past the file size limit SIGXFSZ, as if
// this process had sent it to itself, which it never does.
bool RaisedByOwnWrite(const siginfo_t& info) {
  return info.si_code == SI_USER && info.si_pid == ::getpid();
}

[[noreturn]] void EndQuietlyBy(int signal_number) {
  AtTheEnd();
  ::signal(signal_number, SIG_DFL);
  const sigset_t only = Only(signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);  // ends the process here
  // cppcheck-suppress unreachableCode
  ::_exit(128 + signal_number);
}

[[noreturn]] void EndBy(int signal_number) {
  TerminalRestore::PutBackAtTheEnd();
  EndQuietlyBy(signal_number);
}

// Continued in the background (bg), the program stops again, as its next read of the keyboard
// would stop it: brought to the foreground (fg) a running job gets no SIGCONT, and would go on
// with the shell's modes. A stopped one gets it, and takes the terminal back then.
void Continue() {
  if (!TerminalRestore::TakeBack()) ::raise(SIGTTIN);  // stops here, until the next continue
}

// Stopped (kill -TSTP): the terminal goes back to the shell as it was, the stop happens, and on
// the way on the terminal is taken again. An orphaned process group is never stopped: the stop
// comes to nothing, and the terminal is taken back at once.
void Suspend() {
  TerminalRestore::PutBack();
  const sigset_t only = Only(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGTSTP);  // stopped here, until continued
  // cppcheck-suppress unreachableCode
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  Continue();
}

void ActOn(const siginfo_t& info) {
  const int signal_number = info.si_signo;
  if (IgnoredFromTheStart(signal_number)) return;
  switch (signal_number) {
    case SIGINT:
    case SIGQUIT:
      BreakRequest::Set();
      return;
    case SIGWINCH:
      TerminalRestore::NoteResize();
      return;
    case SIGTSTP:
      Suspend();
      return;
    case SIGCONT:
      Continue();
      return;
    case SIGPIPE:
    case SIGXFSZ:
      if (RaisedByOwnWrite(info)) return;  // that write reports EPIPE or EFBIG
      break;
    default:
      break;
  }
  EndBy(signal_number);
}

// Takes the signals of `set` that have come, one at a time, without waiting.
template <typename Act>
void TakeEach(const sigset_t& set, Act act) {
  const timespec now{};
  siginfo_t info{};
  while (::sigtimedwait(&set, &info, &now) > 0) act(info);
}

// The faults: the terminal put back from the handler, then the fault's own end.
void OnFault(int signal_number) {
  TerminalRestore::PutBackAtTheEnd();
  AtTheEnd();
  ::signal(signal_number, SIG_DFL);
  const sigset_t only = Only(signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
}

// Installs the handler, in the one call that also says what was there before; a fault that
// whoever started us ignored is given back to SIG_IGN.
void HandleUnlessIgnored(int signal_number) {
  struct sigaction action {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  ::sigfillset(&action.sa_mask);
  struct sigaction before {};
  ::sigaction(signal_number, &action, &before);
  if (before.sa_handler == SIG_IGN) ::sigaction(signal_number, &before, nullptr);
}

// Cheap to read: a coarse clock is read without a system call.
long long CoarseNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

bool Longer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

void InstallSignalHandlers(bool after_a_program_of_the_set) {
  MakeTheSets();
  ::sigprocmask(SIG_BLOCK, &g_read_at_the_waits, &g_mask_at_start);
  for (const int fault : kFaults) g_faults_blocked |= ::sigismember(&g_mask_at_start, fault) == 1;
  // Those the previous program blocked were not blocked at the start of the set. Which of them
  // whoever started it had blocked is not known here: they are taken as not.
  if (after_a_program_of_the_set) {
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
      if (::sigismember(&g_read_at_the_waits, signal_number) == 1 || IsFault(signal_number))
        ::sigdelset(&g_mask_at_start, signal_number);
    }
  }
  g_descriptor = ::signalfd(-1, &g_read_at_the_waits, SFD_NONBLOCK | SFD_CLOEXEC);
  g_installed = true;

  // A fault on an overflowed stack still needs a stack to restore the terminal from.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);
  for (const int fault : kFaults) HandleUnlessIgnored(fault);
}

short WaitWatchingSignals(int fd, short events, const timespec* limit) {
  if (g_watched < 0 && g_when_watched_ready != nullptr) g_when_watched_ready();
  // Without the descriptor (none could be made) a wait looks at the signals now and then.
  constexpr timespec kLookingWithout{0, 20'000'000};
  constexpr timespec kIdleMoment{0, 0};  // a look: nothing ready is the moment
  const bool idle_work_waits = limit == nullptr && g_at_the_first_idle_moment != nullptr;
  if (idle_work_waits) limit = &kIdleMoment;
  const bool without = g_installed && g_descriptor < 0;
  if (without && (limit == nullptr || Longer(*limit, kLookingWithout))) limit = &kLookingWithout;
  pollfd watched[3] = {{fd, events, 0}, {g_descriptor, POLLIN, 0}, {g_watched, POLLIN, 0}};
  const int ready = ::ppoll(watched, 3, limit, nullptr);
  if (ready < 0) return 0;
  if (ready == 0 && idle_work_waits) std::exchange(g_at_the_first_idle_moment, nullptr)();
  if ((watched[2].revents & POLLIN) != 0 && g_when_watched_ready != nullptr) g_when_watched_ready();
  if ((watched[1].revents & POLLIN) != 0 || without) {
    ActOnSignals();
  } else if (g_installed) {
    g_last_look_nanoseconds = CoarseNanoseconds();  // the wait looked: none had come
  }
  return watched[0].revents;
}

void WatchAtTheWaits(int fd, void (*when_ready)()) {
  g_watched = fd;
  g_when_watched_ready = when_ready;
}

void AtTheFirstIdleMoment(void (*work)()) { g_at_the_first_idle_moment = work; }

void AtEveryEnd(void (*last)()) { g_at_every_end.store(last); }

void AcceptSignals() {
  if (g_faults_blocked) ::sigprocmask(SIG_UNBLOCK, &g_faults, nullptr);
  g_faults_blocked = false;
  ActOnSignals();
}

void ActOnSignals() {
  if (!g_installed) return;
  g_last_look_nanoseconds = CoarseNanoseconds();
  TakeEach(g_read_at_the_waits, ActOn);
}

void ActOnSignalsNowAndThen() {
  constexpr long long kEveryNanoseconds = 10'000'000;
  if (CoarseNanoseconds() - g_last_look_nanoseconds < kEveryNanoseconds) return;
  ActOnSignals();
}

void ActOnEndings() {
  if (g_installed) TakeEach(g_endings, ActOn);
}

void BlockSignalsAcrossExec() {
  ActOnEndings();
  ::sigprocmask(SIG_BLOCK, &g_faults, nullptr);
  g_faults_blocked = true;
}

void EndWithStatus(int status) {
  ActOnEndings();
  AtTheEnd();
  ::_exit(status);
}

void RestoreSignalsOfTheStart() {
  ActOnEndings();
  TakeEach(g_breaks, [](const siginfo_t&) {});
  ::sigprocmask(SIG_SETMASK, &g_mask_at_start, nullptr);
}

void ResumeSignalsOfTheRun() { ::sigprocmask(SIG_BLOCK, &g_read_at_the_waits, nullptr); }

void EndAsHungUp() {
  if (IgnoredFromTheStart(SIGHUP)) EndWithStatus(128 + SIGHUP);
  EndQuietlyBy(SIGHUP);
}

}  // namespace tokos
