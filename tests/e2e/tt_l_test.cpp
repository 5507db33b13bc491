// The real tt_l on its own pseudo-terminal, read back by libvterm: problems typed in and the
// screens they give, every wrong answer with its word and the same question again, and the ways
// out; started by itself and after the introduction. The expected amounts were worked out apart
// from the program, with exact fractions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "intro/screen_texts.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::ProgramPath;
using test::PtyOptions;
using test::PtyRun;

constexpr std::string_view kTitle = "tt_l: interest on a capital, simple or compound";
constexpr std::string_view kCapital = "Capital? ";
constexpr std::string_view kRate = "Yearly rate in %? ";
constexpr std::string_view kTime = "Time in years? ";
constexpr std::string_view kTimesAYear =
    "Times a year the interest is added (0 simple; 1, 2, 4, 12 compound)? ";
constexpr std::string_view kAnother = "Another (Y/N)? ";
constexpr std::string_view kBreak = "\x1c";  // Ctrl-\.

// A row of 80 cells as libvterm reads it back, in UTF-8.
std::string Padded(std::string_view text) {
  std::size_t cells = 0;
  for (const char c : text) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  std::string row(text);
  if (cells < 80) row.append(80 - cells, ' ');
  return row;
}

PtyOptions Alone() {
  PtyOptions options;
  options.program = ProgramPath("tt_l");
  options.directory = test::EmptyFolder();
  // What a shell left on the screen: started by itself, tt_l clears it.
  for (int row = 1; row <= 25; ++row)
    options.screen_before += "\x1b[" + std::to_string(row) + ";1Hbefore";
  return options;
}

// tt_l waits at the question, on the cursor's row (that row, when one is given), with nothing
// typed after it yet. Keys typed ahead are not taken yet while an earlier question waits so.
bool Asks(PtyRun& run, std::string_view prompt, int row = 0) {
  return run.WaitFor([&] {
    const test::VtermScreen& screen = run.Screen();
    return screen.CursorVisible() && (row == 0 || screen.CursorRow() == row) &&
           screen.Row(screen.CursorRow()) == Padded(prompt) &&
           screen.CursorColumn() == static_cast<int>(prompt.size()) + 1;
  });
}

void Type(PtyRun& run, const std::vector<std::string>& lines) {
  std::string keys;
  for (const std::string& line : lines) keys += line + "\r";
  run.Write(keys);
}

// The end: status 0, nothing on the standard streams, the terminal as it was. `screen_then`
// looks at the screen first: the look at the terminal writes on it.
void ExpectCleanEnd(
    PtyRun& run, const std::function<void()>& screen_then = [] {}) {
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_EQ(run.Stderr(), "");
  screen_then();
  EXPECT_EQ(test::LeftBroken(run), "");
}

// The rows from `first` on, as they must read; every row below them down to row 24 empty.
void ExpectRows(PtyRun& run, int first, const std::vector<std::string>& rows) {
  int row = first;
  for (const std::string& expected : rows) {
    EXPECT_EQ(run.Screen().Row(row), Padded(expected)) << "row " << row;
    ++row;
  }
  for (; row <= 24; ++row) EXPECT_EQ(run.Screen().Row(row), Padded("")) << "row " << row;
}

// The four answers, and the rows of the answer below the questions, down to the next question.
struct Problem {
  const char* name;
  std::vector<std::string> typed;
  std::vector<std::string> answer;
};

void PrintTo(const Problem& problem, std::ostream* os) { *os << problem.name; }

