#include "platform/linux/restore.hpp"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include "console/control_sequences.hpp"

namespace tokos {

namespace {

std::atomic<int> g_fd{-1};
termios g_modes{};
std::atomic<bool> g_output_sent{false};
std::atomic<bool> g_resized{false};
termios g_modes_in_use{};
std::atomic<bool> g_modes_in_use_set{false};
std::atomic<bool> g_left_to_the_shell{false};

// The end's row in two copies: a fault's handler, coming in the middle of a copy, reads the
// other, which is whole.
struct EndRow {
  std::array<char, 16> bytes{};
  std::size_t size = 0;
};
std::array<EndRow, 2> g_end_rows{};
std::atomic<std::size_t> g_end_row{0};

// Long enough for a terminal that is reading to take the last bytes; short enough that no end
// of a run is ever held by one that is not.
constexpr long kLastBytesMilliseconds = 50;

long MillisecondsSince(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

void TerminalRestore::Remember(int fd, const termios& modes) {
  g_modes = modes;
  g_fd.store(fd);
}

void TerminalRestore::Forget(int fd) {
  int expected = fd;
  g_fd.compare_exchange_strong(expected, -1);
}

void TerminalRestore::AdoptModes(const termios& modes) {
  g_modes = modes;
  g_output_sent.store(true);
}

void TerminalRestore::NoteOutput() { g_output_sent.store(true, std::memory_order_relaxed); }

void TerminalRestore::RememberModesInUse(const termios& modes) {
  g_modes_in_use_set.store(false);
  g_modes_in_use = modes;
  g_modes_in_use_set.store(true);
}

void TerminalRestore::NoteEndRow(std::string_view bytes) {
  const std::size_t next = 1 - g_end_row.load(std::memory_order_relaxed);
  EndRow& row = g_end_rows[next];
  row.size = bytes.size() <= row.bytes.size() ? bytes.size() : 0;
  std::copy_n(bytes.begin(), row.size, row.bytes.begin());
  g_end_row.store(next, std::memory_order_release);
}

void TerminalRestore::PutBack() {
  PutBackWith({});
  g_left_to_the_shell.store(true);
}

void TerminalRestore::PutBackAtTheEnd() {
  const EndRow& row = g_end_rows[g_end_row.load(std::memory_order_acquire)];
  PutBackWith({row.bytes.data(), row.size});
}

void TerminalRestore::PutBackAllButTheModes() { PutBackWith({}, false); }

void TerminalRestore::PutBackWith(std::string_view end_row, bool modes) {
  const int fd = g_fd.load();
  if (fd < 0) return;
  // SIGTTOU held meanwhile, as in a handler: in the background it would stop this way out.
  sigset_t output_stop{};
  sigset_t before{};
  ::sigemptyset(&output_stop);
  ::sigaddset(&output_stop, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &output_stop, &before);
  if (modes) ::tcsetattr(fd, TCSANOW, &g_modes);
  if (g_output_sent.load()) {
    // One write: the end's row behind the put-back, never a write of its own.
    std::array<char, sequence::kRestoreFromHandler.size() + sizeof(EndRow::bytes)> last{};
    const std::size_t put_back = sequence::kRestoreFromHandler.size();
    std::copy_n(sequence::kRestoreFromHandler.begin(), put_back, last.begin());
    std::copy_n(end_row.begin(), end_row.size(), last.begin() + put_back);
    WriteLastBytes(fd, {last.data(), put_back + end_row.size()});
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool TerminalRestore::TakeBack() {
  const int fd = g_fd.load();
  if (fd >= 0 && ::tcgetpgrp(fd) != ::getpgrp()) return false;
  if (fd >= 0 && g_modes_in_use_set.load()) ::tcsetattr(fd, TCSANOW, &g_modes_in_use);
  g_left_to_the_shell.store(false);
  g_resized.store(true);  // whatever the shell did meanwhile, the screen is drawn again
  return true;
}

bool TerminalRestore::LeftToTheShell() { return g_left_to_the_shell.load(); }

void TerminalRestore::NoteResize() { g_resized.store(true); }

bool TerminalRestore::TakeResize() { return g_resized.exchange(false); }

// That stop takes bytes nowhere, not even into a queue: hence the let-go.
void TerminalRestore::WriteLastBytes(int fd, std::string_view bytes) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  bool let_go = false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;  // hung up
    if (!let_go) {
      ::tcflow(fd, TCOON);
      let_go = true;
      continue;
    }
    const long left = kLastBytesMilliseconds - MillisecondsSince(start);
    if (left <= 0) return;
    pollfd ready{fd, POLLOUT, 0};
    ::poll(&ready, 1, static_cast<int>(left));
  }
}

}  // namespace tokos
