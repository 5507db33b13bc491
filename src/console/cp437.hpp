#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace tokos {

// The Unicode code point of each code page 437 glyph, indexed by the byte.
extern const std::array<char32_t, 256> kCp437;

// The code page 437 code of a Unicode character, if it has one.
std::optional<std::uint8_t> Cp437FromUnicode(char32_t code_point);

// Appends the UTF-8 form of a code point; returns the number of bytes written (1 to 4).
constexpr int EncodeUtf8(char32_t code_point, char* out) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  const auto put = [&out](std::uint32_t value, int index) {
    out[index] = static_cast<char>(value);
  };
  if (cp < 0x80) {
    put(cp, 0);
    return 1;
  }
  if (cp < 0x800) {
    put(0xC0 | (cp >> 6), 0);
    put(0x80 | (cp & 0x3F), 1);
    return 2;
  }
  if (cp < 0x10000) {
    put(0xE0 | (cp >> 12), 0);
    put(0x80 | ((cp >> 6) & 0x3F), 1);
    put(0x80 | (cp & 0x3F), 2);
    return 3;
  }
  put(0xF0 | (cp >> 18), 0);
  put(0x80 | ((cp >> 12) & 0x3F), 1);
  put(0x80 | ((cp >> 6) & 0x3F), 2);
  put(0x80 | (cp & 0x3F), 3);
  return 4;
}

// The UTF-8 bytes that draw a cell's character on a terminal: byte 0 is drawn as a blank.
class GlyphEncoder {
 public:
  static constexpr std::size_t kMaxLength = 4;  // of a glyph in UTF-8

  constexpr explicit GlyphEncoder(const std::array<char32_t, 256>& glyphs) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const char32_t glyph = byte == 0 ? U' ' : glyphs[byte];
      lengths_[byte] = static_cast<std::uint8_t>(EncodeUtf8(glyph, bytes_[byte].data()));
    }
  }
  std::string_view Encode(std::uint8_t byte) const { return {bytes_[byte].data(), lengths_[byte]}; }
  int Length(std::uint8_t byte) const { return lengths_[byte]; }
  // Writes the glyph at `out`, which has room for kMaxLength bytes whatever the glyph's length,
  // and returns the end of the glyph: the whole slot is copied, the same few bytes for every
  // glyph, so that a run of them is gathered without a copy of its own length for each.
  char* Put(std::uint8_t byte, char* out) const {
    std::copy_n(bytes_[byte].begin(), kMaxLength, out);
    return std::next(out, lengths_[byte]);
  }

 private:
  std::array<std::array<char, kMaxLength>, 256> bytes_{};
  std::array<std::uint8_t, 256> lengths_{};
};

// The glyphs of code page 437, made when the program is built: read-only data that costs a
// run no writes.
extern const GlyphEncoder kGlyphs;

}  // namespace tokos
