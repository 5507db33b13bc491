/*
 * Runs short scripts of cursor moves and writes on a cleared screen and compares the rows, the
 * cursor and the owed wrap with what is expected. A Case holds its script as one function: at,
 * write, emit and tab_to each make a step, and Then strings steps together in the order given.
 * ScreenCase plays the script on a screen of its own, so no case sees what another left. Numbered
 * goes first in a script where a scroll has to show. The plain tests further down check what the
 * table has no field for: error results, attributes, the change log and another width.
 */
#include "console/text_screen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "support/model_console.hpp"

namespace tokos {
namespace {

using test::Trimmed;

std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
// The letters start over after 26, so the tail of a text tells where it was cut: Letters(30) ends
// in 'D', the one letter expected on row 6 when 29 of the 30 fit on row 5.
std::string Letters(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

// Rows 1 to 25 filled with their own number ("01" ... "25"), so scrolls show.
void Numbered(TextScreen& screen) {
  screen.Clear();
  for (int row = 1; row <= 25; ++row) {
    ASSERT_EQ(screen.PlaceCursor(static_cast<std::int16_t>(row), 1), kNoError);
    // Padded to two digits, so row 7 holds "07". Two characters from column 1 stay far from column
    // 80, so even the label on row 25 causes no wrap and no scroll.
    const std::string label = (row < 10 ? "0" : "") + std::to_string(row);
    screen.EmitText(label);
  }
}

struct Case {
  const char* name;
  std::function<void(TextScreen&)> operations;
  std::map<int, std::string> rows;  // rows to check, trailing blanks dropped
  CursorPosition cursor;
  // Compared in each case, so one that leaves it out also states that no wrap is owed at the end.
  bool wrap_pending = false;
};

// GoogleTest finds this by argument lookup and prints the name when a case fails; without it the
// report would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScreenCase : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenCase, LeavesRowsAndCursor) {
  const Case& c = GetParam();
  TextScreen screen;
  screen.Clear();
  // An ASSERT that fails inside a step leaves that step alone. The later steps and the checks
  // below still run, so one refused PlaceCursor can bring several failures with it; the first is
  // the one to read.
  c.operations(screen);
  // A case with an empty map checks just the cursor and the owed wrap.
  for (const auto& [row, text] : c.rows) {
    EXPECT_EQ(Trimmed(screen, row), text) << "row " << row;
  }
  EXPECT_EQ(screen.Cursor(), c.cursor);
  EXPECT_EQ(screen.WrapPending(), c.wrap_pending);
}

// Makes a step and does not move anything yet. The numbers are captured by value because the step
// runs long after this call has returned.
const auto at = [](int row, int column) {
  return [=](TextScreen& s) {
    ASSERT_EQ(s.PlaceCursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)),
              kNoError);
  };
};

std::function<void(TextScreen&)> Then(
    std::initializer_list<std::function<void(TextScreen&)>> steps) {
  // The array behind an initializer_list is gone once the full expression ends, while the script
  // runs much later from inside a Case. The steps are therefore copied into a vector, which the
  // returned function owns.
  std::vector<std::function<void(TextScreen&)>> list(steps);
  return [list](TextScreen& s) {
    for (const auto& step : list) step(s);
  };
}
// WriteText follows the fit rule, which may move a text to the next row before writing it;
// EmitText, used by emit, starts where the cursor stands. Swapping the two changes the result near
// the right edge.
const auto write = [](std::string text) { return [=](TextScreen& s) { s.WriteText(text); }; };
const auto emit = [](std::string text) { return [=](TextScreen& s) { s.EmitText(text); }; };
// Already a step, like Numbered, so scripts name it without parentheses.
const auto newline = [](TextScreen& s) { s.NewLine(); };
const auto tab_to = [](int n) {
  return [=](TextScreen& s) { s.TabTo(static_cast<std::int16_t>(n)); };
};

