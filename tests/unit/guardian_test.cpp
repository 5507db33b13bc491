#include "platform/linux/guardian.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/signals.hpp"

namespace tokos {
namespace {

// The writing end of a pipe and a process, each a plain number, a comma between them, is a
// guardian's; anything else is left as it is. The variable is gone either way.
TEST(Guardian, TakenOnlyAsTheWritingEndOfAPipe) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  const std::string pid = "," + std::to_string(::getpid());
  ::setenv(kGuardianVariable, (std::to_string(ends[1]) + pid).c_str(), 1);
  const auto taken = TakeGuardian();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->writing_end, ends[1]);
  EXPECT_EQ(taken->pid, ::getpid());
  EXPECT_EQ(std::getenv(kGuardianVariable), nullptr);
  const int file = ::memfd_create("not-a-pipe", 0);
  for (const std::string& value :
       {std::to_string(ends[0]) + pid, std::to_string(file) + pid,
        "0" + std::to_string(ends[1]) + pid, std::to_string(ends[1]), std::to_string(ends[1]) + ",",
        std::to_string(ends[1]) + ",0", std::to_string(ends[1]) + " " + pid, std::string(),
        std::string("99999") + pid}) {
    ::setenv(kGuardianVariable, value.c_str(), 1);
    EXPECT_FALSE(TakeGuardian()) << value;
    EXPECT_EQ(std::getenv(kGuardianVariable), nullptr) << value;
  }
  for (const int fd : {ends[0], ends[1], file})
    EXPECT_GE(::fcntl(fd, F_GETFD), 0) << fd << ": a descriptor not taken was closed";
  ::close(file);

  // Let go: told at the first wait, one byte, then the close. Not a child of this process:
  // nothing to reap.
  DismissGuardian(*taken);
  const timespec no_time{};
  char got[2] = {};
  const int flags = ::fcntl(ends[0], F_GETFL);
  ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
  EXPECT_EQ(::read(ends[0], got, sizeof got), -1) << "told before the first wait";
  ::fcntl(ends[0], F_SETFL, flags);
  WaitWatchingSignals(-1, 0, &no_time);
  EXPECT_EQ(::read(ends[0], got, sizeof got), 1);
  EXPECT_EQ(::read(ends[0], got, sizeof got), 0);
  ::close(ends[0]);
  ReapGuardianIfEnded();
}

// Made and let go while this process still has the terminal, as after an exec that failed: the
// guardian has ended, is reaped, and has touched nothing.
TEST(Guardian, LetGoBeforeAnyExecItEndsAndIsReaped) {
  const int terminal = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  {
    const Guardian guardian = Guardian::Start(terminal);
    ASSERT_TRUE(guardian.Made());
  }
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | __WALL), -1) << "a child left";
  EXPECT_EQ(errno, ECHILD);
  ::close(terminal);
}

// Stopped before it was let go (a SIGSTOP sent to the job while it was still in the job's process
// group), a guardian does not hold the run that lets it go after a failed exec: it is ended and
// reaped without the continue that may never come.
TEST(Guardian, LetGoWhileStoppedItIsEndedAllTheSame) {
  const int terminal = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  std::optional<Guardian> guardian(Guardian::Start(terminal));
  ASSERT_TRUE(guardian->Made());
  const std::string named = guardian->Named();
  const pid_t pid = std::stoi(named.substr(named.find(',') + 1));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT | __WCLONE), 0);
  // Continued after a long deadline all the same, so that a fault ends the test instead of
  // hanging it.
  std::atomic<bool> let_go{false};
  std::atomic<bool> continued{false};
  std::thread deadline([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!let_go && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!let_go) continued = ::kill(pid, SIGCONT) == 0;
  });
  guardian.reset();
  let_go = true;
  deadline.join();
  EXPECT_FALSE(continued) << "the reaping waited for the stopped guardian";
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | __WALL), -1) << "a child left";
  ::close(terminal);
}

// How many children this thread has: a guardian is made as one.
std::size_t Children() {
  std::ifstream listed("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  std::size_t count = 0;
  for (std::string pid; listed >> pid;) ++count;
  return count;
}

int g_terminal_to_guard = -1;
void MakeOneAhead() { MakeGuardianAhead(g_terminal_to_guard); }

// The children of this process, guardians made ahead among them.
bool HasAChild() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

// Made ahead only once a wait that would sleep without a limit finds nothing to do: never at a
// wait something is ready for. The exec then passes on that one, its writing end no longer closed
// on exec; and every end of the run (here the foreign program's exec) ends one not passed on.
TEST(Guardian, MadeAheadAtTheFirstIdleMomentAndPassedOnOrEnded) {
  const int terminal = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  g_terminal_to_guard = terminal;
  int ready[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ready[1], "k", 1), 1);
  AtTheFirstIdleMoment(MakeOneAhead);
  EXPECT_NE(WaitWatchingSignals(ready[0], POLLIN, nullptr) & POLLIN, 0);
  EXPECT_FALSE(HasAChild()) << "made while a key was ready";
  // Would sleep for ever without the work that waits: back once it is done.
  EXPECT_EQ(WaitWatchingSignals(-1, 0, nullptr), 0);
  ASSERT_TRUE(HasAChild()) << "not made at the idle moment";
  const timespec no_time{};
  WaitWatchingSignals(-1, 0, &no_time);
  MakeGuardianAhead(terminal);
  EXPECT_EQ(Children(), 1U) << "made again";
  {
    const Guardian passed = Guardian::ForTheExec(terminal);
    ASSERT_TRUE(passed.Made());
    const int writing_end = std::stoi(passed.Named());
    EXPECT_EQ(::fcntl(writing_end, F_GETFD) & FD_CLOEXEC, 0) << "closed by the exec";
  }  // the exec failed
  EXPECT_FALSE(HasAChild()) << "not reaped after the failed exec";

  MakeGuardianAhead(terminal);
  ASSERT_TRUE(HasAChild());
  EndGuardianMadeAhead();
  EXPECT_FALSE(HasAChild()) << "left before a foreign program";
  for (const int fd : {terminal, ready[0], ready[1]}) ::close(fd);
}

// What a guardian whose run died puts back, by who has the terminal then: the job (nobody has
// written since), the shell (which may have its prompt out, in its own modes or the run's), or
// another job, whose terminal is none of its business; nothing where the run stopped and had
// put it back itself.
TEST(Guardian, PutsBackByWhoHasTheTerminal) {
  using enum GuardianPutsBack;
  constexpr pid_t kJob = 200;
  constexpr pid_t kShell = 100;
  struct Case {
    TerminalFound found;
    GuardianPutsBack expected;
  };
  for (const Case& c : {
           Case{{kJob, kJob, kShell, true, false}, kEverything},
           Case{{-1, kJob, -1, false, false}, kEverything},  // the session's terminal no one's
           Case{{kShell, kJob, kShell, true, false}, kAllButTheEndRow},  // the shell kept the run's
           Case{{kShell, kJob, kShell, false, false}, kAllButTheModes},  // in modes of its own
           Case{{300, kJob, kShell, true, false}, kNothing},  // another job, in the same raw modes
           Case{{300, kJob, kShell, false, false}, kNothing},
           Case{{kShell, kJob, kShell, false, true}, kNothing},  // stopped, put back already
           Case{{300, kJob, kShell, true, true}, kNothing},
       }) {
    EXPECT_EQ(WhatTheGuardianPutsBack(c.found), c.expected)
        << c.found.foreground << " " << c.found.modes_as_left << " " << c.found.left_to_the_shell;
  }
}

}  // namespace
}  // namespace tokos
