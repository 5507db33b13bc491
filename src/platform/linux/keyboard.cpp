/*
 * Turns the terminal's bytes into keys for a waiting run. Raw mode is entered afresh or adopted
 * from a previous program; after that Wait loops, reporting whatever is already pending before it
 * sleeps, then feeding the decoder a single byte. Bytes queued before raw mode are counted, and
 * ReadByte works that count off.
 */
#include "platform/linux/keyboard.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/break_request.hpp"
#include "platform/linux/signals.hpp"

namespace tokos {

// Exact to the nanosecond, so that a lone Esc is given back as soon as its time is up.
std::optional<timespec> SleepLimit(KeyWait::TimePoint now, std::optional<KeyWait::TimePoint> first,
                                   std::optional<KeyWait::TimePoint> second) {
  if (!first && !second) return std::nullopt;
  const KeyWait::TimePoint until =
      first && second ? std::min(*first, *second) : *(first ? first : second);
  // A moment already past gives zero, so the wait returns at once; a negative time would be
  // refused as invalid. 1.5 s ahead becomes {1, 500000000}.
  const auto nanoseconds = std::max<long long>(std::chrono::nanoseconds(until - now).count(), 0);
  return timespec{static_cast<time_t>(nanoseconds / 1'000'000'000),
                  static_cast<long>(nanoseconds % 1'000'000'000)};
}

void Keyboard::TakeRawMode(const termios& at_start) {
  terminal_.SetModesInUse(RawModes(at_start));
  int queued = 0;
  if (::ioctl(tty_, FIONREAD, &queued) == 0) cooked_bytes_ = queued;
  cooked_enter_was_line_feed_ = (at_start.c_lflag & ICANON) != 0 && (at_start.c_iflag & ICRNL) != 0;
}

void Keyboard::Adopt(const termios& at_start, std::string_view held, int cooked_bytes,
                     bool cooked_enter_was_line_feed) {
  terminal_.SetModesInUse(RawModes(at_start), true);
  const auto now = KeyDecoder::Clock::now();
  // Stamped with the present moment, so an Esc among them has its time counted from here.
  for (const char byte : held) decoder_.Push(static_cast<std::uint8_t>(byte), now);
  cooked_bytes_ = cooked_bytes;
  cooked_enter_was_line_feed_ = cooked_enter_was_line_feed;
}

void Keyboard::DiscardTypedAhead() {
  decoder_.Reset();
  // The flush drops the counted bytes too; a count left standing would turn a later Ctrl-J into
  // Enter.
  cooked_bytes_ = 0;
  ::tcflush(tty_, TCIFLUSH);
}

bool Keyboard::ReadByte() {
  unsigned char byte = 0;
  const ssize_t got = ::read(tty_, &byte, 1);
  if (got == 1) {
    if (cooked_bytes_ > 0) {
      --cooked_bytes_;
      // With a count of 3, "ab" and a line feed arrive as a, b, Enter; a fourth byte, even a line
      // feed, stays as it is.
      if (byte == '\n' && cooked_enter_was_line_feed_) byte = '\r';
    }
    decoder_.Push(byte, KeyDecoder::Clock::now());
    return true;
  }
  // End of file or an error other than an interruption: hung up, or closed.
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

void Keyboard::LookBetweenWaits() { ActOnSignalsNowAndThen(); }

WaitOutcome Keyboard::Wait(std::optional<TimePoint> tone_due) {
  using What = WaitOutcome::What;
  for (;;) {
    // The order sets precedence: a break goes before a finished key, a key before a due tone, a
    // tone before a resize.
    if (BreakRequest::IsSet()) return {What::kBreak};
    const TimePoint now = Clock::now();
    if (const auto key = decoder_.Next(now)) return {What::kKey, *key};
    if (tone_due && *tone_due <= now) return {What::kToneDue};
    if (const auto size = terminal_.TakeResize()) return {What::kResize, {}, *size};

    // A signal is acted on first: what it says (a break, a resize) is looked at above.
    const auto limit = SleepLimit(now, decoder_.Deadline(), tone_due);
    const short ready = WaitWatchingSignals(tty_, POLLIN, limit ? &*limit : nullptr);
    // Hang-up and error are read as well, since the read tells whether the terminal is gone. With
    // none of these bits set, the next round looks at a new time.
    if ((ready & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadByte()) return {What::kTerminalGone};
  }
}

}  // namespace tokos