// Rows 1 to 24 are the window that scrolls, and row 25 stands still. A byte in column 80 wraps at
// once on row 5, but on row 24 or 25 the wrap is owed: the cursor reads 24,80 and nothing moves
// until the next write. So a NewLine after 80 letters on row 24 scrolls twice, once for the owed
// wrap and once for itself: the letters end on row 22 and row 1 reads "03". An empty text writes
// nothing and leaves the wrap owed.
INSTANTIATE_TEST_SUITE_P(
    WrapAndScroll, ScreenCase,
    ::testing::Values(
        Case{"79 blanks stay on their row", Then({at(5, 1), write(Repeat(' ', 79))}), {}, {5, 80}},
        Case{"79 then NewLine",
             Then({at(5, 1), write(Repeat('x', 79)), newline}),
             {{5, Repeat('x', 79)}},
             {6, 1}},
        Case{"80 on row 5 wrap at once",
             Then({at(5, 1), write(Letters(80))}),
             {{5, Letters(80)}, {6, ""}},
             {6, 1}},
        Case{"80 on row 5 then NewLine leaves row 6 empty",
             Then({at(5, 1), write(Letters(80)), newline}),
             {{5, Letters(80)}, {6, ""}},
             {7, 1}},
        Case{"80 on row 24 owe the scroll",
             Then({Numbered, at(24, 1), write(Letters(80))}),
             {{1, "01"}, {23, "23"}, {24, Letters(80)}, {25, "25"}},
             {24, 80},
             true},
        Case{"the next write scrolls first",
             Then({Numbered, at(24, 1), write(Letters(80)), emit("X")}),
             {{1, "02"}, {23, Letters(80)}, {24, "X"}, {25, "25"}},
             {24, 2}},
        Case{"NewLine after the owed wrap scrolls twice",
             Then({Numbered, at(24, 1), write(Letters(80)), newline}),
             {{1, "03"}, {22, Letters(80)}, {23, ""}, {24, ""}, {25, "25"}},
             {24, 1}},
        Case{"80 on row 25 owe the scroll",
             Then({Numbered, at(25, 1), write(Letters(80))}),
             {{1, "01"}, {24, "24"}, {25, Letters(80)}},
             {24, 80},
             true},
        Case{"NewLine on row 25 scrolls the window only",
             Then({Numbered, at(25, 3), newline}),
             {{1, "02"}, {23, "24"}, {24, ""}, {25, "25"}},
             {24, 1}},
        Case{"a text past column 80 of row 25 goes on at row 24",
             Then({Numbered, at(25, 1), emit(Letters(85))}),
             {{1, "02"}, {23, "24"}, {24, Letters(85).substr(80)}, {25, Letters(80)}},
             {24, 6}},
        Case{"an empty text keeps the owed wrap",
             Then({at(24, 1), write(Letters(80)), emit("")}),
             {{24, Letters(80)}},
             {24, 80},
             true},
        Case{"a long text runs on down the window",
             Then({at(1, 1), emit(Letters(200))}),
             {{1, Letters(80)}, {2, Letters(160).substr(80)}, {3, Letters(200).substr(160)}},
             {3, 41}}));

// A text of up to 80 characters that would run past column 80 goes to the next row first. From
// column 51, 50 + 30 = 80 fits; from column 52, 51 + 30 = 81 does not. A text of 81 fits on no
// row, so it starts in place: 29 characters on row 5, 52 on row 6, cursor in column 53. With a
// wrap owed the text already gets a fresh row, so a second newline would leave a blank one.
INSTANTIATE_TEST_SUITE_P(
    FitRule, ScreenCase,
    ::testing::Values(Case{"30 from column 51 fit",
                           Then({at(5, 51), write(Letters(30))}),
                           {{5, Repeat(' ', 50) + Letters(30)}},
                           {6, 1}},
                      Case{"30 from column 52 go to the next row",
                           Then({at(5, 52), write(Letters(30))}),
                           {{5, ""}, {6, Letters(30)}},
                           {6, 31}},
                      Case{"81 from column 52 start there and wrap",
                           Then({at(5, 52), write(Letters(81))}),
                           {{5, Repeat(' ', 51) + Letters(29)}, {6, Letters(81).substr(29)}},
                           {6, 53}},
                      Case{"EmitText has no fit rule",
                           Then({at(5, 52), emit(Letters(30))}),
                           {{5, Repeat(' ', 51) + Letters(29)}, {6, "D"}},
                           {6, 2}},
                      Case{"no fit newline while a wrap is owed",
                           Then({at(24, 1), write(Letters(80)), write(Letters(10))}),
                           {{23, Letters(80)}, {24, Letters(10)}},
                           {24, 11}}));

