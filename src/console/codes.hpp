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

// Whether a byte is one of those above rather than a character that takes a cell.
inline constexpr bool ActsOnScreen(std::uint8_t byte) {
  constexpr std::uint32_t kActing = 1U << kBell | 1U << kTab | 1U << kLineFeed | 1U << kHome |
                                    1U << kFormFeed | 1U << kCarriageReturn | 1U << kCursorRight |
                                    1U << kCursorLeft | 1U << kCursorUp | 1U << kCursorDown;
  return byte < 32 && ((kActing >> byte) & 1U) != 0;
}

// Keys that edit or end a line.
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kEscape = 27;

}  // namespace tokos::code
