#pragma once

#include <cstdint>

namespace tokos::code {

// Bytes that act when written to the text screen.
inline constexpr std::uint8_t kBell = 7;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kHome = 11;
inline constexpr std::uint8_t kFormFeed = 12;
inline constexpr std::uint8_t kCarriageReturn = 13;
inline constexpr std::uint8_t kCursorRight = 28;
inline constexpr std::uint8_t kCursorLeft = 29;
inline constexpr std::uint8_t kCursorUp = 30;
inline constexpr std::uint8_t kCursorDown = 31;

// Keys that edit or end a line.
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kEscape = 27;

}  // namespace tokos::code
