// tt_l's arithmetic against results worked out apart from it, with exact fractions
// (python3's fractions.Fraction: the capital times (1 + rate / 100 / n) to the periods, or
// times (1 + rate / 100 x years), then half up to the cent), and its reading of numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tt_l/interest.hpp"

namespace tt_l {
namespace {

// The values as typed: each read as the program reads it.
Problem Typed(std::string_view capital, std::string_view rate, std::string_view years,
              int times_a_year) {
  // The texts become whole numbers scaled by their decimals, "1000" with two decimals being 100000
  // cents, so no binary fraction enters the sums.
  const Number c = ParseNumber(capital, kCapitalDecimals, kLargestAmount);
  const Number r = ParseNumber(rate, kRateDecimals, kLargestRate);
  const Number t = ParseNumber(years, kTimeDecimals, kLargestTime);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a Problem. A misread value is reported here and the calculation still goes on with it.
  EXPECT_EQ(c.error, NumberError::kNone) << capital;
  EXPECT_EQ(r.error, NumberError::kNone) << rate;
  EXPECT_EQ(t.error, NumberError::kNone) << years;
  return {c.scaled, r.scaled, t.scaled, times_a_year};
}

struct Known {
  const char* capital;
  const char* rate;
  const char* years;
  // 0 means simple interest; any other value is the number of compounding periods in a year.
  int times_a_year;
  const char* final_amount;  // nullptr: over the largest amount, refused
};

void PrintTo(const Known& k, std::ostream* os) {
  *os << k.capital << " at " << k.rate << " % for " << k.years << " years, " << k.times_a_year
      << " a year";
}

class KnownResults : public ::testing::TestWithParam<Known> {};

TEST_P(KnownResults, FinalAmountAndInterest) {
  const Known& known = GetParam();
  const Problem problem = Typed(known.capital, known.rate, known.years, known.times_a_year);
  const std::optional<Cents> amount = FinalAmount(problem);
  // Handled before the comparison below, which needs a real string. The value_or puts the unwanted
  // amount into the message.
  if (known.final_amount == nullptr) {
    EXPECT_EQ(amount, std::nullopt) << FormatCents(amount.value_or(0));
    return;
  }
  // ASSERT, since reading an empty optional on the next line would be undefined.
  ASSERT_TRUE(amount.has_value());
  EXPECT_EQ(FormatCents(*amount), known.final_amount);
}

// Simple interest needs no periods and takes any fraction of a year: 1000 x 0.05 x 2.5 = 125.00.
// Compound interest divides the rate among the periods: 6 % twice a year for 2.5 years is five
// periods at 3 %, and 4.5 % over one quarter is 1.125 % of 5000, or 56.25.
INSTANTIATE_TEST_SUITE_P(
    Classic, KnownResults,
    ::testing::Values(Known{"1000", "5", "3", 0, "1150.00"},  // interest 150.00
                      Known{"1000", "5", "3", 1, "1157.63"},  // 1157.625 exactly: half up gives .63
                      Known{"1000", "5", "1", 12, "1051.16"},   // 1051.1618...
                      Known{"1000", "0", "10", 12, "1000.00"},  // a zero rate
                      Known{"1000", "0", "10", 0, "1000.00"},
                      Known{"1000", "5", "30", 1, "4321.94"},
                      Known{"1000", "5", "30", 12, "4467.74"},  // 360 periods
                      Known{"1000", "5", "2.5", 0, "1125.00"},  // a fraction of a year, simple
                      Known{"1000", "6", "2.5", 2, "1159.27"},  // five half-years
                      Known{"2500.50", "3.75", "2", 4, "2694.31"},
                      Known{"5000", "4.5", "0.25", 4, "5056.25"},  // one quarter
                      Known{"1000", "5", "0", 12, "1000.00"},      // no period at all
                      Known{"0", "5", "3", 12, "0.00"}));

// The rounding is done once, on the exact result. In the last case one period earns less than a
// hundredth of a cent, so rounding after each of them would leave 1000.00 forever; kept exact, the
// 1200 periods add up to 0.10.
INSTANTIATE_TEST_SUITE_P(
    Rounding, KnownResults,
    ::testing::Values(Known{"0.10", "5", "1", 0, "0.11"},          // interest 0.005: a tie, up
                      Known{"100.01", "3.5", "0.5", 0, "101.76"},  // 1.750175 of interest
                      Known{"1234.56", "7.125", "12.25", 0, "2312.10"},  // 1077.5399
                      Known{"1000", "100", "1", 12, "2613.04"},          // 2613.0352...
                      Known{"1000", "18", "30", 12, "212703.78"},        // 212703.7808...
                      Known{"1000", "0.0001", "100", 12, "1000.10"}));   // 1200 tiny periods

// The limit applies to the rounded amount: .988 rounds to .99 and passes, .999 rounds up to the
// next whole unit and is refused. The amount of 3268573484792057.49 would still fit in 64 bits as
// cents, so it is the limit that refuses it and not the type. In the last case the exact value
// goes far beyond 64 bits and must be refused without overflowing on the way.
INSTANTIATE_TEST_SUITE_P(
    Limits, KnownResults,
    ::testing::Values(
        Known{"10000", "100", "100", 0, "1010000.00"},  // the highest rate for the longest time
        Known{"999999999999999.99", "0", "100", 12, "999999999999999.99"},
        Known{"999999999999999.99", "0", "100", 0, "999999999999999.99"},  // simple, no interest
        Known{"909090909090909.08", "10", "1", 1, "999999999999999.99"},   // ...999.988
        Known{"909090909090909.09", "10", "1", 1, nullptr},  // ...999.999: rounds past it
        Known{"999999999999999.99", "1", "1", 0, nullptr},
        Known{"1000", "100", "30", 12, nullptr},  // 3268573484792057.49...
        Known{"999999999999999.99", "100", "100", 12, nullptr}));

TEST(Interest, TheCapitalAfterEachPeriodIsItsOwnExactValueRounded) {
  const Problem yearly = Typed("1000", "5", "3", 1);
  EXPECT_EQ(CapitalAfter(yearly, 1), 105000);
  EXPECT_EQ(CapitalAfter(yearly, 2), 110250);
  EXPECT_EQ(CapitalAfter(yearly, 3), 115763);  // not 1102.50 x 1.05 = 1157.625 rounded again
  const Problem monthly = Typed("1000", "5", "30", 12);
  // The periods from the start and the end of the 30 years would show an error that builds up; the
  // last row is the 4467.74 of the table above.
  const std::pair<int, Cents> rows[] = {{1, 100417},   {2, 100835},   {5, 102101},
                                        {356, 439405}, {359, 444921}, {360, 446774}};
  for (const auto& [period, cents] : rows)
    EXPECT_EQ(CapitalAfter(monthly, period), cents) << period;
}

TEST(Interest, CompoundInterestNeedsAWholeNumberOfPeriods) {
  // Years times periods a year must come out whole: 2.5 x 1 does not, 2.5 x 2 = 5 does, and 0.1 x
  // 12 = 1.2 does not.
  EXPECT_EQ(Periods(Typed("1000", "5", "2.5", 1)), std::nullopt);
  // The same empty result as for an amount over the limit, so a caller that wants to name the
  // reason has to ask Periods as well.
  EXPECT_EQ(FinalAmount(Typed("1000", "5", "2.5", 1)), std::nullopt);
  EXPECT_EQ(Periods(Typed("1000", "5", "2.5", 2)), 5);
  EXPECT_EQ(Periods(Typed("1000", "5", "0.25", 4)), 1);
  EXPECT_EQ(Periods(Typed("1000", "5", "0.1", 12)), std::nullopt);
  EXPECT_EQ(Periods(Typed("1000", "5", "1.5", 12)), 18);
  EXPECT_EQ(Periods(Typed("1000", "5", "100", 12)), 1200);
  // Empty here does not mean refused: FinalAmount still works for simple interest.
  EXPECT_EQ(Periods(Typed("1000", "5", "3", 0)), std::nullopt) << "simple interest has none";
}

TEST(Interest, TimesAYear) {
  for (const int n : {0, 1, 2, 4, 12}) EXPECT_TRUE(IsTimesAYear(n)) << n;
  // 3 and 6 divide the twelve months evenly and are refused all the same, so this is a fixed list
  // and not a rule about divisors.
  for (const int n : {-1, 3, 5, 6, 11, 13, 24, 365}) EXPECT_FALSE(IsTimesAYear(n)) << n;
}

TEST(Interest, AmountsAreWrittenInTwoDecimals) {
  EXPECT_EQ(FormatCents(0), "0.00");
  // Below one unit the zeros have to be filled in: 5 cents is "0.05", not "0.5".
  EXPECT_EQ(FormatCents(5), "0.05");
  EXPECT_EQ(FormatCents(50), "0.50");
  EXPECT_EQ(FormatCents(115763), "1157.63");
  EXPECT_EQ(FormatCents(kLargestAmount), "999999999999999.99");
}

struct Reading {
  const char* typed;
  int decimals;
  // Counted in the same scaled units as the result: with no decimals 12 is simply 12, with two
  // decimals it would be twelve cents.
  std::int64_t largest;
  NumberError error;
  // Left at 0 in the refused cases, where the test does not look at it.
  std::int64_t scaled = 0;
};

void PrintTo(const Reading& r, std::ostream* os) { *os << '"' << r.typed << '"'; }

class Numbers : public ::testing::TestWithParam<Reading> {};

TEST_P(Numbers, AreReadExactlyOrRefusedWithTheReason) {
  const Reading& reading = GetParam();
  const Number number = ParseNumber(reading.typed, reading.decimals, reading.largest);
  EXPECT_EQ(number.error, reading.error);
  if (reading.error == NumberError::kNone) EXPECT_EQ(number.scaled, reading.scaled);
}

constexpr std::int64_t kCents = kLargestAmount;
using enum NumberError;

// Blanks, tabs and newlines around the number are dropped, and either side of the point may be
// empty: ".5" is 50 and "5." is 500. Size goes by value and not by length, so a long run of
// leading zeros is fine. Extra decimals are accepted while they are zeros, which is why "1.0"
// passes where no decimals are allowed.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Numbers,
    ::testing::Values(Reading{"1000", 2, kCents, kNone, 100000},
                      Reading{"  1000.5 ", 2, kCents, kNone, 100050},
                      Reading{"\t7\n", 2, kCents, kNone, 700}, Reading{".5", 2, kCents, kNone, 50},
                      Reading{"5.", 2, kCents, kNone, 500}, Reading{"+3", 2, kCents, kNone, 300},
                      Reading{"-0", 2, kCents, kNone, 0}, Reading{"-0.00", 2, kCents, kNone, 0},
                      Reading{"1.500", 2, kCents, kNone, 150},  // zeros past the cents are exact
                      Reading{"0000000000000000000000000000001", 2, kCents, kNone, 100},
                      Reading{"999999999999999.99", 2, kCents, kNone, kCents},
                      Reading{"100", 4, kLargestRate, kNone, kLargestRate},
                      Reading{"3.8751", 4, kLargestRate, kNone, 38751},
                      Reading{"12", 0, 12, kNone, 12}, Reading{"1.0", 0, 12, kNone, 1}));

// When several reasons apply, the order decides: "-1e3" is not a number before it is negative, and
// "999999999999999.991" has too many decimals before it is too large. "1.0050" fails on the 5 in
// its third decimal, not on the zero after it. The long row of nines must end as too large and not
// wrap round to some smaller value. "100.0001" scales to 1000001, one above the largest rate.
INSTANTIATE_TEST_SUITE_P(
    Refused, Numbers,
    ::testing::Values(
        Reading{"", 2, kCents, kEmpty}, Reading{"   ", 2, kCents, kEmpty},
        Reading{"abc", 2, kCents, kNotANumber}, Reading{"1e3", 2, kCents, kNotANumber},
        Reading{"1,5", 2, kCents, kNotANumber}, Reading{"1 000", 2, kCents, kNotANumber},
        Reading{"1.2.3", 2, kCents, kNotANumber}, Reading{".", 2, kCents, kNotANumber},
        Reading{"-", 2, kCents, kNotANumber}, Reading{"--5", 2, kCents, kNotANumber},
        Reading{"- 5", 2, kCents, kNotANumber}, Reading{"5-", 2, kCents, kNotANumber},
        Reading{"0x10", 2, kCents, kNotANumber}, Reading{"5\xfd", 2, kCents, kNotANumber},
        Reading{"-5", 2, kCents, kNegative}, Reading{"-0.01", 2, kCents, kNegative},
        Reading{"-1e3", 2, kCents, kNotANumber},  // not a number comes before the sign
        Reading{"1.005", 2, kCents, kTooManyDecimals},
        Reading{"1.0050", 2, kCents, kTooManyDecimals},
        Reading{"3.87501", 4, kLargestRate, kTooManyDecimals},
        Reading{"1000000000000000", 2, kCents, kTooLarge},
        Reading{"999999999999999.991", 2, kCents, kTooManyDecimals},
        Reading{"100.0001", 4, kLargestRate, kTooLarge},
        Reading{"99999999999999999999999999999999999999999999", 4, kLargestRate, kTooLarge},
        Reading{"13", 0, 12, kTooLarge}));

}  // namespace
}  // namespace tt_l
