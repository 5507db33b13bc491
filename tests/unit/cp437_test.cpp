#include "console/cp437.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>

namespace tokos {
namespace {

// Every glyph with a printable code, as the C library's own converter from code page 437 has it.
// (It takes 1 to 31 and 127 for the control codes they are in text, not for the pictures the
// display draws for them.)
TEST(Cp437, TheGlyphsAreTheSystemConvertersOwn) {
  const iconv_t convert = ::iconv_open("UTF-32LE", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no converter for code page 437";
  for (int byte = 32; byte < 256; ++byte) {
    if (byte == 127) continue;
    char in = static_cast<char>(byte);
    std::array<std::uint8_t, 4> out{};
    char* in_at = &in;
    auto* out_at = reinterpret_cast<char*>(out.data());
    std::size_t in_left = 1;
    std::size_t out_left = out.size();
    ASSERT_NE(::iconv(convert, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1))
        << byte;
    const char32_t expected = out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24);
    EXPECT_EQ(kCp437[static_cast<std::size_t>(byte)], expected) << "byte " << byte;
  }
  ::iconv_close(convert);
}

TEST(Utf8, EachLengthAtItsBounds) {
  const std::pair<char32_t, std::string> table[] = {
      {0x0000, std::string(1, '\0')}, {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},           {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},       {0x2591, "\xE2\x96\x91"},
      {0xFFFD, "\xEF\xBF\xBD"},       {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, bytes] : table) {
    std::array<char, 4> out{};
    const int length = EncodeUtf8(code_point, out.data());
    EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(length)), bytes)
        << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

}  // namespace
}  // namespace tokos
