#include "lifecycle/handoff_stamp.hpp"

#include <termios.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "console/text_screen.hpp"
#include "lifecycle/handoff_state.hpp"

namespace tokos {

namespace {

// The layout the state is written in, as words: every field in order with its width, and
// between the words the numbers that depend on the version and the build, in decimal. A change
// here changes the compatibility stamp.
constexpr std::array<std::string_view, 4> kLayoutWords{
    "tokos hand-over ",
    "; magic 8; version 2; length 8; checksum 8 (by words of 8); columns 1; cells ",
    " x (character 1, attribute 1); row 1; column 1; wrap 1; break 1; termios ",
    "; cooked 4; line feed 1; tones 1; tone playing 2; erase 1; data 8+n; held 8+n; "
    "texts 8 x (8+n)"};
constexpr std::array<std::size_t, 3> kLayoutNumbers{kHandOffVersion, kMaxRows* kMaxColumns,
                                                    sizeof(termios)};

// FNV-1a, a byte at a time.
constexpr std::uint32_t Fnv1a(std::uint32_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619U;
  }
  return hash;
}

constexpr std::uint32_t Fnv1aDecimal(std::uint32_t hash, std::size_t number) {
  std::array<char, 20> digits{};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) hash = Fnv1a(hash, std::string_view(&digits[--count], 1));
  return hash;
}

// FNV-1a over the layout, folded to 16 bits; made when the program is built.
constexpr std::uint16_t StampOfTheLayout() {
  std::uint32_t hash = 2166136261U;
  for (std::size_t i = 0; i < kLayoutWords.size(); ++i) {
    hash = Fnv1a(hash, kLayoutWords[i]);
    if (i < kLayoutNumbers.size()) hash = Fnv1aDecimal(hash, kLayoutNumbers[i]);
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}
constexpr std::uint16_t kRunningStamp = StampOfTheLayout();

}  // namespace

std::uint16_t RunningStamp() { return kRunningStamp; }

}  // namespace tokos