const Problem kProblems[] = {
    {"simple",
     {"1000", "5", "3", "0"},
     {"", "Simple interest, paid at the end; exact values rounded half up to the cent:",
      "  Interest                150.00", "  Final amount           1150.00", "",
      "Another (Y/N)? "}},
    {"simple for two and a half years",
     {"1000", "5", "2.5", "0"},
     {"", "Simple interest, paid at the end; exact values rounded half up to the cent:",
      "  Interest                125.00", "  Final amount           1125.00", "",
      "Another (Y/N)? "}},
    {"yearly, 1157.625 rounded half up",
     {"1000", "5", "3", "1"},
     {"", "Compound interest added yearly; exact values rounded half up to the cent:",
      "  Interest                157.63", "  Final amount           1157.63", "",
      "        Year             Capital", "           1             1050.00",
      "           2             1102.50", "           3             1157.63", "",
      "Another (Y/N)? "}},
    {"half-yearly",
     {"1000", "6", "2.5", "2"},
     {"", "Compound interest added half-yearly; exact values rounded half up to the cent:",
      "  Interest                159.27", "  Final amount           1159.27", "",
      "   Half-year             Capital", "           1             1030.00",
      "           2             1060.90", "           3             1092.73",
      "           4             1125.51", "           5             1159.27", "",
      "Another (Y/N)? "}},
    {"quarterly for 2.75 years: as many periods as rows",
     {"1000", "4", "2.75", "4"},
     {"", "Compound interest added quarterly; exact values rounded half up to the cent:",
      "  Interest                115.67", "  Final amount           1115.67", "",
      "     Quarter             Capital", "           1             1010.00",
      "           2             1020.10", "           3             1030.30",
      "           4             1040.60", "           5             1051.01",
      "           6             1061.52", "           7             1072.14",
      "           8             1082.86", "           9             1093.69",
      "          10             1104.62", "          11             1115.67", "",
      "Another (Y/N)? "}},
    {"monthly for a year: more periods than rows",
     {"1000", "5", "1", "12"},
     {"", "Compound interest added monthly; exact values rounded half up to the cent:",
      "  Interest                 51.16", "  Final amount           1051.16", "",
      "       Month             Capital", "           1             1004.17",
      "           2             1008.35", "           3             1012.55",
      "           4             1016.77", "           5             1021.01", "         ...",
      "           8             1033.82", "           9             1038.13",
      "          10             1042.46", "          11             1046.80",
      "          12             1051.16", "", "Another (Y/N)? "}},
    {"monthly for 30 years",
     {"1000", "5", "30", "12"},
     {"", "Compound interest added monthly; exact values rounded half up to the cent:",
      "  Interest               3467.74", "  Final amount           4467.74", "",
      "       Month             Capital", "           1             1004.17",
      "           2             1008.35", "           3             1012.55",
      "           4             1016.77", "           5             1021.01", "         ...",
      "         356             4394.05", "         357             4412.36",
      "         358             4430.74", "         359             4449.21",
      "         360             4467.74", "", "Another (Y/N)? "}},
    {"a zero rate",
     {"2500.50", "0", "10", "4"},
     {"", "Compound interest added quarterly; exact values rounded half up to the cent:",
      "  Interest                  0.00", "  Final amount           2500.50", "",
      "     Quarter             Capital", "           1             2500.50",
      "           2             2500.50", "           3             2500.50",
      "           4             2500.50", "           5             2500.50", "         ...",
      "          36             2500.50", "          37             2500.50",
      "          38             2500.50", "          39             2500.50",
      "          40             2500.50", "", "Another (Y/N)? "}},
    {"no time, no periods",
     {"1000", "5", "0", "12"},
     {"", "Compound interest added monthly; exact values rounded half up to the cent:",
      "  Interest                  0.00", "  Final amount           1000.00", "",
      "Another (Y/N)? "}},
    {"the largest amount",
     {"909090909090909.08", "10", "1", "1"},
     {"", "Compound interest added yearly; exact values rounded half up to the cent:",
      "  Interest     90909090909090.91", "  Final amount 999999999999999.99", "",
      "        Year             Capital", "           1  999999999999999.99", "",
      "Another (Y/N)? "}},
};

class Problems : public ::testing::TestWithParam<Problem> {};

