#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tokos {

// The Unicode code point of each code page 437 glyph, indexed by the byte.
extern const std::array<char32_t, 256> kCp437;

// The UTF-8 bytes that draw a cell's character on a terminal: byte 0 is drawn as a blank.
class GlyphEncoder {
 public:
  GlyphEncoder();
  std::string_view Encode(std::uint8_t byte) const { return {bytes_[byte].data(), lengths_[byte]}; }

 private:
  std::array<std::array<char, 4>, 256> bytes_{};
  std::array<std::uint8_t, 256> lengths_{};
};

// Appends the UTF-8 form of a code point; returns the number of bytes written (1 to 4).
int EncodeUtf8(char32_t code_point, char* out);

}  // namespace tokos
