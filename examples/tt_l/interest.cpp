#include "interest.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace tt_l {
namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::int64_t kPercentScale = 100 * 10'000;  // a rate of 1.0000 % is 10000 of 1000000
constexpr int kWholeDigits = 18;                      // more than any largest value has

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Not std::ranges: the web build's library has only the classic algorithms.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number as large as a compound power makes it (the largest, 1200 monthly periods at
// the highest rate, has about 28,000 bits), with only the steps the power needs.
class Natural {
 public:
  explicit Natural(Wide value) {
    for (; value != 0; value >>= 32) limbs_.push_back(static_cast<std::uint32_t>(value));
  }
  void MultiplyBy(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }
  // Floor division; floors taken one after the other are the floor of the whole quotient.
  void DivideBy(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      const std::uint64_t part = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::optional<Wide> Value() const {
    if (limbs_.size() > 4) return std::nullopt;
    Wide value = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) value = (value << 32) | limbs_[i];
    return value;
  }

 private:
  std::vector<std::uint32_t> limbs_;  // least significant first
};

// Half up to the cent, from twice the exact value floored: floor(x + 1/2) = floor((floor(2x) +
// 1) / 2).
std::optional<Cents> HalfUp(Wide twice_floored) {
  if (twice_floored > 2 * static_cast<Wide>(kLargestAmount)) return std::nullopt;
  return static_cast<Cents>((twice_floored + 1) / 2);
}

std::optional<Cents> SimpleAmount(const Problem& problem) {
  // capital x rate / 100 x time, each scaled: at most 10^17 x 10^6 x 10^6, well inside 128 bits.
  const Wide numerator = static_cast<Wide>(problem.capital) * static_cast<Wide>(problem.rate) *
                         static_cast<Wide>(problem.time);
  const Wide denominator = static_cast<Wide>(kPercentScale) * 10'000;
  const std::optional<Cents> interest = HalfUp(2 * numerator / denominator);
  if (!interest || *interest > kLargestAmount - problem.capital) return std::nullopt;
  return problem.capital + *interest;
}

}  // namespace

Number ParseNumber(std::string_view text, int decimals, std::int64_t largest) {
  text = Trimmed(text);
  if (text.empty()) return {NumberError::kEmpty};
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || !AllDigits(whole) || !AllDigits(fraction))
    return {NumberError::kNotANumber};
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (negative && !(whole.empty() && fraction.empty())) return {NumberError::kNegative};
  if (fraction.size() > static_cast<std::size_t>(decimals)) return {NumberError::kTooManyDecimals};
  if (whole.size() > kWholeDigits) return {NumberError::kTooLarge};
  Wide value = std::accumulate(whole.begin(), whole.end(), Wide{0}, [](Wide sum, char digit) {
    return sum * 10 + static_cast<Wide>(digit - '0');
  });
  for (std::size_t i = 0; i < static_cast<std::size_t>(decimals); ++i)
    value = value * 10 + (i < fraction.size() ? static_cast<Wide>(fraction[i] - '0') : 0);
  if (value > static_cast<Wide>(largest)) return {NumberError::kTooLarge};
  return {NumberError::kNone, static_cast<std::int64_t>(value)};
}

bool IsTimesAYear(std::int64_t times_a_year) {
  return times_a_year == 0 || times_a_year == 1 || times_a_year == 2 || times_a_year == 4 ||
         times_a_year == 12;
}

bool IsCompound(const Problem& problem) { return problem.times_a_year != 0; }

std::optional<int> Periods(const Problem& problem) {
  const std::int64_t scaled = problem.time * problem.times_a_year;
  if (!IsCompound(problem) || scaled % 10'000 != 0) return std::nullopt;
  return static_cast<int>(scaled / 10'000);
}

std::optional<Cents> CapitalAfter(const Problem& problem, int periods) {
  // Each period multiplies by (D + rate) / D, D = 100 % scaled times the periods in a year;
  // reduced first, which keeps the power small for the usual rates (5 % yearly is 21/20).
  const std::int64_t whole = kPercentScale * problem.times_a_year;
  const std::int64_t common = std::gcd(whole + problem.rate, whole);
  const auto multiplier = static_cast<std::uint32_t>((whole + problem.rate) / common);
  const auto divisor = static_cast<std::uint32_t>(whole / common);
  Natural twice(2 * static_cast<Wide>(problem.capital));
  for (int i = 0; i < periods; ++i) twice.MultiplyBy(multiplier);
  for (int i = 0; i < periods; ++i) twice.DivideBy(divisor);
  const std::optional<Wide> floored = twice.Value();
  if (!floored) return std::nullopt;
  return HalfUp(*floored);
}

std::optional<Cents> FinalAmount(const Problem& problem) {
  if (!IsCompound(problem)) return SimpleAmount(problem);
  const std::optional<int> periods = Periods(problem);
  if (!periods) return std::nullopt;
  return CapitalAfter(problem, *periods);
}

std::string FormatCents(Cents amount) {
  std::string digits = std::to_string(amount);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  digits.insert(digits.size() - 2, 1, '.');
  return digits;
}

}  // namespace tt_l
