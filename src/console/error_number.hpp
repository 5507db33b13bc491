#pragma once

#include <cstdint>

namespace tokos {

// A failure is named by number; 0 means none. Numbers below 256 are reported with the
// position of the failing operation.
using ErrorNumber = std::uint16_t;

inline constexpr ErrorNumber kNoError = 0;
inline constexpr ErrorNumber kBadArgument = 5;     // an argument out of its range
inline constexpr ErrorNumber kTextSpaceFull = 14;  // no room for a new text

// The fixed place of a failing call in the program, reported in decimal.
struct Position {
  std::uint16_t value;
};

}  // namespace tokos