// Started by itself: its own screen, the title on row 1, the questions below it, and the whole
// problem with its answer in the window.
TEST_P(Problems, TypedInGiveTheirAnswer) {
  const Problem& problem = GetParam();
  PtyRun run(Alone());
  ASSERT_TRUE(Asks(run, kCapital));
  Type(run, problem.typed);
  ASSERT_TRUE(Asks(run, kAnother)) << run.Screen().Row(run.Screen().CursorRow());
  EXPECT_EQ(run.Screen().Row(1), Padded(kTitle));
  const std::string_view prompts[] = {kCapital, kRate, kTime, kTimesAYear};
  for (std::size_t i = 0; i < 4; ++i) {
    const int row = static_cast<int>(i) + 2;
    EXPECT_EQ(run.Screen().Row(row), Padded(std::string(prompts[i]) + problem.typed[i])) << row;
  }
  ExpectRows(run, 6, problem.answer);
  EXPECT_EQ(run.Screen().Row(25), Padded("")) << "the row below the window is never written";
  run.Write("N\r");
  ExpectCleanEnd(run);
}

INSTANTIATE_TEST_SUITE_P(Classic, Problems, ::testing::ValuesIn(kProblems),
                         [](const ::testing::TestParamInfo<Problem>& info) {
                           std::string name;
                           for (const char c : std::string_view(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// A wrong answer to a question, the word it gets, and the question again.
struct Wrong {
  std::string typed;
  const char* message;
};

struct Question {
  const char* name;
  std::vector<std::string> before;  // the answers that lead to it
  std::string_view prompt;
  std::vector<Wrong> wrong;
};

void PrintTo(const Question& question, std::ostream* os) { *os << question.name; }

constexpr const char* kNothing = "Nothing typed: type a number.";
constexpr const char* kNotANumber =
    "Not a number: type digits, with a point before any decimals (1250.50).";
constexpr const char* kNotTimesAYear =
    "Type 0 for simple interest, or 1, 2, 4 or 12 for compound interest.";

const Question kQuestions[] = {
    {"capital",
     {},
     kCapital,
     {{"", kNothing},
      {"abc", kNotANumber},
      {"-5", "The capital cannot be negative."},
      {"   ", kNothing},
      {"12.345", "The capital has at most 2 decimals, the cents."},
      {"1000000000000000", "The capital is at most 999999999999999.99."},
      {"99999999999999999999999999999999999999999", "The capital is at most 999999999999999.99."},
      {"1,5", kNotANumber},
      {"1e3", kNotANumber},
      {"\x03", kNotANumber},      // Ctrl-C, a character here
      {"\x1b[A", kNotANumber}}},  // an arrow key: code 0, shown as a blank
    {"rate",
     {"1000"},
     kRate,
     {{"", kNothing},
      {"five", kNotANumber},
      {"-1", "The rate cannot be negative."},
      {"100.5", "The rate is at most 100 % a year."},
      {"5.00001", "The rate has at most 4 decimals."},
      {"1000", "The rate is at most 100 % a year."}}},
    {"time",
     {"1000", "5"},
     kTime,
     {{"", kNothing},
      {"3 years", kNotANumber},
      {"-2", "The time cannot be negative."},
      {"2.50001", "The time has at most 4 decimals."},
      {"100.0001", "The time is at most 100 years."},
      {"365", "The time is at most 100 years."}}},
    {"times a year",
     {"1000", "5", "3"},
     kTimesAYear,
     {{"", kNothing},
      {"monthly", kNotANumber},
      {"3", kNotTimesAYear},
      {"1.5", kNotTimesAYear},
      {"-1", kNotTimesAYear},
      {"24", kNotTimesAYear},
      {"365", kNotTimesAYear}}},
    {"another",
     {"1000", "5", "3", "0"},
     kAnother,
     {{"", "Type Y or N."}, {"maybe", "Type Y or N."}, {"yes", "Type Y or N."}}},
};

class WrongAnswers : public ::testing::TestWithParam<Question> {};

// Each in turn at the same question: the line as typed, the word below it, the question again.
TEST_P(WrongAnswers, GetTheirWordAndTheQuestionAgain) {
  const Question& question = GetParam();
  PtyRun run(Alone());
  Type(run, question.before);
  ASSERT_TRUE(Asks(run, question.prompt));
  for (const Wrong& wrong : question.wrong) {
    SCOPED_TRACE(wrong.typed);
    Type(run, {wrong.typed});
    std::string echoed(question.prompt);
    for (const char c : wrong.typed) echoed += c == '\x03' ? "\xe2\x99\xa5" : std::string(1, c);
    if (wrong.typed == "\x1b[A") echoed = std::string(question.prompt) + " ";
    ASSERT_TRUE(run.WaitFor([&] {
      const test::VtermScreen& screen = run.Screen();
      const int row = screen.CursorRow();
      return screen.CursorVisible() && row > 2 && screen.Row(row) == Padded(question.prompt) &&
             screen.Row(row - 1) == Padded(wrong.message) && screen.Row(row - 2) == Padded(echoed);
    })) << run.Screen().Row(run.Screen().CursorRow() - 2)
        << "\n"
        << run.Screen().Row(run.Screen().CursorRow() - 1);
  }
  run.Write(kBreak);
  ExpectCleanEnd(run);
}

INSTANTIATE_TEST_SUITE_P(EachQuestion, WrongAnswers, ::testing::ValuesIn(kQuestions),
                         [](const ::testing::TestParamInfo<Question>& info) {
                           std::string name;
                           for (const char c : std::string_view(info.param.name))
                             if (c != ' ') name += c;
                           return name;
                         });

// The line holds 255 characters and drops every key past them: a number that long is refused
// as the line it was, never read from what is left of it.
TEST(TtL, AFullLineIsRefusedWhateverItHolds) {
  for (const std::size_t typed : {255, 300}) {
    SCOPED_TRACE(typed);
    PtyRun run(Alone());
    ASSERT_TRUE(Asks(run, kCapital));
    Type(run, {std::string(typed - 1, '0') + "1"});  // past 255 the 1 fell off the line
    ASSERT_TRUE(run.WaitFor([&] {
      const int row = run.Screen().CursorRow();
      return run.Screen().Row(row) == Padded(kCapital) &&
             run.Screen().Row(row - 1) ==
                 Padded("The line is full: what was typed past its 255 characters is lost.");
    }));
    run.Write(kBreak);
    ExpectCleanEnd(run);
  }
}

// The time fits the frequency or not only once both are known: both are asked again.
TEST(TtL, ATimeOfNoWholePeriodsAsksForTheTimeAndTheFrequencyAgain) {
  PtyRun run(Alone());
  Type(run, {"1000", "6", "2.5", "1"});
  ASSERT_TRUE(Asks(run, kTime, 7));
  ExpectRows(
      run, 2,
      {"Capital? 1000", "Yearly rate in %? 6", "Time in years? 2.5", std::string(kTimesAYear) + "1",
       "Compound interest needs whole periods: the time and the times a year again.",
       "Time in years? "});
  Type(run, {"2.5"});
  ASSERT_TRUE(Asks(run, kTimesAYear, 8));
  Type(run, {"2"});
  ASSERT_TRUE(Asks(run, kAnother));
  EXPECT_EQ(run.Screen().Row(12), Padded("  Final amount           1159.27"));
  run.Write("n\r");
  ExpectCleanEnd(run);
}

TEST(TtL, AResultTooLargeToHoldAsksForTheProblemAgain) {
  PtyRun run(Alone());
  Type(run, {"1000", "100", "30", "12"});  // 3268573484792057.49
  ASSERT_TRUE(Asks(run, kCapital, 7));
  EXPECT_EQ(run.Screen().Row(6),
            Padded("The final amount would be over 999999999999999.99: the questions again."));
  EXPECT_EQ(run.Screen().Row(7), Padded(kCapital));
  run.Write(kBreak);
  ExpectCleanEnd(run);
}

// Y asks a new problem below the last, after an empty row; the screen scrolls, row 25 stays.
TEST(TtL, AnotherProblemGoesOnBelowTheLast) {
  PtyRun run(Alone());
  Type(run, {"1000", "5", "3", "1", "y"});
  ASSERT_TRUE(Asks(run, kCapital, 18));
  EXPECT_EQ(run.Screen().Row(17), Padded(""));
  EXPECT_EQ(run.Screen().Row(16), Padded("Another (Y/N)? y"));
  Type(run, {"1000", "5", "3", "0"});
  ASSERT_TRUE(Asks(run, kAnother));
  ExpectRows(
      run, 15,
      {"Capital? 1000", "Yearly rate in %? 5", "Time in years? 3", std::string(kTimesAYear) + "0",
       "", "Simple interest, paid at the end; exact values rounded half up to the cent:",
       "  Interest                150.00", "  Final amount           1150.00", "",
       "Another (Y/N)? "});
  EXPECT_EQ(run.Screen().Row(25), Padded(""));
  run.Write("N\r");
  ExpectCleanEnd(run, [&] {
    EXPECT_EQ(run.Screen().CursorColumn(), 1) << "the shell's prompt starts a row of its own";
  });
}

// Ctrl-\ at every question ends the run at once, the screen as it is, the terminal as it was.
TEST(TtL, TheBreakEndsItCleanlyAtEveryQuestion) {
  const std::vector<std::string> answers = {"1000", "5", "3", "0"};
  const std::string_view prompts[] = {kCapital, kRate, kTime, kTimesAYear, kAnother};
  for (std::size_t answered = 0; answered < std::size(prompts); ++answered) {
    SCOPED_TRACE(prompts[answered]);
    PtyRun run(Alone());
    Type(run, std::vector<std::string>(answers.begin(),
                                       answers.begin() + static_cast<std::ptrdiff_t>(answered)));
    ASSERT_TRUE(Asks(run, prompts[answered]));
    run.Write("12");
    ASSERT_TRUE(run.WaitFor([&] {
      return run.Screen().Row(run.Screen().CursorRow()) ==
             Padded(std::string(prompts[answered]) + "12");
    }));
    const int row = run.Screen().CursorRow();
    run.Write(kBreak);
    ExpectCleanEnd(run, [&] {
      EXPECT_EQ(run.Screen().Row(row), Padded(std::string(prompts[answered]) + "12"))
          << "the screen stays as it was";
      EXPECT_EQ(run.Screen().Row(1), Padded(kTitle));
      EXPECT_EQ(run.Screen().CursorRow(), row + 1) << "the shell's prompt starts a row of its own";
      EXPECT_EQ(run.Screen().CursorColumn(), 1);
    });
    EXPECT_EQ(run.InputLeft(), "");
  }
}

// After the introduction: the title on row 18 below the page, the questions below it, and the
// page scrolled up as the answer needs the rows.
TEST(TtL, AfterTheIntroductionItGoesOnBelowThePage) {
  const test::TemporaryFolder folder("tt_l");
  for (const char* form : {"--plain", "--standalone"}) {
    SCOPED_TRACE(form);
    const std::string pack = ProgramPath("tokos-mkchn") + " " + form + " " + ProgramPath("tt_l") +
                             " -o " + folder.Path() + "/tt_l.CHN";
    ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
    PtyOptions options;
    options.program = ProgramPath("tokos-intro");
    options.directory = folder.Path();
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run));
    run.Write("\r");
    ASSERT_TRUE(Asks(run, kCapital));
    EXPECT_EQ(run.Screen().Row(17), Padded(""));
    EXPECT_EQ(run.Screen().Row(18), Padded(kTitle));
    EXPECT_EQ(run.Screen().CursorRow(), 19);
    EXPECT_EQ(run.Screen().Row(1), Padded(intro::ScreenTexts::ExplanationLines[0]));
    Type(run, {"1000", "5", "3", "1"});
    ASSERT_TRUE(Asks(run, kAnother));
    // 16 rows from row 18: the window scrolled by 9, page row 10 is now on row 1.
    EXPECT_EQ(run.Screen().Row(1), Padded(intro::ScreenTexts::ExplanationLines[7]));
    EXPECT_EQ(run.Screen().Row(7), Padded(intro::ScreenTexts::ExplanationLines[11]));
    ExpectRows(run, 9,
               {std::string(kTitle), "Capital? 1000", "Yearly rate in %? 5", "Time in years? 3",
                std::string(kTimesAYear) + "1", "",
                "Compound interest added yearly; exact values rounded half up to the cent:",
                "  Interest                157.63", "  Final amount           1157.63", "",
                "        Year             Capital", "           1             1050.00",
                "           2             1102.50", "           3             1157.63", "",
                "Another (Y/N)? "});
    run.Write("N\r");
    ExpectCleanEnd(run);
  }
}

}  // namespace
}  // namespace tokos
