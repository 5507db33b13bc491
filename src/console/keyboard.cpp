/*
 * Switches the terminal to raw modes and turns its bytes into keys. TakeRawMode or Adopt comes
 * first and sets how many queued bytes still date from before raw mode. WaitForKey then loops:
 * break, decoder, due tones, poll, at most one byte read and pushed, until the decoder yields a
 * key.
 */
#include "console/keyboard.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lifecycle/break_request.hpp"
#include "lifecycle/signals.hpp"

namespace tokos {

termios RawModes(const termios& at_start) {
  termios raw = at_start;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | IUCLC);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = 0x1C;  // Ctrl-\ is the break
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void Keyboard::TakeRawMode(const termios& at_start) {
  terminal_.SetModesInUse(RawModes(at_start));
  int queued = 0;
  if (::ioctl(tty_, FIONREAD, &queued) == 0) cooked_bytes_ = queued;
  // A queued line feed stands for Enter only if canonical mode and ICRNL were both on.
  cooked_enter_was_line_feed_ = (at_start.c_lflag & ICANON) != 0 && (at_start.c_iflag & ICRNL) != 0;
}

// The count is passed in, not asked of the terminal, whose queue may by now also hold bytes typed
// in raw mode.
void Keyboard::Adopt(const termios& at_start, std::string_view held, int cooked_bytes,
                     bool cooked_enter_was_line_feed) {
  terminal_.SetModesInUse(RawModes(at_start));
  const auto now = KeyDecoder::Clock::now();
  for (const char byte : held) decoder_.Push(static_cast<std::uint8_t>(byte), now);
  cooked_bytes_ = cooked_bytes;
  cooked_enter_was_line_feed_ = cooked_enter_was_line_feed;
}

// The count goes to zero with the bytes it counted; otherwise later raw line feeds would become
// Enter.
void Keyboard::DiscardTypedAhead() {
  decoder_.Reset();
  cooked_bytes_ = 0;
  ::tcflush(tty_, TCIFLUSH);
}

Key Keyboard::WaitForKey() {
  for (;;) {
    if (BreakRequest::Take()) ends_.ActOnBreak();
    const auto now = KeyDecoder::Clock::now();
    if (const auto key = decoder_.Next(now)) return *key;
    console_.PlayDueTones();

    int timeout_ms = -1;
    // The earliest time wins: 40 ms for Esc and 15 ms for a tone give 15. Rounding up keeps a
    // deadline 0.4 ms off from polling with 0 in a spin.
    const auto until = [&](KeyDecoder::TimePoint when) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
      const int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
      timeout_ms = timeout_ms < 0 ? wait : std::min(timeout_ms, wait);
    };
    if (const auto deadline = decoder_.Deadline()) until(*deadline);
    if (const auto tone = console_.NextToneStart()) until(*tone);

    pollfd watched[2] = {{tty_, POLLIN, 0}, {SignalWakeDescriptor(), POLLIN, 0}};
    if (::poll(watched, 2, timeout_ms) < 0) continue;  // EINTR: a signal; look again
    if ((watched[1].revents & POLLIN) != 0) {
      DrainSignalWake();
      console_.Refresh();  // a resize is repainted now; a break is seen at the top
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      unsigned char byte = 0;
      const ssize_t got = ::read(tty_, &byte, 1);
      if (got == 1) {
        if (cooked_bytes_ > 0) {
          --cooked_bytes_;
          if (byte == '\n' && cooked_enter_was_line_feed_) byte = '\r';
        }
        // Stamped afresh, since the poll may have slept long after `now` was taken.
        decoder_.Push(byte, KeyDecoder::Clock::now());
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::raise(SIGHUP);  // the terminal is gone: end as a hang-up does
      }
    }
  }
}

}  // namespace tokos
