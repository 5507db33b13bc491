#pragma once

#include <cstdint>

namespace tokos {

// A failure is named by number; 0 means none. Numbers below 256 are reported with the
// position of the failing operation. This is the one catalogue: one name for each number, used
// by the screen, the line input, the hand-over and the packer alike.
using ErrorNumber = std::uint16_t;

inline constexpr ErrorNumber kNoError = 0;
// An argument out of its range; for the hand-over, the file ends inside the module's code or
// fixed data.
inline constexpr ErrorNumber kBadArgument = 5;
// No room: the shared variables behind the module's areas, the relocation table, or the
// hand-over state.
inline constexpr ErrorNumber kNoRoom = 7;
inline constexpr ErrorNumber kTextSpaceFull = 14;  // no room for a new text

// What the platform reports on a file, by number.
inline constexpr ErrorNumber kPlatformError = 51;
inline constexpr ErrorNumber kNoSuchFile = 53;
inline constexpr ErrorNumber kDeviceFailure = 57;
inline constexpr ErrorNumber kTooManyFiles = 67;
inline constexpr ErrorNumber kNotReady = 71;
inline constexpr ErrorNumber kDataError = 72;
inline constexpr ErrorNumber kAccessDenied = 75;
inline constexpr ErrorNumber kNoSuchDirectory = 76;

// What the hand-over finds wrong with a module.
inline constexpr ErrorNumber kOtherStamp = 203;
inline constexpr ErrorNumber kNoCoprocessor = 204;
inline constexpr ErrorNumber kOtherRevision = 205;
inline constexpr ErrorNumber kBadModule = 206;
inline constexpr ErrorNumber kTooBigForMemory = 258;

// The fixed place of a failing call in the program, reported in decimal.
struct Position {
  std::uint16_t value;
};

}  // namespace tokos
