/*
 * Maps a Unicode code point back to its code page 437 byte: ASCII directly, the rest by binary
 * search in a sorted table built from kCp437 on the first such call.
 */
#include "console/cp437.hpp"

#include <utility>

namespace tokos {

std::optional<std::uint8_t> Cp437FromUnicode(char32_t code_point) {
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  static const auto reverse = [] {
    std::array<std::pair<char32_t, std::uint8_t>, 256 + 8> table{};
    std::size_t n = 0;
    for (std::size_t byte = 1; byte < 256; ++byte) {
      // Printable ASCII was answered above, so 160 bytes remain; with the 7 alternates n ends at
      // 167, within the 264 slots.
      if (byte >= 0x20 && byte < 0x7F) continue;
      table[n++] = {kCp437[byte], static_cast<std::uint8_t>(byte)};
    }
    // Other pictures of the same glyphs, as the Linux console's table has them.
    for (const auto& alternate : {std::pair<char32_t, std::uint8_t>{0x25C6, 0x04},
                                  {0x00A4, 0x0F},
                                  {0x25B6, 0x10},
                                  {0x25C0, 0x11},
                                  {0x03B2, 0xE1},
                                  {0x03BC, 0xE6},
                                  {0x2126, 0xEA}}) {
      table[n++] = alternate;
    }
    // Only the filled part is sorted: the unused zero pairs would otherwise move to the front.
    std::sort(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n));
    return std::pair{table, n};
  }();
  const auto* const begin = reverse.first.begin();
  const auto* const end = begin + static_cast<std::ptrdiff_t>(reverse.second);
  // Byte 0 sorts before every stored byte, so the search lands on the first pair with this code
  // point.
  const auto* const found =
      std::lower_bound(begin, end, std::pair<char32_t, std::uint8_t>{code_point, 0});
  if (found == end || found->first != code_point) return std::nullopt;
  return found->second;
}

}  // namespace tokos