// Bytes 13 and 10 are a newline each, so the pair moves two rows. Tab stops are 1, 9, 17 and so
// on; a tab from column 73 fills to 80 and then wraps or owes the wrap like any text. The arrows
// 28 to 31 stop at the edges and scroll nothing, and 31 does not enter row 25. In the case for 12
// the literal is split because a hex escape would take the following "c" as one more digit.
INSTANTIATE_TEST_SUITE_P(
    ControlCodes, ScreenCase,
    ::testing::Values(
        Case{"13 and 10 move down two rows",
             Then({at(5, 7), emit("a\r\nb")}),
             {{5, Repeat(' ', 6) + "a"}, {6, ""}, {7, "b"}},
             {7, 2}},
        Case{"8 and 27 are glyphs", Then({at(5, 1), emit("\b\x1b")}), {{5, "\b\x1b"}}, {5, 3}},
        Case{"7 sounds and does not move", Then({at(5, 4), emit("\a")}), {{5, ""}}, {5, 4}},
        Case{"9 to the next stop",
             Then({at(5, 1), emit("\tA\tB")}),
             {{5, Repeat(' ', 8) + "A" + Repeat(' ', 7) + "B"}},
             {5, 18}},
        Case{"9 from a stop goes to the next", Then({at(5, 9), emit("\t")}), {}, {5, 17}},
        Case{"9 from column 73 fills to 80 and wraps",
             Then({at(5, 73), emit("\tZ")}),
             {{6, "Z"}},
             {6, 2}},
        Case{"9 at the end of a text on row 24 owes the scroll",
             Then({Numbered, at(24, 73), emit("\t")}),
             {{1, "01"}},
             {24, 80},
             true},
        Case{"9 in a text on row 24 scrolls before the next byte",
             Then({Numbered, at(24, 73), emit("\tZ")}),
             {{1, "02"}, {23, "24"}, {24, "Z"}},
             {24, 2}},
        Case{
            "11 homes without clearing", Then({at(5, 5), emit("ab\x0b")}), {{5, "    ab"}}, {1, 1}},
        Case{"12 clears and homes",
             Then({at(5, 5), emit("ab\x0c"
                                  "c")}),
             {{1, "c"}, {5, ""}},
             {1, 2}},
        Case{"28 moves right", Then({at(5, 5), emit("\x1c")}), {}, {5, 6}},
        Case{"28 from column 80 goes to the next row", Then({at(5, 80), emit("\x1c")}), {}, {6, 1}},
        Case{"28 from column 80 of row 24 stays", Then({at(24, 80), emit("\x1c")}), {}, {24, 80}},
        Case{"28 from column 80 of row 25 stays", Then({at(25, 80), emit("\x1c")}), {}, {25, 80}},
        Case{"29 moves left", Then({at(5, 5), emit("\x1d")}), {}, {5, 4}},
        Case{"29 from column 1 goes to the row above", Then({at(5, 1), emit("\x1d")}), {}, {4, 80}},
        Case{"29 at row 1 column 1 stays", Then({at(1, 1), emit("\x1d")}), {}, {1, 1}},
        Case{"30 moves up", Then({at(5, 5), emit("\x1e")}), {}, {4, 5}},
        Case{"30 on row 1 stays", Then({at(1, 5), emit("\x1e")}), {}, {1, 5}},
        Case{"31 moves down", Then({at(23, 5), emit("\x1f")}), {}, {24, 5}},
        Case{"31 never onto row 25", Then({at(24, 5), emit("\x1f")}), {}, {24, 5}},
        Case{"31 on row 25 stays", Then({at(25, 5), emit("\x1f")}), {}, {25, 5}},
        Case{"erase one cell: 29, blank, 29",
             Then({at(5, 1), emit("abc\x1d \x1d")}),
             {{5, "ab"}},
             {5, 3}},
        Case{"erase from column 1 reaches the row above",
             Then({at(5, 79), emit("ab\x1d \x1d")}),
             {{5, Repeat(' ', 78) + "a"}, {6, ""}},
             {5, 80}}));

