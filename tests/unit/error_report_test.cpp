/*
 * Writes error reports to a model console and reads back the rows and the cursor they leave. Each
 * test clears a fresh model, since a report's row follows from where the cursor stood before it.
 * The last test looks at failures of the console's own calls, which reach the test as a thrown
 * test::Ended.
 */
#include "lifecycle/error_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "support/model_console.hpp"

namespace tokos {
namespace {

using test::ModelConsole;
using test::Trimmed;

TEST(ErrorReport, BelowTheRowOfTheCursorWithItsPosition) {
  ModelConsole model;
  model.console.Clear();
  model.console.PlaceCursor(10, 30, Position{1});
  WriteErrorReport(model.console, kBadArgument, Position{3});
  // The text fills columns 1 to 22 and one blank column 23, which leaves the cursor in column 24.
  EXPECT_EQ(model.screen.RowText(11).substr(0, 24), "Error 5  at pgm-ctr: 3  ");
  EXPECT_EQ(Trimmed(model.screen, 11), "Error 5  at pgm-ctr: 3");
  EXPECT_EQ(model.screen.Cursor(), (CursorPosition{11, 24}));  // after the final blank
}

TEST(ErrorReport, From256OnWithoutAPosition) {
  ModelConsole model;
  model.console.Clear();
  WriteErrorReport(model.console, 258, Position{5});
  EXPECT_EQ(model.screen.RowText(2).substr(0, 11), "Error 258  ");
  EXPECT_EQ(model.screen.Cursor(), (CursorPosition{2, 11}));
  // Both sides of the limit: 256 drops the position, 255 still has it. Each report goes one row
  // below the last, here 3, then 4.
  WriteErrorReport(model.console, 256, Position{5});
  EXPECT_EQ(Trimmed(model.screen, 3), "Error 256");
  WriteErrorReport(model.console, 255, Position{5});
  EXPECT_EQ(Trimmed(model.screen, 4), "Error 255  at pgm-ctr: 5");
}

TEST(ErrorReport, FromRow25ScrollsAndStandsOnRow24) {
  ModelConsole model;
  model.console.Clear();
  model.console.PlaceCursor(25, 1, Position{1});
  model.console.EmitText("kept");
  model.console.PlaceCursor(2, 1, Position{1});
  model.console.EmitText("moves up");
  model.console.PlaceCursor(25, 5, Position{1});
  // Rows 1 to 24 scroll while row 25 stays, so row 2's text ends on row 1 and row 24 is free for
  // the report.
  WriteErrorReport(model.console, kTextSpaceFull, Position{12});
  EXPECT_EQ(Trimmed(model.screen, 24), "Error 14  at pgm-ctr: 12");
  EXPECT_EQ(Trimmed(model.screen, 25), "kept");
  EXPECT_EQ(Trimmed(model.screen, 1), "moves up");
}

TEST(ErrorReport, ConsoleFailuresCarryTheirNumberAndPosition) {
  struct Case {
    const char* what;
    std::function<void(Console&)> fails;
    ErrorNumber number;
    std::uint16_t at;
  };
  const Case cases[] = {
      {"a row below the screen", [](Console& c) { c.PlaceCursor(26, 1, Position{7}); },
       kBadArgument, 7},
      {"a negative count", [](Console& c) { c.RepeatChar(-1, "x", Position{8}); }, kBadArgument, 8},
  };
  for (const Case& c : cases) {
    ModelConsole model;
    model.console.Clear();
    try {
      c.fails(model.console);
      // Reached only if the call returned instead of throwing.
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const test::Ended& ended) {
      EXPECT_EQ(ended.number, c.number) << c.what;
      EXPECT_EQ(ended.at.value, c.at) << c.what;
    }
  }
}

}  // namespace
}  // namespace tokos
