#pragma once

#include <cstdint>

namespace tokos {

// A key as the program sees it: a character code 0 to 255, or code 0 with the PC scan code of a
// key that has no character (function keys, cursor keys, Alt with a letter).
struct Key {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

inline constexpr std::uint8_t kScanLeft = 75;

}  // namespace tokos
