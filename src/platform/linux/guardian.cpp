#include "platform/linux/guardian.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/handoff_file.hpp"
#include "platform/linux/restore.hpp"
#include "platform/linux/signals.hpp"

namespace tokos {

namespace {

constexpr char kTakenOver = 'T';

// A stack of its own, in this program's memory, which the guardian keeps after the exec.
constexpr std::size_t kStackSize = 32 * 1024;
alignas(16) std::array<std::byte, kStackSize> g_stack;

struct Held {
  int terminal = -1;
  int reading = -1;
  int writing = -1;  // this program's: the guardian's copy of it is closed first
  pid_t job = -1;    // the run's process group
  termios left{};    // the modes the terminal had when it was made, the run's
  bool left_known = false;
};
Held g_held;

// A guardian let go and not yet reaped, and a descriptor ready once it has ended.
pid_t g_to_reap = -1;
int g_end = -1;

// The writing end of a previous program's guardian, still to be told once this run has taken
// over. Read by the ends' handlers, as the guardian made ahead is.
std::atomic<int> g_word_owed{-1};

// The guardian made ahead: the process first, so that a handler that finds it finds its writing
// end too.
std::atomic<int> g_ahead_writing{-1};
std::atomic<pid_t> g_ahead_pid{-1};

void TakeNote(int terminal_fd) {
  g_held.job = ::getpgrp();
  g_held.left_known = ::tcgetattr(terminal_fd, &g_held.left) == 0;
}

bool StillAsLeft() {
  termios now{};
  const termios& left = g_held.left;
  return g_held.left_known && ::tcgetattr(g_held.terminal, &now) == 0 &&
         now.c_iflag == left.c_iflag && now.c_oflag == left.c_oflag &&
         now.c_cflag == left.c_cflag && now.c_lflag == left.c_lflag &&
         std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(left.c_cc));
}

// Until the exec the guardian shares this program's memory, its C library's state and errno
// with it. Until the word or the close it makes only calls that cannot fail here, and so touch
// none of them: the close of its copy of the writing end (else the pipe would never close), a
// name for ps, the read. A close without the word means this program has gone (replaced by the
// next, or ended), and the memory is the guardian's alone. Of the other descriptors it holds
// copies until it ends; none is a writer the exec could find busy.
int Guard(void* /*unused*/) {
  ::close(g_held.writing);
  ::prctl(PR_SET_NAME, "tokos-guardian");
  char word = 0;
  ssize_t got = 0;
  do {
    got = ::read(g_held.reading, &word, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) return 0;  // taken over
  const TerminalFound found{::tcgetpgrp(g_held.terminal), g_held.job, ::tcgetsid(g_held.terminal),
                            StillAsLeft(), TerminalRestore::LeftToTheShell()};
  switch (WhatTheGuardianPutsBack(found)) {
    case GuardianPutsBack::kEverything:
      TerminalRestore::PutBackAtTheEnd();
      break;
    case GuardianPutsBack::kAllButTheEndRow:
      TerminalRestore::PutBack();
      break;
    case GuardianPutsBack::kAllButTheModes:
      TerminalRestore::PutBackAllButTheModes();
      break;
    case GuardianPutsBack::kNothing:
      break;
  }
  return 0;  // the end of the process, as clone() ends it: no handler, nothing flushed
}

void Say(int writing_end) {
  ssize_t sent = 0;
  do {
    sent = ::write(writing_end, &kTakenOver, 1);
  } while (sent < 0 && errno == EINTR);
  ::close(writing_end);
}

void TellTheOneHandedOver() {
  const int writing_end = g_word_owed.exchange(-1);
  if (writing_end >= 0) Say(writing_end);
}

// True once it is reaped (or was no child of ours to reap).
bool Reap(pid_t pid, int how) {
  // A child that sends no signal as it ends is waited for as a clone.
  const int options = WEXITED | static_cast<int>(__WCLONE) | how;
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;
  }
}

// Two plain numbers, a comma between them.
std::optional<HandedGuardian> Parse(std::string_view named) {
  const std::size_t comma = named.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<int> fd = PlainDescriptorNumber(named.substr(0, comma));
  const std::optional<int> pid = PlainDescriptorNumber(named.substr(comma + 1));
  if (!fd || !pid || *pid == 0) return std::nullopt;
  return HandedGuardian{*fd, *pid};
}

// A descriptor ready once the guardian let go has ended (closed on exec, as made), which the
// waits watch; without one (Linux before 5.3, no descriptor left) each wait looks as it begins.
void WatchForTheEnd() {
  TellTheOneHandedOver();
  g_end = static_cast<int>(::syscall(SYS_pidfd_open, g_to_reap, 0));
  WatchAtTheWaits(g_end, ReapGuardianIfEnded);
  ReapGuardianIfEnded();
}

// Made with its writing end closed on exec; none where it cannot be.
std::optional<std::pair<int, pid_t>> Make(int terminal_fd) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  g_held = {terminal_fd, ends[0], ends[1], -1, {}, false};
  TakeNote(terminal_fd);
  // Every signal it can block blocked from its first instruction on.
  sigset_t all{};
  sigset_t before{};
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t pid = ::clone(Guard, g_stack.data() + g_stack.size(), CLONE_VM, nullptr);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[0]);
  if (pid <= 0) {
    ::close(ends[1]);
    return std::nullopt;
  }
  ::setpgid(pid, pid);  // a kill -KILL of the job, as a shell sends it, is not its
  return std::pair{ends[1], pid};
}

// The exec failed, or never was to pass it on: the run has the terminal still, and the guardian
// has nothing left to do. Blocked in its read it touches nothing when killed, and a guardian
// stopped (by a SIGSTOP to the job before it had a group of its own) cannot hold the reaping.
void EndAtOnce(int writing_end, pid_t pid) {
  ::kill(pid, SIGKILL);
  ::close(writing_end);
  Reap(pid, 0);
}

