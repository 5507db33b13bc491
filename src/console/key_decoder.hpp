#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/key.hpp"

namespace tokos {

// Bytes from a terminal in, keys out. It never reads and never sleeps: bytes are pushed, keys
// pulled, and the time is passed in, so that a lone Esc becomes Esc only when no more bytes of a
// sequence have come for kEscapeTimeout. A sequence split across reads is still one key; a
// complete sequence it does not know is swallowed whole.
class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  // Long enough for a sequence split by a slow link or a multiplexer, short enough not to be
  // felt when Esc is pressed alone.
  static constexpr std::chrono::milliseconds kEscapeTimeout{40};
  static constexpr std::size_t kMaxHeld = 64;

  void Push(std::uint8_t byte, TimePoint now);
  // The next complete key; none while more bytes are needed.
  std::optional<Key> Next(TimePoint now);
  // When a held incomplete sequence is given up on; none when nothing is held.
  std::optional<TimePoint> Deadline() const;
  // The bytes held of an incomplete sequence.
  std::string_view Held() const { return {reinterpret_cast<const char*>(held_.data()), length_}; }
  void Reset() { length_ = 0; }

 private:
  void Consume(std::size_t count);

  std::array<std::uint8_t, kMaxHeld> held_{};
  std::size_t length_ = 0;
  TimePoint last_byte_{};
};

}  // namespace tokos
