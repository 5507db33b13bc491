#pragma once

// The arithmetic of tt_l and the reading of its numbers, exact throughout: amounts are whole
// cents, a rate and a time are held to the fourth decimal as typed, and every amount shown is
// the exact value rounded half up to the cent. No binary floating point anywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tt_l {

using Cents = std::int64_t;

inline constexpr int kCapitalDecimals = 2;
inline constexpr int kRateDecimals = 4;  // a rate in ten-thousandths of a percent
inline constexpr int kTimeDecimals = 4;  // a time in ten-thousandths of a year
// The largest capital and the largest result: 999999999999999.99.
inline constexpr Cents kLargestAmount = 99'999'999'999'999'999;
inline constexpr std::int64_t kLargestRate = 100'0000;  // 100 % a year
inline constexpr std::int64_t kLargestTime = 100'0000;  // 100 years
inline constexpr std::int64_t kLargestTimesAYear = 12;

enum class NumberError { kNone, kEmpty, kNotANumber, kNegative, kTooManyDecimals, kTooLarge };

struct Number {
  NumberError error = NumberError::kNone;
  std::int64_t scaled = 0;  // the value times 10 to the power of the decimals asked for
};

// A decimal number as typed: blanks around it, a sign, digits with at most one point (".5" and
// "5." included). A digit other than 0 past `decimals` is an error, never rounded away; so is a
// value over `largest` (scaled), however many digits it has.
Number ParseNumber(std::string_view text, int decimals, std::int64_t largest);

struct Problem {
  Cents capital = 0;
  std::int64_t rate = 0;  // in ten-thousandths of a percent a year
  std::int64_t time = 0;  // in ten-thousandths of a year
  int times_a_year = 0;   // 0: simple interest, paid at the end; 1, 2, 4 or 12: compound
};

// 0, or one of the compound frequencies 1, 2, 4 and 12.
bool IsTimesAYear(std::int64_t times_a_year);
bool IsCompound(const Problem& problem);

// The number of periods of a compound problem; none when its time is no whole number of them.
std::optional<int> Periods(const Problem& problem);

// The capital at the end, exact and then rounded half up to the cent; none when that is over
// kLargestAmount (or the problem is compound without whole periods).
std::optional<Cents> FinalAmount(const Problem& problem);

// The capital after that many periods of a compound problem, rounded as the final amount is;
// none past kLargestAmount.
std::optional<Cents> CapitalAfter(const Problem& problem, int periods);

// "1157.63", "0.05".
std::string FormatCents(Cents amount);

}  // namespace tt_l