// Targets below 1 or above 256 count as column 1; the others fold into the row as (n - 1) mod 80 +
// 1, so 256 gives 255 mod 80 + 1 = 16. A target left of the cursor takes a newline first. The way
// to the target is written as blanks, not skipped: from column 2 to 5 they cover "bcd" and leave
// "a   ef". An owed wrap is settled first, which is one scroll.
INSTANTIATE_TEST_SUITE_P(
    TabTo, ScreenCase,
    ::testing::Values(
        Case{"0 goes to column 1 with a newline", Then({at(5, 10), tab_to(0)}), {}, {6, 1}},
        Case{"-1 goes to column 1 with a newline", Then({at(5, 10), tab_to(-1)}), {}, {6, 1}},
        Case{"257 goes to column 1 with a newline", Then({at(5, 10), tab_to(257)}), {}, {6, 1}},
        Case{"0 at column 1 writes nothing", Then({at(5, 1), tab_to(0)}), {}, {5, 1}},
        Case{"81 is column 1", Then({at(5, 1), tab_to(81)}), {}, {5, 1}},
        Case{"160 is column 80", Then({at(5, 1), emit("x"), tab_to(160)}), {{5, "x"}}, {5, 80}},
        Case{"256 is column 16", Then({at(5, 1), tab_to(256)}), {}, {5, 16}},
        Case{"already on the target writes nothing", Then({at(5, 25), tab_to(25)}), {}, {5, 25}},
        Case{"25 from column 30 of row 17",
             Then({at(17, 30), tab_to(25)}),
             {{17, ""}, {18, ""}},
             {18, 25}},
        Case{"blanks overwrite what was there",
             Then({at(5, 1), emit("abcdef"), at(5, 2), tab_to(5)}),
             {{5, "a   ef"}},
             {5, 5}},
        Case{"after an owed wrap on row 24 lands on row 24",
             Then({Numbered, at(24, 1), write(Letters(80)), tab_to(30)}),
             {{1, "02"}, {23, Letters(80)}, {24, ""}},
             {24, 30}}));

TEST(PlaceCursor, AcceptsTheCornersAndRefusesOutside) {
  TextScreen screen;
  screen.Clear();
  // Row 25 can be reached by PlaceCursor, although byte 31 stops at row 24.
  EXPECT_EQ(screen.PlaceCursor(25, 80), kNoError);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(screen.Cursor(), (CursorPosition{25, 80}));
  const std::pair<int, int> outside[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-3, 5}, {5, -3}};
  for (const auto& [row, column] : outside) {
    EXPECT_EQ(screen.PlaceCursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)),
              kBadArgument)
        << row << "," << column;
    // A refused call changes nothing: the cursor is still where the last accepted call put it.
    EXPECT_EQ(screen.Cursor(), (CursorPosition{25, 80}));
  }
  // Leaving out one part does not excuse the other: the part that is given is still checked.
  EXPECT_EQ(screen.PlaceCursor(std::nullopt, 81), kBadArgument);
  EXPECT_EQ(screen.PlaceCursor(26, std::nullopt), kBadArgument);
}

TEST(PlaceCursor, AnOmittedArgumentKeepsItsPart) {
  TextScreen screen;
  screen.Clear();
  ASSERT_EQ(screen.PlaceCursor(7, 9), kNoError);
  ASSERT_EQ(screen.PlaceCursor(std::nullopt, 3), kNoError);
  EXPECT_EQ(screen.Cursor(), (CursorPosition{7, 3}));
  ASSERT_EQ(screen.PlaceCursor(12, std::nullopt), kNoError);
  EXPECT_EQ(screen.Cursor(), (CursorPosition{12, 3}));
}

