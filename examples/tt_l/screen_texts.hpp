#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tt_l {

// Every text tt_l shows, each written exactly as stored: a set of programs in another language
// replaces this table and nothing else. The numbers in the messages are the limits of
// interest.hpp.
namespace ScreenTexts {

inline constexpr std::string_view Title = "tt_l: interest on a capital, simple or compound";

// The questions, each followed by "? " and answered on its own line.
inline constexpr std::string_view CapitalPrompt = "Capital";
inline constexpr std::string_view RatePrompt = "Yearly rate in %";
inline constexpr std::string_view TimePrompt = "Time in years";
inline constexpr std::string_view TimesAYearPrompt =
    "Times a year the interest is added (0 simple; 1, 2, 4, 12 compound)";
inline constexpr std::string_view AnotherPrompt = "Another (Y/N)";
inline constexpr std::string_view Yes = "Y";
inline constexpr std::string_view No = "N";

// What a wrong answer gets, on the row below it, before the same question is asked again.
inline constexpr std::string_view NothingTyped = "Nothing typed: type a number.";
inline constexpr std::string_view LineFull =
    "The line is full: what was typed past its 255 characters is lost.";
inline constexpr std::string_view NotANumber =
    "Not a number: type digits, with a point before any decimals (1250.50).";
inline constexpr std::string_view CapitalNegative = "The capital cannot be negative.";
inline constexpr std::string_view CapitalDecimals =
    "The capital has at most 2 decimals, the cents.";
inline constexpr std::string_view CapitalTooLarge = "The capital is at most 999999999999999.99.";
inline constexpr std::string_view RateNegative = "The rate cannot be negative.";
inline constexpr std::string_view RateDecimals = "The rate has at most 4 decimals.";
inline constexpr std::string_view RateTooHigh = "The rate is at most 100 % a year.";
inline constexpr std::string_view TimeNegative = "The time cannot be negative.";
inline constexpr std::string_view TimeDecimals = "The time has at most 4 decimals.";
inline constexpr std::string_view TimeTooLong = "The time is at most 100 years.";
inline constexpr std::string_view NotTimesAYear =
    "Type 0 for simple interest, or 1, 2, 4 or 12 for compound interest.";
// The time is asked again, and the times a year after it, since either may be the wrong one.
inline constexpr std::string_view NotWholePeriods =
    "Compound interest needs whole periods: the time and the times a year again.";
inline constexpr std::string_view AmountTooLarge =
    "The final amount would be over 999999999999999.99: the questions again.";
inline constexpr std::string_view YesOrNo = "Type Y or N.";

// The answer: a heading that states the rounding, the interest and the final amount, and for
// compound interest the capital after each period, under the name of the period.
inline constexpr std::string_view SimpleHeading =
    "Simple interest, paid at the end; exact values rounded half up to the cent:";
inline constexpr std::string_view YearlyHeading =
    "Compound interest added yearly; exact values rounded half up to the cent:";
inline constexpr std::string_view HalfYearlyHeading =
    "Compound interest added half-yearly; exact values rounded half up to the cent:";
inline constexpr std::string_view QuarterlyHeading =
    "Compound interest added quarterly; exact values rounded half up to the cent:";
inline constexpr std::string_view MonthlyHeading =
    "Compound interest added monthly; exact values rounded half up to the cent:";
inline constexpr std::string_view Interest = "Interest";
inline constexpr std::string_view FinalAmount = "Final amount";
inline constexpr std::string_view Year = "Year";
inline constexpr std::string_view HalfYear = "Half-year";
inline constexpr std::string_view Quarter = "Quarter";
inline constexpr std::string_view Month = "Month";
inline constexpr std::string_view Capital = "Capital";
inline constexpr std::string_view PeriodsLeftOut = "...";

// The prompts, by the number a question names them by.
inline constexpr std::array<std::string_view, 5> Table = {
    CapitalPrompt, RatePrompt, TimePrompt, TimesAYearPrompt, AnotherPrompt,
};
inline constexpr std::uint16_t CapitalPromptReference = 0;
inline constexpr std::uint16_t RatePromptReference = 1;
inline constexpr std::uint16_t TimePromptReference = 2;
inline constexpr std::uint16_t TimesAYearPromptReference = 3;
inline constexpr std::uint16_t AnotherPromptReference = 4;
static_assert(Table[CapitalPromptReference] == CapitalPrompt);
static_assert(Table[RatePromptReference] == RatePrompt);
static_assert(Table[TimePromptReference] == TimePrompt);
static_assert(Table[TimesAYearPromptReference] == TimesAYearPrompt);
static_assert(Table[AnotherPromptReference] == AnotherPrompt);

}  // namespace ScreenTexts

// A row of 80 columns that a text fills to its last column would leave an empty row behind it.
constexpr bool FitsARow(std::string_view text) { return text.size() < 80; }
static_assert(FitsARow(ScreenTexts::Title) && FitsARow(ScreenTexts::LineFull) &&
              FitsARow(ScreenTexts::NotANumber) && FitsARow(ScreenTexts::NotTimesAYear) &&
              FitsARow(ScreenTexts::NotWholePeriods) && FitsARow(ScreenTexts::AmountTooLarge) &&
              FitsARow(ScreenTexts::SimpleHeading) && FitsARow(ScreenTexts::HalfYearlyHeading));

}  // namespace tt_l
