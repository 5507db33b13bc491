#include "dialogue.hpp"

#include <optional>
#include <vector>

#include "interest.hpp"
#include "screen_texts.hpp"

namespace tt_l {
namespace {

namespace Texts = ScreenTexts;

// The column the amounts end in, in the answer and in its table, and the one the names of the
// periods end in: the largest amount, 18 characters, fits between them.
constexpr std::size_t kAmountsEnd = 32;
constexpr std::size_t kPeriodsEnd = 12;

struct NumberQuestion {
  std::uint16_t prompt;
  int decimals;
  std::int64_t largest;
  std::string_view negative;
  std::string_view too_many_decimals;
  std::string_view too_large;
};

constexpr NumberQuestion kCapital{
    Texts::CapitalPromptReference, kCapitalDecimals,       kLargestAmount,
    Texts::CapitalNegative,        Texts::CapitalDecimals, Texts::CapitalTooLarge};
constexpr NumberQuestion kRate{Texts::RatePromptReference, kRateDecimals,       kLargestRate,
                               Texts::RateNegative,        Texts::RateDecimals, Texts::RateTooHigh};
constexpr NumberQuestion kTime{Texts::TimePromptReference, kTimeDecimals,       kLargestTime,
                               Texts::TimeNegative,        Texts::TimeDecimals, Texts::TimeTooLong};
// Any number that is not one of the frequencies gets the one message that names them.
constexpr NumberQuestion kTimesAYear{Texts::TimesAYearPromptReference,
                                     0,
                                     kLargestTimesAYear,
                                     Texts::NotTimesAYear,
                                     Texts::NotTimesAYear,
                                     Texts::NotTimesAYear};

std::string_view Message(const NumberQuestion& question, NumberError error) {
  switch (error) {
    case NumberError::kEmpty:
      return Texts::NothingTyped;
    case NumberError::kNotANumber:
      return Texts::NotANumber;
    case NumberError::kNegative:
      return question.negative;
    case NumberError::kTooManyDecimals:
      return question.too_many_decimals;
    case NumberError::kTooLarge:
    case NumberError::kNone:
      break;
  }
  return question.too_large;
}

// Asks until the answer is a number the question takes.
std::int64_t AskNumber(Screen& screen, const NumberQuestion& question) {
  for (;;) {
    const Answer answer = screen.Ask(question.prompt);
    if (answer.full) {
      screen.Show(Texts::LineFull);
      continue;
    }
    const Number number = ParseNumber(answer.text, question.decimals, question.largest);
    if (number.error == NumberError::kNone) return number.scaled;
    screen.Show(Message(question, number.error));
  }
}

int AskTimesAYear(Screen& screen) {
  for (;;) {
    const std::int64_t times_a_year = AskNumber(screen, kTimesAYear);
    if (IsTimesAYear(times_a_year)) return static_cast<int>(times_a_year);
    screen.Show(Texts::NotTimesAYear);
  }
}

struct Solved {
  Problem problem;
  Cents final_amount = 0;
};

// The four questions in their order. The time can be checked against the frequency only once
// both are known: a time of no whole number of periods asks for both again, since either may be
// the one mistyped; a result too large to hold asks for everything again.
Solved AskProblem(Screen& screen) {
  for (;;) {
    Problem problem;
    problem.capital = AskNumber(screen, kCapital);
    problem.rate = AskNumber(screen, kRate);
    for (;;) {
      problem.time = AskNumber(screen, kTime);
      problem.times_a_year = AskTimesAYear(screen);
      if (!IsCompound(problem) || Periods(problem)) break;
      screen.Show(Texts::NotWholePeriods);
    }
    if (const std::optional<Cents> amount = FinalAmount(problem)) return {problem, *amount};
    screen.Show(Texts::AmountTooLarge);
  }
}

// `left` left-aligned, or right-aligned to end in `left_end` when it is given, and `right` to
// end in kAmountsEnd; at least one blank between them.
std::string Columns(std::string_view left, std::size_t left_end, std::string_view right) {
  std::string row;
  if (left_end > left.size()) row.append(left_end - left.size(), ' ');
  row += left;
  row.append(row.size() + right.size() < kAmountsEnd ? kAmountsEnd - row.size() - right.size() : 1,
             ' ');
  row += right;
  return row;
}

std::string ResultRow(std::string_view label, Cents amount) {
  return Columns("  " + std::string(label), 0, FormatCents(amount));
}

std::string_view Heading(int times_a_year) {
  switch (times_a_year) {
    case 1:
      return Texts::YearlyHeading;
    case 2:
      return Texts::HalfYearlyHeading;
    case 4:
      return Texts::QuarterlyHeading;
    case 12:
      return Texts::MonthlyHeading;
    default:
      return Texts::SimpleHeading;
  }
}

std::string_view PeriodName(int times_a_year) {
  switch (times_a_year) {
    case 2:
      return Texts::HalfYear;
    case 4:
      return Texts::Quarter;
    case 12:
      return Texts::Month;
    default:
      return Texts::Year;
  }
}

// Every period when they fit; otherwise the first and the last ones, 0 standing for the row
// left out between them.
std::vector<int> PeriodsShown(int periods) {
  std::vector<int> shown;
  if (periods <= kPeriodRows) {
    for (int period = 1; period <= periods; ++period) shown.push_back(period);
    return shown;
  }
  constexpr int kEachEnd = (kPeriodRows - 1) / 2;
  for (int period = 1; period <= kEachEnd; ++period) shown.push_back(period);
  shown.push_back(0);
  for (int period = periods - kEachEnd + 1; period <= periods; ++period) shown.push_back(period);
  return shown;
}

void ShowPeriods(Screen& screen, const Problem& problem, int periods) {
  screen.Show("");
  screen.Show(Columns(PeriodName(problem.times_a_year), kPeriodsEnd, Texts::Capital));
  for (const int period : PeriodsShown(periods)) {
    if (period == 0) {
      screen.Show(Columns(Texts::PeriodsLeftOut, kPeriodsEnd, ""));
      continue;
    }
    // Never past the final amount, which was found to fit.
    const Cents capital = CapitalAfter(problem, period).value_or(0);
    screen.Show(Columns(std::to_string(period), kPeriodsEnd, FormatCents(capital)));
  }
}

void ShowAnswer(Screen& screen, const Solved& solved) {
  const Problem& problem = solved.problem;
  screen.Show("");
  screen.Show(Heading(problem.times_a_year));
  screen.Show(ResultRow(Texts::Interest, solved.final_amount - problem.capital));
  screen.Show(ResultRow(Texts::FinalAmount, solved.final_amount));
  if (const std::optional<int> periods = Periods(problem); periods && *periods > 0)
    ShowPeriods(screen, problem, *periods);
  screen.Show("");
}

bool IsLetter(std::string_view text, std::string_view letter) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return text.size() == 1 && letter.size() == 1 && lower(text[0]) == lower(letter[0]);
}

bool AskAnother(Screen& screen) {
  for (;;) {
    const std::string text = screen.Ask(Texts::AnotherPromptReference).text;
    const std::size_t first = text.find_first_not_of(" \t\n");
    const std::size_t last = text.find_last_not_of(" \t\n");
    const std::string_view answer =
        first == std::string::npos ? "" : std::string_view(text).substr(first, last - first + 1);
    if (IsLetter(answer, Texts::Yes)) return true;
    if (IsLetter(answer, Texts::No)) return false;
    screen.Show(Texts::YesOrNo);
  }
}

}  // namespace

void Calculate(Screen& screen) {
  screen.Show(Texts::Title);
  for (bool first = true;; first = false) {
    if (!first) screen.Show("");
    ShowAnswer(screen, AskProblem(screen));
    if (!AskAnother(screen)) return;
  }
}

}  // namespace tt_l
