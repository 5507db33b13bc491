// tt_l's reading of a number, on any line, with each of the program's settings and the widest
// the type allows: an error, or a value within its bounds that reads back the same written out
// in full, the same with a zero put before its digits, and ten times as much read with one
// decimal more; never a crash or an overflow.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "tt_l/interest.hpp"

namespace {

using tt_l::Number;
using tt_l::NumberError;

// The value written out with all its decimals: 1234500 with 4 is "123.4500".
std::string Written(std::int64_t scaled, int decimals) {
  std::string digits = std::to_string(scaled);
  if (digits.size() <= static_cast<std::size_t>(decimals))
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
  return digits;
}

// The line without its blanks and its sign: where its digits begin.
std::string_view Digits(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return text;
}

void Check(std::string_view text, int decimals, std::int64_t largest) {
  const Number number = tt_l::ParseNumber(text, decimals, largest);
  if (number.error != NumberError::kNone) {
    if (number.scaled != 0) std::abort();
    return;
  }
  if (number.scaled < 0 || number.scaled > largest) std::abort();
  const Number again = tt_l::ParseNumber(Written(number.scaled, decimals), decimals, largest);
  if (again.error != NumberError::kNone || again.scaled != number.scaled) std::abort();
  const Number zero_before = tt_l::ParseNumber("0" + std::string(Digits(text)), decimals, largest);
  if (zero_before.error != NumberError::kNone || zero_before.scaled != number.scaled) std::abort();
  if (largest <= std::numeric_limits<std::int64_t>::max() / 10) {
    const Number finer = tt_l::ParseNumber(text, decimals + 1, largest * 10);
    if (finer.error != NumberError::kNone || finer.scaled != number.scaled * 10) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text, tt_l::kCapitalDecimals, tt_l::kLargestAmount);
  Check(text, tt_l::kRateDecimals, tt_l::kLargestRate);
  Check(text, tt_l::kTimeDecimals, tt_l::kLargestTime);
  Check(text, 0, tt_l::kLargestTimesAYear);
  Check(text, 0, std::numeric_limits<std::int64_t>::max());
  Check(text, 4, std::numeric_limits<std::int64_t>::max());
  return 0;
}