TEST(PlaceCursor, SettlesAnOwedWrap) {
  TextScreen screen;
  screen.Clear();
  ASSERT_EQ(screen.PlaceCursor(24, 1), kNoError);
  screen.WriteText(Letters(80));
  ASSERT_TRUE(screen.WrapPending());
  // The row is given and the column left out, so the column has to come from the position after
  // the owed wrap. That is column 1, not the 80 at which the cursor was standing.
  ASSERT_EQ(screen.PlaceCursor(10, std::nullopt), kNoError);
  EXPECT_FALSE(screen.WrapPending());
  EXPECT_EQ(screen.Cursor(), (CursorPosition{10, 1}));
  screen.EmitText("x");
  EXPECT_EQ(Trimmed(screen, 10), "x");
  // Settling the wrap this way scrolls nothing: the 80 letters are still on row 24.
  EXPECT_EQ(Trimmed(screen, 24), Letters(80));
}

TEST(TextScreen, EveryCellItMakesHasAttribute7) {
  TextScreen screen;
  screen.Clear();
  // Goes through each way of making cells: 300 letters and the tab end on row 4, the two newlines
  // lead to row 6, and 2000 letters take 25 rows, so the window scrolls. They end in column 80 of
  // row 24 with the wrap owed, and the TabTo below has to bring in a new row before it writes its
  // 39 blanks.
  screen.EmitText(Letters(300) + "\t\r\n" + Letters(2000));
  screen.TabTo(40);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(screen.At(row, column).attribute, kAttribute);
  }
}

TEST(TextScreen, UntouchedCellsAreAsFound) {
  // No Clear here, on purpose: a new screen knows nothing of its cells until they are written.
  TextScreen screen;
  EXPECT_EQ(screen.At(1, 1).attribute, kAsFound);
  screen.EmitText("a");
  EXPECT_EQ(screen.At(1, 1), (Cell{'a', kAttribute}));
  EXPECT_EQ(screen.At(1, 2).attribute, kAsFound);
}

TEST(TextScreen, ChangeLogCountsScrollsAfterTheLastClear) {
  TextScreen screen;
  screen.Clear();
  ASSERT_EQ(screen.PlaceCursor(24, 1), kNoError);
  // From row 24 the first two newlines scroll, byte 7 adds a tone, and byte 12 clears and homes.
  // The last newline then goes from row 1 to row 2 without a scroll, so the count stays at 0.
  screen.EmitText("\r\r\a\f\r");
  const ChangeLog log = screen.TakeChanges();
  EXPECT_TRUE(log.cleared);
  EXPECT_EQ(log.scrolls, 0);  // the clear made the two scrolls before it moot
  // A clear does not drop the tone asked for before it. Taking hands the count over and resets it,
  // and TakeChanges does the same with its log.
  EXPECT_EQ(screen.TakeTones(), 1);
  EXPECT_EQ(screen.TakeTones(), 0);
  EXPECT_FALSE(screen.TakeChanges().cleared);
}

TEST(Geometry, FromTheTerminalsWidth) {
  // The cases sit on both sides of each limit: 80 and up gives 80 columns, 40 to 79 gives 40, and
  // a terminal narrower than 40 gets 80 again.
  const std::pair<int, int> cases[] = {{80, 80}, {200, 80}, {79, 40}, {40, 40}, {39, 80}, {0, 80}};
  for (const auto& [terminal, width] : cases)
    EXPECT_EQ(TextScreen::ColumnsFor(terminal), width) << terminal;
}

TEST(Geometry, FortyColumnsWrapAtForty) {
  TextScreen screen(40);
  screen.Clear();
  screen.EmitText(Letters(45));
  EXPECT_EQ(Trimmed(screen, 1), Letters(40));
  EXPECT_EQ(Trimmed(screen, 2), Letters(45).substr(40));
  // After 45 letters the cursor is in column 6 of row 2. Column 1 lies to the left of that, so the
  // tab takes a newline to row 3.
  screen.TabTo(41);  // (41 - 1) mod 40 + 1
  EXPECT_EQ(screen.Cursor(), (CursorPosition{3, 1}));
  screen.EmitChar(29);  // cursor left from column 1: the end of the row above
  EXPECT_EQ(screen.Cursor(), (CursorPosition{2, 40}));
  screen.EmitChar(28);  // and right from there: the start of the next row
  EXPECT_EQ(screen.Cursor(), (CursorPosition{3, 1}));
}

}  // namespace
}  // namespace tokos
