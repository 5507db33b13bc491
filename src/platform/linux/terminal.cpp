#include "platform/linux/terminal.hpp"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "console/control_sequences.hpp"
#include "platform/linux/write_all.hpp"

namespace tokos {

namespace {

// What a signal handler needs to put the terminal back, kept where it may read it.
std::atomic<int> g_restore_fd{-1};
termios g_restore_modes{};
std::atomic<bool> g_output_sent{false};
std::atomic<bool> g_resized{false};
termios g_modes_in_use{};
std::atomic<bool> g_modes_in_use_set{false};

// Long enough for a terminal that is reading to take the last bytes; short enough that no end
// of a run is ever held by one that is not.
constexpr long kLastBytesMilliseconds = 50;

long MillisecondsSince(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// The last bytes of a run, from a signal handler too (async-signal-safe). The descriptor does
// not block; output stopped by tcflow() is let go so that they reach the terminal (that stop
// takes bytes nowhere, not even into a queue); a terminal that has stopped reading gets until
// the deadline, and whatever it has not taken by then is dropped.
void WriteLastBytes(int fd, std::string_view bytes) {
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

}  // namespace

void Terminal::AdoptModesAtStart(const termios& modes) {
  modes_at_start_ = modes;
  g_restore_modes = modes;
  g_output_sent.store(true);  // the screen is the previous program's: it is ours to put back
}

void Terminal::NoteResize() { g_resized.store(true); }

void Terminal::RestoreInHandler() {
  const int fd = g_restore_fd.load();
  if (fd < 0) return;
  ::tcsetattr(fd, TCSANOW, &g_restore_modes);  // first: stopped output does not hold it
  if (g_output_sent.load()) WriteLastBytes(fd, sequence::kRestoreFromHandler);
}

bool Terminal::ResumeInHandler() {
  const int fd = g_restore_fd.load();
  if (fd >= 0 && ::tcgetpgrp(fd) != ::getpgrp()) return false;
  if (fd >= 0 && g_modes_in_use_set.load()) ::tcsetattr(fd, TCSANOW, &g_modes_in_use);
  g_resized.store(true);  // whatever the shell did meanwhile, the screen is drawn again
  return true;
}

void Terminal::SetModesInUse(const termios& modes) const {
  g_modes_in_use_set.store(false);
  g_modes_in_use = modes;
  g_modes_in_use_set.store(true);
  SetModes(modes);
}

std::optional<TerminalSize> Terminal::TakeResize() const {
  if (!g_resized.exchange(false)) return std::nullopt;
  return Size();
}

std::optional<Terminal> Terminal::Open(int& error) {
  int fd = -1;
  // Non-blocking, so that the last bytes of a run can be written with a deadline; every other
  // write waits for the terminal to take it all. The description is this program's own.
  do {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) {
    error = errno;
    ::close(fd);
    return std::nullopt;
  }
  g_restore_modes = modes;
  g_restore_fd.store(fd);
  return Terminal(fd, modes);
}

Terminal::Terminal(Terminal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      modes_at_start_(other.modes_at_start_),
      gone_(other.gone_),
      released_(other.released_) {}

Terminal::~Terminal() {
  if (fd_ >= 0) ::close(fd_);
}

TerminalSize Terminal::Size() const {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return {};  // a terminal that does not know its size is taken to be the one we are made for
  }
  return {size.ws_col, size.ws_row};
}

LineFeed Terminal::LineFeedMode() const {
  const tcflag_t out = modes_at_start_.c_oflag;
  if ((out & OPOST) == 0) return LineFeed::kDown;
  // Translations that would also turn a carriage return or a line feed into something else.
  if ((out & (OCRNL | ONOCR | ONLRET)) != 0) return LineFeed::kNotUsed;
  return (out & ONLCR) != 0 ? LineFeed::kNewLine : LineFeed::kDown;
}

bool Terminal::IsVirtualConsole() const {
  char type = 0;
  return ::ioctl(fd_, KDGKBTYPE, &type) == 0;
}

bool Terminal::Write(std::string_view bytes) {
  if (gone_) return false;
  if (bytes.empty()) return true;
  g_output_sent.store(true);
  if (released_) {
    WriteLastBytes(fd_, bytes);
    return true;  // the run is ending anyway
  }
  if (!WriteAll(fd_, bytes)) gone_ = true;  // hung up (EIO): the terminal is gone for good
  return !gone_;
}

void Terminal::SetModes(const termios& modes) const { ::tcsetattr(fd_, TCSANOW, &modes); }

void Terminal::RestoreModes() const { SetModes(modes_at_start_); }

void Terminal::Release() {
  RestoreModes();
  released_ = true;
}

bool TerminalTones::HasSpeaker() {
  if (!speaker_) speaker_ = terminal_.IsVirtualConsole();
  return *speaker_;
}

void TerminalTones::Sound(std::string& frame) {
  if (HasSpeaker()) {
    // The console's tone is a count of ticks of its 1193180 Hz timer: 1491 give 800.3 Hz.
    constexpr unsigned long kTimerHertz = 1193180;
    constexpr unsigned long kTicks = (kTimerHertz + ToneQueue::kHertz / 2) / ToneQueue::kHertz;
    constexpr unsigned long kMilliseconds = ToneQueue::kLength.count();
    ::ioctl(terminal_.Descriptor(), KDMKTONE, (kMilliseconds << 16) | kTicks);
  } else {
    frame += '\a';
  }
}

void TerminalTones::Silence() {
  // Only a tone this program sounded can still be sounding: a previous program of the set
  // silenced its own before the hand-over.
  if (speaker_.value_or(false)) ::ioctl(terminal_.Descriptor(), KDMKTONE, 0UL);
}

ToneQueue::TimePoint TerminalTones::Now() { return ToneQueue::Clock::now(); }

void TerminalTones::SleepUntil(ToneQueue::TimePoint when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace tokos
