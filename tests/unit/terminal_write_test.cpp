#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/terminal.hpp"
#include "platform/linux/write_all.hpp"

namespace tokos {
namespace {

double CpuSecondsOfThisThread() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A terminal that reads slowly and in small pieces, while signals interrupt the writer: every
// byte arrives, in order, and the writer sleeps rather than spins while it waits.
TEST(WriteAll, SlowReaderPartialWritesAndInterruptions) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  std::string bytes;
  for (int i = 0; bytes.size() < (1 << 20); ++i) bytes += "frame " + std::to_string(i) + " \x1b[H";

  struct sigaction action {};
  action.sa_handler = [](int) {};  // no SA_RESTART: writes and polls see EINTR
  ::sigaction(SIGALRM, &action, nullptr);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  ::setitimer(ITIMER_REAL, &every_ms, nullptr);

  std::string received;
  std::thread reader([&] {
    char chunk[997];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
      if (got <= 0) return;
      received.append(chunk, static_cast<std::size_t>(got));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const double cpu_before = CpuSecondsOfThisThread();
  EXPECT_TRUE(WriteAll(pipe_fds[1], bytes));
  const double cpu = CpuSecondsOfThisThread() - cpu_before;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::close(pipe_fds[1]);
  reader.join();
  ::close(pipe_fds[0]);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
  EXPECT_LT(cpu, elapsed / 4) << "the writer spun: " << cpu << " s of processor in " << elapsed
                              << " s";
}

TEST(WriteAll, AnEndThatIsGoneIsReportedNotSpunOn) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(WriteAll(pipe_fds[1], "nobody reads this"));
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace tokos
