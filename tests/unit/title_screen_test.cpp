/*
 * Draws the title screen on a model console and checks where its lines land for credit and contact
 * texts of many lengths. CreditColumn is tested alone first, since it decides where the credit
 * starts; the table then runs TitleScreen and compares rows 10 and 14, which do not depend on the
 * lengths, with the rows below, which move down as the texts grow. The last tests cover credits of
 * several rows, a scrolling window and a break.
 */
#include "intro/title_screen.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "console/break_request.hpp"
#include "support/model_console.hpp"

namespace tokos::intro {
namespace {

using test::ModelConsole;
using test::Trimmed;

TEST(CreditColumn, IsTheFloorOfHalfWhatIsLeftOf80) {
  // The odd lengths show that it is a floor: 80 - 29 = 51 gives 25. Above 80 the floor goes away
  // from zero: 81 gives -1, where plain integer division of -1 by 2 would give 0.
  const std::pair<std::size_t, int> cases[] = {{0, 40},  {28, 26},   {29, 25},       {30, 25},
                                               {31, 24}, {78, 1},    {79, 0},        {80, 0},
                                               {81, -1}, {200, -60}, {32767, -16344}};
  for (const auto& [length, column] : cases) EXPECT_EQ(CreditColumn(length), column) << length;
}

// The cycle of 20 stays within the letters, 'C' to 'V' for a credit and 'a' to 't' for a contact,
// so there is no blank for Trimmed to drop and the two cannot be mistaken for each other.
std::string Text(std::size_t length, char first = 'C') {
  std::string text;
  for (std::size_t i = 0; i < length; ++i)
    text += static_cast<char>(first + static_cast<int>(i % 20));
  return text;
}

struct TitleCase {
  const char* name;
  std::size_t credit_length;
  std::size_t contact_length;
  // "{credit}" and "{contact}" stand for the generated texts, so the table can show the blanks
  // before them without spelling out long strings.
  std::map<int, std::string> rows;
  int cursor_row;
};

class Title : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Title, PlacesTheCreditAndContactLines) {
  const TitleCase& c = GetParam();
  const std::string credit = Text(c.credit_length, 'C');
  const std::string contact = Text(c.contact_length, 'a');
  ModelConsole model;
  TitleScreen(model.console, {credit, contact});
  EXPECT_EQ(Trimmed(model.screen, 10), ScreenTexts::AlphabetKeyLine);
  EXPECT_EQ(Trimmed(model.screen, 14), ScreenTexts::TitleLine);
  for (const auto& [row, expected] : c.rows) {
    std::string text = expected;
    // Both pairs deduce to the same type, as the array names decay to pointers; a list of mixed
    // types would not compile. A row without a placeholder stays as written.
    for (const auto& [name, value] :
         {std::pair{"{credit}", credit}, std::pair{"{contact}", contact}}) {
      if (const auto at = text.find(name); at != std::string::npos)
        text.replace(at, std::strlen(name), value);
    }
    EXPECT_EQ(Trimmed(model.screen, row), text) << "row " << row;
  }
  EXPECT_EQ(model.screen.Cursor(), (CursorPosition{c.cursor_row, 1}));
}

const std::string kBlanks25(25, ' ');

// The contact starts in column 26. With 55 characters it ends in column 80 and wraps, which adds a
// row; with 56 the fit rule moves it whole to row 20. A credit of 79 gets column 0, which counts
// as column 1, and one of 80 fills row 18 and wraps, so the newline after it leaves row 19 empty.
INSTANTIATE_TEST_SUITE_P(
    Settings, Title,
    ::testing::Values(
        TitleCase{
            "defaults",
            29,
            27,
            {{18, std::string(24, ' ') + "{credit}"}, {19, kBlanks25 + "{contact}"}, {20, ""}},
            21},
        TitleCase{"empty credit", 0, 27, {{18, ""}, {19, kBlanks25 + "{contact}"}}, 21},
        TitleCase{"credit of 78", 78, 27, {{18, "{credit}"}, {19, kBlanks25 + "{contact}"}}, 21},
        TitleCase{"credit of 79", 79, 27, {{18, "{credit}"}, {19, kBlanks25 + "{contact}"}}, 21},
        TitleCase{"credit of 80 wraps",
                  80,
                  27,
                  {{18, "{credit}"}, {19, ""}, {20, kBlanks25 + "{contact}"}},
                  22},
        TitleCase{"contact of 55 ends in column 80 and wraps",
                  29,
                  55,
                  {{19, kBlanks25 + "{contact}"}, {20, ""}},
                  22},
        TitleCase{"contact of 56 moves to row 20", 29, 56, {{19, ""}, {20, "{contact}"}}, 22},
        TitleCase{"contact of 80 adds a row", 29, 80, {{19, ""}, {20, "{contact}"}, {21, ""}}, 23}),
    [](const auto& info) {
      // GoogleTest allows just letters, digits and underscores here: "credit of 78" becomes
      // "credit_of_78". The names must still differ after the change.
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(Title, ALongCreditRunsOnAndPushesTheRestDown) {
  const std::string credit = Text(200);
  ModelConsole model;
  TitleScreen(model.console, {credit, "email:  x"});
  EXPECT_EQ(Trimmed(model.screen, 18), credit.substr(0, 80));
  EXPECT_EQ(Trimmed(model.screen, 19), credit.substr(80, 80));
  EXPECT_EQ(Trimmed(model.screen, 20), credit.substr(160));
  EXPECT_EQ(Trimmed(model.screen, 21), kBlanks25 + "email:  x");
  EXPECT_EQ(model.screen.Cursor(), (CursorPosition{23, 1}));
}

TEST(Title, TheLongestCreditScrollsTheWindow) {
  // 32767 characters are 409 full rows and 47 more, so the start has long scrolled away; the
  // contact and the final newlines still keep their distance.
  const std::string credit = Text(32767);
  ModelConsole model;
  TitleScreen(model.console, {credit, "email:  x"});
  EXPECT_EQ(model.screen.Cursor(), (CursorPosition{24, 1}));
  EXPECT_EQ(Trimmed(model.screen, 22), kBlanks25 + "email:  x");
}

TEST(Title, ABreakEndsItAtTheFirstWrite) {
  ModelConsole model;
  // The request is shared by the whole process. TitleScreen has to use it up before it throws, or
  // the next test that writes would be broken off.
  BreakRequest::Set();
  EXPECT_THROW(TitleScreen(model.console), test::Broke);
  EXPECT_FALSE(BreakRequest::IsSet());
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trimmed(model.screen, row), "") << row;
}

}  // namespace
}  // namespace tokos::intro