// A guardian made just before the exec has not run yet: ready to run on this processor, it would
// have the kernel move the exec to an idle one, which takes a while to wake and has cold caches
// (a tenth of a millisecond and more). It runs on another.
void KeepOffThisProcessor(pid_t pid) {
  const int here = ::sched_getcpu();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (here < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  CPU_CLR(static_cast<std::size_t>(here), &allowed);
  if (CPU_COUNT(&allowed) > 0) ::sched_setaffinity(pid, sizeof allowed, &allowed);
}

// Taken from where a handler would find it.
std::optional<std::pair<int, pid_t>> TakeTheOneMadeAhead() {
  const pid_t pid = g_ahead_pid.exchange(-1);
  if (pid <= 0) return std::nullopt;
  return std::pair{g_ahead_writing.exchange(-1), pid};
}

void EndTheOneMadeAhead() {
  if (const auto ahead = TakeTheOneMadeAhead()) EndAtOnce(ahead->first, ahead->second);
}

// At every end of a run that puts the terminal back itself. This run's own is ended and reaped,
// and no zombie is left for a slow init; a previous program's is only told (its number came in
// a variable), and ends by itself.
void LetTheGuardianGo() {
  EndTheOneMadeAhead();
  TellTheOneHandedOver();
}

}  // namespace

GuardianPutsBack WhatTheGuardianPutsBack(const TerminalFound& found) {
  // Put back for a stop, it is the shell's as the run found it.
  if (found.left_to_the_shell) return GuardianPutsBack::kNothing;
  // The job has it still: nobody has written since, and the shell's prompt is still to come.
  if (found.foreground < 0 || found.foreground == found.job) return GuardianPutsBack::kEverything;
  if (found.foreground == found.session) {
    // The shell has it back, with modes of its own, or with the run's, which a shell that finds
    // a job ended takes as its own (bash after an exit by status, dash always). Its prompt may be
    // out already: the cursor stays where it is.
    return found.modes_as_left ? GuardianPutsBack::kAllButTheEndRow
                               : GuardianPutsBack::kAllButTheModes;
  }
  return GuardianPutsBack::kNothing;  // another job's, in modes of its own
}

Guardian Guardian::Start(int terminal_fd) {
  const auto made = Make(terminal_fd);
  if (!made) return {};
  KeepOffThisProcessor(made->second);
  Guardian guardian(made->first, made->second);
  if (::fcntl(made->first, F_SETFD, 0) != 0) return {};  // let go at once
  return guardian;
}

Guardian Guardian::ForTheExec(int terminal_fd) {
  const auto ahead = TakeTheOneMadeAhead();
  if (!ahead) return Start(terminal_fd);
  // From here on it is the exec's to pass on, or the destructor's to end after a failed one.
  Guardian guardian(ahead->first, ahead->second);
  TakeNote(terminal_fd);  // read by the guardian only once the pipe has closed
  if (::fcntl(guardian.writing_, F_SETFD, 0) != 0) return {};
  return guardian;
}

Guardian::Guardian(Guardian&& other) noexcept
    : writing_(std::exchange(other.writing_, -1)), pid_(std::exchange(other.pid_, -1)) {}

Guardian& Guardian::operator=(Guardian&& other) noexcept {
  Guardian taken(std::move(other));
  std::swap(writing_, taken.writing_);
  std::swap(pid_, taken.pid_);
  return *this;
}

Guardian::~Guardian() {
  if (writing_ >= 0) EndAtOnce(writing_, pid_);
}

std::string Guardian::Named() const {
  return std::to_string(writing_) + "," + std::to_string(pid_);
}

std::optional<HandedGuardian> TakeGuardian() {
  const char* named = std::getenv(kGuardianVariable);
  if (named == nullptr) return std::nullopt;
  const std::optional<HandedGuardian> guardian = Parse(named);
  ::unsetenv(kGuardianVariable);
  struct stat info {};
  if (!guardian || ::fstat(guardian->writing_end, &info) != 0 || !S_ISFIFO(info.st_mode))
    return std::nullopt;
  const int flags = ::fcntl(guardian->writing_end, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return std::nullopt;
  return guardian;
}

void DismissGuardian(const HandedGuardian& guardian) {
  // Told at the first wait, once the first frame is out: woken, it ends, and the end of a
  // process that held the previous program's memory is not to come before this run's screen.
  g_word_owed.store(guardian.writing_end);
  AtEveryEnd(LetTheGuardianGo);  // an end before that wait tells it
  g_to_reap = guardian.pid;
  WatchAtTheWaits(-1, WatchForTheEnd);
}

void ReapGuardianIfEnded() {
  if (g_to_reap <= 0 || !Reap(g_to_reap, WNOHANG)) return;
  g_to_reap = -1;
  WatchAtTheWaits(-1, nullptr);
  if (g_end >= 0) ::close(g_end);
  g_end = -1;
}

void MakeGuardianAhead(int terminal_fd) {
  // In the background the shell has the terminal, in modes of its own that are none of the
  // guardian's to put back. The hand-over makes it then, last.
  if (const pid_t foreground = ::tcgetpgrp(terminal_fd);
      foreground >= 0 && foreground != ::getpgrp())
    return;
  if (g_ahead_pid.load() > 0) return;
  const auto made = Make(terminal_fd);
  if (!made) return;  // the hand-over tries once more
  g_ahead_writing.store(made->first);
  g_ahead_pid.store(made->second);
  AtEveryEnd(LetTheGuardianGo);  // every end of this run ends it first
}

void EndGuardianMadeAhead() { EndTheOneMadeAhead(); }

}  // namespace tokos
