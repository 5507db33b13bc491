#include "console/renderer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "console/control_sequences.hpp"
#include "console/cp437.hpp"
#include "support/model_console.hpp"
#include "support/vterm_screen.hpp"

namespace tokos {
namespace {

using test::ModelConsole;
using test::VtermKind;
using test::VtermScreen;

// Fills a terminal with '#' in its default colours: whatever the program must not touch.
std::string Pattern(int rows, int columns) {
  std::string bytes;
  for (int row = 1; row <= rows; ++row) {
    bytes +=
        "\x1b[" + std::to_string(row) + ";1H" + std::string(static_cast<std::size_t>(columns), '#');
  }
  return bytes + "\x1b[H";
}

// Every cell of the box shows the model's glyph in light grey on black; every other cell is
// still the pattern.
void ExpectTerminalShows(const TextScreen& screen, const VtermScreen& terminal,
                         const std::string& when) {
  for (int row = 1; row <= terminal.Rows(); ++row) {
    for (int column = 1; column <= terminal.Columns(); ++column) {
      const auto shown = terminal.Cell(row, column);
      if (row > screen.Height() || column > screen.Width()) {
        ASSERT_EQ(shown.character, U'#') << when << " outside the box at " << row << "," << column;
        ASSERT_EQ(shown.background, -1) << when << " outside the box at " << row << "," << column;
        continue;
      }
      const Cell& cell = screen.At(row, column);
      if (cell.attribute == kAsFound) continue;
      const char32_t glyph = cell.character == 0 ? U' ' : kCp437[cell.character];
      ASSERT_EQ(shown.character, glyph) << when << " at " << row << "," << column;
      ASSERT_EQ(shown.background, 0) << when << " at " << row << "," << column;
      if (glyph != U' ') ASSERT_EQ(shown.foreground, 7) << when << " at " << row << "," << column;
    }
  }
}

std::string RandomText(std::mt19937& random) {
  std::uniform_int_distribution<int> length(0, 120);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> any_byte(0, 255);
  const std::string controls = "\a\t\n\v\f\r\x1c\x1d\x1e\x1f";
  std::string text;
  const int n = length(random);
  for (int i = 0; i < n; ++i) {
    const int k = kind(random);
    if (k == 0) {
      text += controls[static_cast<std::size_t>(any_byte(random)) % controls.size()];
    } else if (k == 1) {
      text += static_cast<char>(any_byte(random));
    } else {
      text += static_cast<char>('a' + any_byte(random) % 26);
    }
  }
  // Form feeds would clear too often to leave much on the screen.
  if (any_byte(random) % 4 != 0) std::erase(text, '\f');
  return text;
}

void RandomOperation(ModelConsole& model, std::mt19937& random) {
  std::uniform_int_distribution<int> which(0, 21);
  std::uniform_int_distribution<int> row(1, 25);
  std::uniform_int_distribution<int> column(1, model.screen.Width());
  std::uniform_int_distribution<int> tab(-10, 300);
  switch (which(random)) {
    case 0:
      model.console.Clear();
      break;
    case 1:
    case 2:
      model.console.PlaceCursor(static_cast<std::int16_t>(row(random)),
                                static_cast<std::int16_t>(column(random)), Position{1});
      break;
    case 3:
      model.console.TabTo(static_cast<std::int16_t>(tab(random)));
      break;
    case 4:
    case 5:
      model.console.NewLine();
      break;
    case 6:
    case 7:
    case 8:
      model.console.WriteText(RandomText(random));
      break;
    case 20:  // a line being read, or no longer
      model.console.ShowCursor();
      break;
    case 21:
      model.console.HideCursor();
      break;
    default:
      model.console.EmitText(RandomText(random));
      break;
  }
}

struct Geometry {
  int columns;
  int rows;
};

// The two kinds of terminal: one that erases in the current background, and one that erases in
// its own default colours (here those of a light theme), each with the renderer told so.
constexpr EraseColours kEraseKinds[] = {EraseColours::kCurrentBackground,
                                        EraseColours::kTerminalDefault};
VtermKind TerminalThat(EraseColours erase) {
  return {.erase_paints_background = erase == EraseColours::kCurrentBackground, .light = true};
}
std::string KindName(EraseColours erase) {
  return erase == EraseColours::kCurrentBackground ? "ErasesInBackground" : "ErasesInDefault";
}

// What the line between the renderer and the terminal does with a line feed: nothing (no
// output processing), or the usual translation to a carriage return and a line feed.
std::string OnTheLine(std::string_view bytes, LineFeed line_feed) {
  std::string sent;
  for (const char byte : bytes) {
    if (byte == '\n' && line_feed == LineFeed::kNewLine) sent += '\r';
    sent += byte;
  }
  return sent;
}

constexpr LineFeed kLineFeeds[] = {LineFeed::kDown, LineFeed::kNewLine, LineFeed::kNotUsed};
std::string LineFeedName(LineFeed line_feed) {
  return line_feed == LineFeed::kDown      ? "LineFeedDown"
         : line_feed == LineFeed::kNewLine ? "LineFeedNewLine"
                                           : "NoLineFeed";
}

class RendererAgainstTerminal
    : public ::testing::TestWithParam<std::tuple<Geometry, EraseColours, LineFeed>> {};

// The operations between two waits make one frame: a random number of them at a time.
TEST_P(RendererAgainstTerminal, RandomOperationsShowExactlyTheModel) {
  const auto [geometry, erase, line_feed] = GetParam();
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> wait_now(0, 2);
    ModelConsole model({geometry.columns, geometry.rows}, erase, line_feed);
    VtermScreen terminal(geometry.rows, geometry.columns, TerminalThat(erase));
    terminal.Feed(Pattern(geometry.rows, geometry.columns));
    model.console.Clear();
    for (int step = 0; step < 150; ++step) {
      RandomOperation(model, random);
      if (wait_now(random) != 0) continue;
      model.console.Present();
      terminal.Feed(OnTheLine(model.sink.bytes, line_feed));
      model.sink.bytes.clear();
      const std::string when = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      ExpectTerminalShows(model.screen, terminal, when);
      if (HasFatalFailure()) return;
      // Shown only while a line is read, and then where the screen has it, as far as it fits.
      ASSERT_EQ(terminal.CursorVisible(), !model.console.CursorHidden()) << when;
      if (terminal.CursorVisible()) {
        const CursorPosition cursor = model.screen.Cursor();
        ASSERT_EQ(terminal.CursorRow(), std::min(cursor.row, geometry.rows)) << when;
        ASSERT_EQ(terminal.CursorColumn(),
                  std::min(cursor.column, std::min(geometry.columns, model.screen.Width())))
            << when;
      }
    }
    model.console.ShowCursor();
    model.console.Present();
    terminal.Feed(OnTheLine(model.sink.bytes, line_feed));
    ExpectTerminalShows(model.screen, terminal, "seed " + std::to_string(seed) + " at the end");
    EXPECT_TRUE(terminal.CursorVisible());
    const CursorPosition cursor = model.screen.Cursor();
    EXPECT_EQ(terminal.CursorRow(), std::min(cursor.row, geometry.rows));
    EXPECT_EQ(terminal.CursorColumn(),
              std::min(cursor.column, std::min(geometry.columns, model.screen.Width())));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RendererAgainstTerminal,
    ::testing::Combine(::testing::Values(Geometry{80, 25}, Geometry{80, 26}, Geometry{100, 30},
                                         Geometry{80, 40}, Geometry{60, 20}, Geometry{40, 25},
                                         Geometry{50, 25}, Geometry{20, 10}),
                       ::testing::ValuesIn(kEraseKinds), ::testing::ValuesIn(kLineFeeds)),
    [](const auto& info) {
      const Geometry geometry = std::get<0>(info.param);
      return std::to_string(geometry.columns) + "x" + std::to_string(geometry.rows) + "_" +
             KindName(std::get<1>(info.param)) + "_" + LineFeedName(std::get<2>(info.param));
    });

// The terminal that erases in its default colours is what the tests above take it for: trusting
// its erase leaves the default colours in the box.
TEST(Renderer, TrustingTheEraseOfATerminalWithoutBackColorEraseShows) {
  ModelConsole model({80, 25}, EraseColours::kCurrentBackground);
  VtermScreen terminal(25, 80, TerminalThat(EraseColours::kTerminalDefault));
  model.console.Clear();
  model.console.Present();
  model.console.PlaceCursor(24, 1, Position{1});
  model.console.EmitText("x");
  model.console.Present();
  model.console.EmitText("\r");
  model.console.Present();
  terminal.Feed(model.sink.bytes);
  EXPECT_EQ(terminal.Cell(1, 1).background, -1);   // the clear
  EXPECT_EQ(terminal.Cell(24, 1).background, -1);  // the row the scroll brought in
  EXPECT_EQ(terminal.Cell(23, 1).background, 0);   // written
}

// The last frame ends with the pen put back, after every cell it writes: the cheapest move to
// the cursor can be writing a blank over again, which must still be light grey on black.
TEST(Renderer, TheLastFrameWritesNoCellAfterThePenIsPutBack) {
  for (const EraseColours erase : kEraseKinds) {
    for (const bool hand_over : {false, true}) {
      ModelConsole model({80, 25}, erase);
      VtermScreen terminal(25, 80, TerminalThat(erase));
      model.console.Clear();
      model.console.PlaceCursor(19, 1, Position{1});
      model.console.EmitText("Error 258 ");
      if (hand_over) {
        model.console.PrepareHandOver(/*foreign=*/true);
      } else {
        model.console.Finish();
      }
      terminal.Feed(model.sink.bytes);
      const std::string when = KindName(erase) + (hand_over ? " hand-over" : " end");
      ExpectTerminalShows(model.screen, terminal, when);
      // The end goes on to a row of its own, which the hand-over does not.
      EXPECT_EQ(terminal.CursorRow(), hand_over ? 19 : 20) << when;
      EXPECT_EQ(terminal.CursorColumn(), hand_over ? 11 : 1) << when;
      EXPECT_TRUE(model.sink.bytes.ends_with(hand_over ? "\x1b[m\x1b[?25h" : "\x1b[m\x1b[?25h\r\n"))
          << when;
    }
  }
}

// Where the terminal erases in its default colours the blanks are written; where it erases in
// the current background a clear is one erase and a scroll one line feed.
TEST(Renderer, ClearsAndScrollsByWhatTheTerminalErasesIn) {
  const auto bytes_for = [](EraseColours erase) {
    ModelConsole model({80, 25}, erase);
    model.console.Clear();
    model.console.Present();
    const std::size_t clear = model.sink.bytes.size();
    model.console.PlaceCursor(24, 1, Position{1});
    model.console.EmitText("the window scrolls");
    model.console.Present();
    model.sink.bytes.clear();
    model.console.NewLine();
    model.console.Present();
    model.console.NewLine();
    model.console.Present();
    return std::pair{clear, model.sink.bytes.size()};
  };
  const auto [clear_bce, scrolls_bce] = bytes_for(EraseColours::kCurrentBackground);
  EXPECT_LE(clear_bce, 30u);
  EXPECT_LE(scrolls_bce, 20u);
  const auto [clear_written, scrolls_written] = bytes_for(EraseColours::kTerminalDefault);
  EXPECT_GE(clear_written, 2000u);
  EXPECT_GE(scrolls_written, 160u);
}

TEST(Renderer, LeavesCellsItNeverWroteAsFound) {
  ModelConsole model;
  VtermScreen terminal(25, 80);
  terminal.Feed(Pattern(25, 80));
  model.console.PlaceCursor(3, 5, Position{1});
  model.console.EmitText("hello");
  model.console.Present();
  terminal.Feed(model.sink.bytes);
  EXPECT_EQ(terminal.Row(3), std::string(4, '#') + "hello" + std::string(71, '#'));
  EXPECT_EQ(terminal.Row(4), std::string(80, '#'));
}

TEST(Renderer, OneScrollOfTheWindowIsSmall) {
  const auto [first, next] = test::BytesForOneScroll();
  EXPECT_LE(first, 16u);
  EXPECT_LE(next, 4u);
}

// A row blanked with everything below it blank is erased to the end of the screen only where
// the screen ends with the box: on a taller terminal that erase would take the rows below too.
TEST(Renderer, RowsBelowTheBoxAreNeverErased) {
  ModelConsole model({80, 30});
  VtermScreen terminal(30, 80);
  terminal.Feed(Pattern(30, 80));
  model.console.Clear();
  model.console.PlaceCursor(24, 1, Position{1});
  model.console.EmitText("a row of text to blank again");
  model.console.Present();
  model.console.PlaceCursor(24, 1, Position{1});
  model.console.EmitText(std::string(28, ' '));
  model.console.Present();
  terminal.Feed(model.sink.bytes);
  for (int row = 26; row <= 30; ++row) EXPECT_EQ(terminal.Row(row), std::string(80, '#')) << row;
  EXPECT_EQ(terminal.Row(24), std::string(80, ' '));
}

TEST(Renderer, RowsBelowTheBoxNeverScroll) {
  ModelConsole model({80, 30});
  VtermScreen terminal(30, 80);
  terminal.Feed(Pattern(30, 80));
  model.console.Clear();
  model.console.PlaceCursor(25, 1, Position{1});
  model.console.EmitText("bottom row");
  for (int i = 0; i < 30; ++i) {
    model.console.EmitText("line\r");
    model.console.Present();
  }
  terminal.Feed(model.sink.bytes);
  for (int row = 26; row <= 30; ++row) EXPECT_EQ(terminal.Row(row), std::string(80, '#'));
  EXPECT_EQ(terminal.Row(25).substr(0, 10), "bottom row");
  EXPECT_EQ(terminal.Row(23).substr(0, 4), "line");
}

// A program not built on the runtime knows nothing of what this one set: before it, as at the
// end, all of it is put back. A program of the set takes the screen over with the cursor hidden.
TEST(Renderer, FinishAndAForeignHandOverPutBackTheRegionAndColoursAndShowTheCursor) {
  enum class Last { kFinish, kForeignHandOver, kHandOver };
  for (const Last last : {Last::kFinish, Last::kForeignHandOver, Last::kHandOver}) {
    ModelConsole model;
    VtermScreen terminal(25, 80);
    model.console.Clear();
    model.console.PlaceCursor(24, 1, Position{1});
    model.console.EmitText("scrolled by the terminal");
    model.console.Present();
    model.console.NewLine();
    model.console.Present();
    ASSERT_TRUE(model.renderer.ScrollRegionSet());
    model.console.PlaceCursor(12, 7, Position{1});
    if (last == Last::kFinish) {
      model.console.Finish();
    } else {
      model.console.PrepareHandOver(/*foreign=*/last == Last::kForeignHandOver);
    }
    terminal.Feed(model.sink.bytes);
    const bool ends = last != Last::kHandOver;
    const std::string what = last == Last::kFinish            ? "finish"
                             : last == Last::kForeignHandOver ? "foreign hand-over"
                                                              : "hand-over";
    const bool finishes = last == Last::kFinish;  // and goes on to a row of its own
    EXPECT_EQ(terminal.CursorVisible(), ends) << what;
    EXPECT_EQ(terminal.CursorRow(), finishes ? 13 : 12) << what;
    EXPECT_EQ(terminal.CursorColumn(), finishes ? 1 : 7) << what;
    EXPECT_NE(model.sink.bytes.find("\x1b[r"), std::string::npos) << what;
    EXPECT_EQ(model.sink.bytes.find("\x1b[m\x1b[?25h") != std::string::npos, ends) << what;
    EXPECT_FALSE(model.renderer.ScrollRegionSet()) << what;
  }
}

// The end leaves the cursor at column 1 of a row of its own, for the shell's next output: after
// everything else, in the pen the shell had (a row a scroll brings in is the shell's), and as the
// terminal's output modes carry it; on an empty row at column 1 it is there already.
TEST(Renderer, TheEndLeavesTheCursorOnARowOfItsOwn) {
  using Draw = std::function<void(Console&)>;
  const auto text_then_place = [](std::string text, std::int16_t row) -> Draw {
    return [text, row](Console& console) {
      console.Clear();
      if (row == 25) (void)console.PlaceCursor(row, 1, Position{1});
      console.EmitText(text);
      if (row != 25) (void)console.PlaceCursor(row, 1, Position{1});
    };
  };
  struct Case {
    const char* name;
    int rows;  // of the terminal
    Draw draw;
    CursorPosition cursor;  // where the terminal's cursor is left
    bool moves;             // whether the end adds bytes of its own
  };
  const Case cases[] = {
      {"after text",
       25,
       [](Console& c) {
         c.Clear();
         c.EmitText("Error 53 ");
       },
       {2, 1},
       true},
      {"at column 1 of an empty row", 25, text_then_place("x", 3), {3, 1}, false},
      {"at column 1 of a row with text", 25, text_then_place("text", 1), {2, 1}, true},
      // Not cleared: the terminal still shows there what it showed before.
      {"at column 1 of a row as found",
       25,
       [](Console& c) {
         c.EmitText("x");
         (void)c.PlaceCursor(5, 1, Position{1});
       },
       {6, 1},
       true},
      {"on the terminal's last row", 25, text_then_place("bottom", 25), {25, 1}, true},
      {"below a terminal too short for the box",
       20,
       [](Console& c) {
         c.Clear();
         (void)c.PlaceCursor(22, 1, Position{1});
         c.EmitText("x");
       },
       {20, 1},
       true},
  };
  // The run's own end, and one by a signal or a fault: the terminal put back from where the last
  // frame left it, by the handler's bytes, and then the bytes noted after that frame.
  enum class End { kFinish, kSignal };
  for (const Case& c : cases) {
    for (const LineFeed line_feed : kLineFeeds) {
      for (const End end : {End::kFinish, End::kSignal}) {
        const std::string what = std::string(c.name) + ", " + LineFeedName(line_feed) +
                                 (end == End::kFinish ? ", the end" : ", a signal");
        ModelConsole model({80, c.rows}, EraseColours::kCurrentBackground, line_feed);
        VtermScreen terminal(c.rows, 80);
        terminal.Feed(Pattern(c.rows, 80));
        c.draw(model.console);
        model.console.Present();
        terminal.Feed(OnTheLine(model.sink.bytes, line_feed));
        model.sink.bytes.clear();
        const std::string last_row = terminal.Row(c.rows);
        std::string added;
        if (end == End::kFinish) {
          model.console.Finish();
          const std::string last = model.sink.bytes;
          terminal.Feed(OnTheLine(last, line_feed));
          const std::string_view put_back = "\x1b[m\x1b[?25h";
          const std::size_t after = last.rfind(put_back);
          ASSERT_NE(after, std::string::npos) << what;
          added = last.substr(after + put_back.size());
          EXPECT_EQ(added.empty(), !c.moves) << what;
          EXPECT_LE(added.size(), 2U) << what;
          // Ended, the cursor is on its row: a signal now would move it no further.
          EXPECT_EQ(model.renderer.EndRowAfterThisFrame(model.screen), "") << what;
        } else {
          const std::string row = model.renderer.EndRowAfterThisFrame(model.screen);
          terminal.Feed(std::string(sequence::kRestoreFromHandler) + OnTheLine(row, line_feed));
        }
        EXPECT_EQ(terminal.CursorRow(), c.cursor.row) << what;
        EXPECT_EQ(terminal.CursorColumn(), c.cursor.column) << what;
        EXPECT_TRUE(terminal.CursorVisible()) << what;
        if (c.cursor.row == c.rows && c.moves) {
          // The terminal scrolled: its last row went up one, and the row brought in is blank in
          // the terminal's default colours.
          EXPECT_EQ(terminal.Row(c.rows - 1), last_row) << what;
          EXPECT_EQ(terminal.Row(c.rows), std::string(80, ' ')) << what;
          EXPECT_EQ(terminal.Cell(c.rows, 1).background, -1) << what;
        }
      }
    }
  }
  // Nothing drawn, nothing to go on from: the terminal is as it was found.
  ModelConsole untouched;
  EXPECT_EQ(untouched.renderer.EndRowAfterThisFrame(untouched.screen), "");
  untouched.console.Finish();
  EXPECT_EQ(untouched.sink.bytes, "");
}

// The end may come before the repaint a resize (or a continue) owes, and a next program of the
// set may end before it draws: what the terminal may still show is put back all the same.
TEST(Renderer, TheEndPutsBackWhatTheTerminalMayStillShow) {
  ModelConsole drawn;
  drawn.console.Clear();
  drawn.console.PlaceCursor(24, 1, Position{1});
  drawn.console.EmitText("scrolled by the terminal");
  drawn.console.Present();
  drawn.console.NewLine();
  drawn.console.Present();
  ASSERT_TRUE(drawn.renderer.ScrollRegionSet());
  drawn.renderer.Resize({80, 25});
  std::string after_resize;
  drawn.renderer.Finish(drawn.screen, after_resize);

  ModelConsole adopted;
  adopted.renderer.AdoptShown(adopted.screen);
  std::string after_adopting;
  adopted.renderer.Finish(adopted.screen, after_adopting);

  for (const std::string& frame : {after_resize, after_adopting}) {
    VtermScreen terminal(25, 80);
    terminal.Feed("\x1b[1;24r\x1b[0;37;40m\x1b[?25l" + frame + "X");
    EXPECT_EQ(terminal.Cell(terminal.CursorRow(), terminal.CursorColumn() - 1).background, -1);
    EXPECT_TRUE(terminal.CursorVisible());
  }
  EXPECT_NE(after_resize.find("\x1b[r"), std::string::npos);
}

// As the program meets a resize: while it waits for a key, the wait says the terminal changed
// size (and lost what it showed); the console draws everything again before it waits on.
TEST(Renderer, ARepaintFollowsAResizeMetWhileWaiting) {
  using What = WaitOutcome::What;
  for (const EraseColours erase : kEraseKinds) {
    SCOPED_TRACE(KindName(erase));
    ModelConsole model({80, 25}, erase);
    VtermScreen terminal(25, 80, TerminalThat(erase));
    model.console.Clear();
    model.console.PlaceCursor(10, 1, Position{1});
    model.console.WriteText("still here after the resize");
    model.keyboard.outcomes = {
        {What::kResize, {}, {60, 20}}, {What::kResize, {}, {80, 25}}, {What::kKey, Key{'k', 0}}};
    const std::pair<int, int> sizes[] = {{20, 60}, {25, 80}};
    std::vector<std::size_t> writes;
    model.keyboard.on_wait = [&] {
      terminal.Feed(model.sink.bytes);
      writes.push_back(model.sink.bytes.size());
      model.sink.bytes.clear();
      const int wait = model.keyboard.waits;
      if (wait >= 2) ExpectTerminalShows(model.screen, terminal, "wait " + std::to_string(wait));
      if (wait <= 2) {
        const auto [rows, columns] = sizes[wait - 1];
        terminal.Resize(rows, columns);
        terminal.Feed("\x1b[H\x1b[2J");  // the terminal lost its contents
      }
    };
    EXPECT_EQ(model.console.WaitForKey(), (Key{'k', 0}));
    EXPECT_EQ(model.keyboard.waits, 3);
    for (const std::size_t bytes : writes) EXPECT_GT(bytes, 0u);
  }
}

// The edges of the box on a terminal that erases in the current background, where a clear and a
// long scroll are erases: row 25 never scrolls and a row below the box is never touched.
TEST(Renderer, ALongScrollAndAClearKeepToTheBox) {
  for (const int rows : {25, 26}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    ModelConsole model({80, rows});
    VtermScreen terminal(rows, 80);
    terminal.Feed(Pattern(rows, 80));
    model.console.Clear();
    model.console.PlaceCursor(25, 1, Position{1});
    model.console.EmitText("the row that never scrolls");
    model.console.PlaceCursor(1, 1, Position{1});
    for (int row = 1; row <= 24; ++row) model.console.EmitText("row " + std::to_string(row) + "\r");
    model.console.Present();
    // 24 scrolls and more in one frame: the window is one erase, row 25 stays.
    model.console.PlaceCursor(24, 1, Position{1});
    for (int line = 1; line <= 30; ++line) model.console.EmitText("\rline " + std::to_string(line));
    model.console.Present();
    terminal.Feed(model.sink.bytes);
    model.sink.bytes.clear();
    ExpectTerminalShows(model.screen, terminal, "after the scrolls");
    EXPECT_EQ(terminal.Row(25).substr(0, 26), "the row that never scrolls");
    EXPECT_EQ(terminal.Row(24).substr(0, 7), "line 30");
    // A clear erases the box and nothing below it.
    model.console.Clear();
    model.console.Present();
    terminal.Feed(model.sink.bytes);
    ExpectTerminalShows(model.screen, terminal, "after the clear");
    if (rows == 26) EXPECT_EQ(terminal.Row(26), std::string(80, '#'));
  }
}

// A resize loses what is known of the terminal, its scroll region among the rest: the region is
// put back with the repaint, or the last frame leaves the shell a window of 24 rows.
TEST(Renderer, TheScrollRegionIsPutBackAfterAResize) {
  using What = WaitOutcome::What;
  ModelConsole model;
  VtermScreen terminal(25, 80);
  model.console.Clear();
  model.console.PlaceCursor(24, 1, Position{1});
  model.console.EmitText("the terminal scrolls this");
  model.console.Present();
  model.console.NewLine();
  model.console.Present();
  ASSERT_TRUE(model.renderer.ScrollRegionSet());
  // As after a stop and a continue: the same size, everything to draw again.
  model.keyboard.outcomes = {{What::kResize, {}, {80, 25}}, {What::kKey, Key{'k', 0}}};
  model.console.WaitForKey();
  model.console.Finish();
  terminal.Feed(model.sink.bytes);
  // A line feed on row 24 moves to row 25 on a whole-screen region; in a region of rows 1 to 24
  // it would scroll them.
  terminal.Feed("\x1b[1;1HTOP\x1b[24;1H\n");
  EXPECT_EQ(terminal.Row(1).substr(0, 3), "TOP");
  EXPECT_EQ(terminal.CursorRow(), 25);
}

// What a clear erased is known to be blank, row 25 with the rest: the same text written there
// again is drawn again.
TEST(Renderer, TheSameTextWrittenAgainAfterAClearShows) {
  ModelConsole model;
  VtermScreen terminal(25, 80);
  model.console.Clear();
  model.console.PlaceCursor(25, 1, Position{1});
  model.console.EmitText("the bottom row");
  model.console.PlaceCursor(10, 1, Position{1});
  model.console.EmitText("a row of the window");
  model.console.Present();
  model.console.Clear();
  model.console.PlaceCursor(25, 1, Position{1});
  model.console.EmitText("the bottom row");
  model.console.Present();
  terminal.Feed(model.sink.bytes);
  ExpectTerminalShows(model.screen, terminal, "after the clear");
  EXPECT_EQ(terminal.Row(25).substr(0, 14), "the bottom row");
}

// What an erase of a row's end blanked is known to be blank, up to the last row it reached:
// the same text written there again is drawn again. A row with text below it is erased to its
// end; a row with nothing below, to the end of the screen.
TEST(Renderer, TheSameTextWrittenAgainWhereItWasBlankedShows) {
  struct Case {
    const char* what;
    std::vector<int> blanked;  // the rows written, then blanked in one frame, then written again
    int kept;                  // a row written that stays, or 0
  };
  const Case cases[] = {
      {"a row above a written one", {10}, 12},
      {"the bottom row", {25}, 0},
      {"a row and the bottom row, erased together", {10, 25}, 0},
  };
  const std::string text = "written, blanked, written again";
  for (const Case& c : cases) {
    ModelConsole model;
    VtermScreen terminal(25, 80);
    model.console.Clear();
    const auto write_at = [&](int row, const std::string& what) {
      model.console.PlaceCursor(static_cast<std::int16_t>(row), 1, Position{1});
      model.console.EmitText(what);
    };
    if (c.kept != 0) write_at(c.kept, "this row stays");
    for (const int row : c.blanked) write_at(row, text);
    model.console.Present();
    for (const int row : c.blanked) write_at(row, std::string(text.size(), ' '));
    model.console.Present();
    for (const int row : c.blanked) write_at(row, text);
    model.console.Present();
    terminal.Feed(model.sink.bytes);
    ExpectTerminalShows(model.screen, terminal, c.what);
    for (const int row : c.blanked)
      EXPECT_EQ(terminal.Row(row).substr(0, text.size()), text) << c.what;
  }
}

// A line read below the rows of a short terminal has its cursor on the terminal's last row:
// the moves after it start from there, not from where the screen has it (a row further down,
// from which one row up would be the row above the last).
TEST(Renderer, MovesGoOnFromTheCursorAsTheTerminalPlacedIt) {
  ModelConsole model({20, 10});
  VtermScreen terminal(10, 20);
  model.console.Clear();
  model.console.PlaceCursor(11, 15, Position{1});
  model.console.ShowCursor();
  model.console.Present();
  model.console.HideCursor();
  model.console.PlaceCursor(10, 15, Position{1});
  model.console.EmitText("x");
  model.console.Present();
  terminal.Feed(model.sink.bytes);
  ExpectTerminalShows(model.screen, terminal, "after the line");
  EXPECT_EQ(terminal.Row(10).substr(14, 1), "x");
}

TEST(Renderer, NothingChangedSendsNothing) {
  ModelConsole model;
  model.console.Clear();
  model.console.Present();
  model.sink.bytes.clear();
  model.console.Clear();
  model.console.TabTo(1);
  model.console.EmitText("");
  model.console.Present();
  EXPECT_EQ(model.sink.bytes, "");
}

}  // namespace
}  // namespace tokos
