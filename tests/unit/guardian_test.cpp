#include "platform/linux/guardian.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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

  // Let go: one byte, then the close. Not a child of this process: nothing to reap.
  DismissGuardian(*taken);
  char got[2] = {};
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

}  // namespace
}  // namespace tokos
