#include "platform/linux/terminal.hpp"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/linux/restore.hpp"
#include "platform/linux/write_all.hpp"

namespace tokos {

namespace {

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

}  // namespace

void Terminal::AdoptModesAtStart(const termios& modes) {
  modes_at_start_ = modes;
  TerminalRestore::AdoptModes(modes);
}

void Terminal::SetModesInUse(const termios& modes, bool handed_over) const {
  TerminalRestore::RememberModesInUse(modes);
  if (!handed_over || !SameModes(modes, modes_found_)) SetModes(modes);
}

std::optional<TerminalSize> Terminal::TakeResize() const {
  if (!TerminalRestore::TakeResize()) return std::nullopt;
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
  TerminalRestore::Remember(fd, modes);
  return Terminal(fd, modes);
}

Terminal::Terminal(Terminal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      modes_at_start_(other.modes_at_start_),
      modes_found_(other.modes_found_),
      gone_(other.gone_),
      released_(other.released_) {}

Terminal::~Terminal() {
  if (fd_ < 0) return;
  TerminalRestore::Forget(fd_);
  ::close(fd_);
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
  TerminalRestore::NoteOutput();
  if (released_) {
    TerminalRestore::WriteLastBytes(fd_, bytes);
    return true;  // the run is ending anyway
  }
  if (!WriteAll(fd_, bytes)) gone_ = true;  // hung up (EIO): the terminal is gone for good
  return !gone_;
}

void Terminal::NoteEndRow(std::string_view bytes) { TerminalRestore::NoteEndRow(bytes); }

void Terminal::SetModes(const termios& modes) const { ::tcsetattr(fd_, TCSANOW, &modes); }

void Terminal::RestoreModes() const { SetModes(modes_at_start_); }

void Terminal::Release() {
  RestoreModes();
  released_ = true;
}

}  // namespace tokos
