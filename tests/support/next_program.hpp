#pragma once

#include <string_view>

namespace tokos::test {

// The example next program, tt_l, as the tests meet it: the start of its first line, and the
// keys that answer its first problem and no other, which end it.
inline constexpr std::string_view kNextLine = "tt_l: ";
inline constexpr std::string_view kEndTheNextProgram = "1000\r5\r3\r0\rN\r";

}  // namespace tokos::test
