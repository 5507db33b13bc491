#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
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
// byte arrives, in order, and the writer sleeps rather than spins while it waits. Written to
// without blocking, as the terminal is, the waits are polls; written to with blocking, as a file
// is, the writes themselves are cut short or interrupted.
void WriteToASlowReader(bool blocking) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  if (!blocking) ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  std::string bytes;
  for (int i = 0; bytes.size() < (1 << 20); ++i) bytes += "frame " + std::to_string(i) + " \x1b[H";

  struct sigaction action {};
  action.sa_handler = [](int) {};  // no SA_RESTART: writes and polls see EINTR
  struct sigaction alarm_before {};
  ::sigaction(SIGALRM, &action, &alarm_before);
  // A reader that stops leaves the writer to fail on the broken pipe, never to wait on it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction pipe_before {};
  ::sigaction(SIGPIPE, &ignore, &pipe_before);

  // The alarm is meant for the writer. A process's signal goes to any thread that does not
  // block it: to the reader when the writer has one pending and waits for a processor, as under
  // load, and a read it interrupts would end the reader, leaving the writer to wait forever.
  sigset_t alarm;
  ::sigemptyset(&alarm);
  ::sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  std::string received;
  bool reader_stalled = false;
  std::thread reader([&] {
    char chunk[997];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      pollfd readable{pipe_fds[0], POLLIN, 0};
      constexpr int kNothingForLong = 30'000;  // ms: the writer is stuck, not slow
      const int ready = ::poll(&readable, 1, kNothingForLong);
      if (ready < 0 && errno == EINTR) continue;
      reader_stalled = ready == 0;
      const ssize_t got = ready > 0 ? ::read(pipe_fds[0], chunk, sizeof chunk) : -1;
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      received.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
  });
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  ::setitimer(ITIMER_REAL, &every_ms, nullptr);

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
  ::sigaction(SIGALRM, &alarm_before, nullptr);
  ::sigaction(SIGPIPE, &pipe_before, nullptr);
  EXPECT_FALSE(reader_stalled) << "nothing written for 30 s";
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
  EXPECT_LT(cpu, elapsed / 4) << "the writer spun: " << cpu << " s of processor in " << elapsed
                              << " s";
}

TEST(WriteAll, SlowReaderPartialWritesAndInterruptions) {
  for (const bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    WriteToASlowReader(blocking);
  }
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
