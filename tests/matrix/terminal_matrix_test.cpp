// The same runs of the real program in every terminal of the table below, each with a dark and
// a light theme, checked cell by cell against the screen model: the character, the colours of
// every cell of the box (blanks included) and the cursor. A terminal that is not installed is
// skipped, and the skip says what is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/cp437.hpp"
#include "intro/explanation_page.hpp"
#include "intro/positions.hpp"
#include "intro/title_screen.hpp"
#include "lifecycle/error_report.hpp"
#include "platform/linux/file_errors.hpp"
#include "support/matrix_terminals.hpp"
#include "support/model_console.hpp"
#include "support/pty_run.hpp"
#include "tt_l/dialogue.hpp"
#include "tt_l/runtime_screen.hpp"

namespace tokos {
namespace {

using test::Colour;
using test::Launch;
using test::MatrixTerminal;
using test::ShownScreen;
using test::TypedKey;

// Adding a terminal is adding a row.
struct TerminalRow {
  const char* name;
  std::string (*missing)();
  std::unique_ptr<MatrixTerminal> (*start)(const Launch&);
};
const TerminalRow kTerminals[] = {
    {"libvterm", test::LibvtermMissing, test::StartLibvterm},
    {"xtermjs", test::XtermJsMissing, test::StartXtermJs},
    {"tmux", test::TmuxMissing, test::StartTmux},
    {"screen", test::ScreenMissing, test::StartScreen},
    {"xterm", test::XtermMissing, test::StartXterm},
};

TypedKey Text(std::string text) { return {std::move(text), ""}; }
const TypedKey kEnter{"\r", "Return"};
const TypedKey kBackspace{"\x7f", "BackSpace"};
const TypedKey kEsc{"\x1b", "Escape"};
const TypedKey kCtrlJ{"\n", "ctrl+j"};
const TypedKey kCtrlL{"\f", "ctrl+l"};

struct Size {
  int rows;
  int columns;
};

// What is done, and then the screen it must leave once the program waits again or has ended.
// An Esc ends its step: a key right behind it would make one sequence of the two.
struct Step {
  const char* name;
  std::vector<TypedKey> keys;
  std::optional<Size> resize;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  int columns = 80;
  bool next_program = false;  // with tt_l in the folder, which then goes on on the screen
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"TitleScreen", {{"at the prompt", {}, {}}, {"the end", {kEnter}, {}}}},
      {"TypedLine",
       {{"at the prompt", {}, {}},
        // 27 characters fill row 21 from column 54; the rest wraps onto row 22.
        {"wrapped", {Text(std::string(27, 'w')), Text("the second row")}, {}},
        // Line feeds echo as new rows: from row 22 the window scrolls twice at row 24.
        {"scrolled", {kCtrlJ, kCtrlJ, kCtrlJ, kCtrlJ, Text("after the scroll")}, {}},
        {"backspaced", {kBackspace, kBackspace, kBackspace}, {}},
        {"erased", {kEsc}, {}},
        {"the end", {Text("x"), kEnter}, {}}}},
      {"CtrlL",
       {{"at the prompt", {}, {}},
        {"cleared", {Text("abc"), kCtrlL, Text("typed after the clear")}, {}},
        {"the end", {kEnter}, {}}}},
      {"PageWithErrorReport", {{"at the prompt", {}, {}}, {"the report", {kEnter}, {}}}},
      {"HandOver",
       {{"at the prompt", {}, {}},
        {"tt_l asks", {kEnter}, {}},
        {"a wrong answer", {Text("a capital"), kEnter}, {}},
        // The answer scrolls the page up and fills the window.
        {"answered",
         {Text("1000"), kEnter, Text("5"), kEnter, Text("30"), kEnter, Text("12"), kEnter},
         {}},
        {"tt_l ended", {Text("N"), kEnter}, {}}},
       80,
       true},
      {"FortyColumns", {{"at the prompt", {}, {}}, {"the report", {kEnter}, {}}}, 40},
      {"Resize",
       {{"at the prompt", {}, {}},
        {"typed", {Text("abc")}, {}},
        {"larger", {}, Size{30, 100}},
        {"smaller", {}, Size{20, 60}},
        {"as before", {}, Size{25, 80}},
        {"the end", {kEnter}, {}}}},
  };
  return scenarios;
}

const Scenario& Nth(std::size_t index) { return Scenarios()[index]; }

// The screen the model makes for a step, and the terminal's size then.
struct Checkpoint {
  std::string name;
  TextScreen screen;
  CursorPosition cursor;
  Size size;
};

// The keys of the scenario, one step after the other; each wait for a key that finds a step
// done notes the screen it left.
class ScriptedKeys final : public KeySource {
 public:
  ScriptedKeys(const Scenario& scenario, const TextScreen& screen, std::vector<Checkpoint>& notes)
      : scenario_(scenario), screen_(screen), notes_(notes), size_{25, scenario.columns} {
    Begin();
  }
  Key WaitForKey() override {
    while (key_ == codes_.size()) {
      Note();
      if (++step_ == scenario_.steps.size()) throw std::logic_error("the scenario ran out of keys");
      Begin();
    }
    return Key{codes_[key_++], 0};
  }
  // After the end of the run: the last step's screen, and the cursor at column 1 of a row of
  // its own for the shell, the row below unless it is on an empty one at column 1 already.
  void End() {
    Note();
    if (step_ + 1 != scenario_.steps.size()) throw std::logic_error("steps left after the end");
    CursorPosition& cursor = notes_.back().cursor;
    const std::string row = screen_.RowText(cursor.row);
    if (cursor.column != 1 || row.find_first_not_of(std::string(" \0", 2)) != std::string::npos) {
      if (cursor.row >= size_.rows) throw std::logic_error("the end would scroll the terminal");
      cursor = {cursor.row + 1, 1};
    }
  }

 private:
  void Begin() {
    const Step& step = scenario_.steps[step_];
    if (step.resize) size_ = *step.resize;
    codes_.clear();
    key_ = 0;
    for (const TypedKey& key : step.keys) {
      for (const char byte : key.bytes) codes_.push_back(byte == '\x7f' ? 8 : byte);
    }
  }
  void Note() { notes_.push_back({scenario_.steps[step_].name, screen_, screen_.Cursor(), size_}); }
  const Scenario& scenario_;
  const TextScreen& screen_;
  std::vector<Checkpoint>& notes_;
  Size size_;
  std::size_t step_ = 0;
  std::vector<std::uint8_t> codes_;
  std::size_t key_ = 0;
};

// What the example next program shows: its own questions and answers, below the page.
void NextProgram(Console& console, KeySource& keys) {
  tt_l::RuntimeScreen screen(console, keys);
  tt_l::Calculate(screen);
}

std::vector<Checkpoint> Expected(const Scenario& scenario) {
  std::vector<Checkpoint> notes;
  test::ModelConsole model({scenario.columns, 25});
  ScriptedKeys keys(scenario, model.screen, notes);
  intro::TitleScreen(model.console);
  intro::ContinuePrompt(model.console, keys);
  intro::WritePage(model.console);
  if (scenario.next_program) {
    NextProgram(model.console, keys);
  } else {
    WriteErrorReport(model.console, kNoSuchFile, intro::at::kHandOver);
  }
  model.console.Finish();
  keys.End();
  return notes;
}

bool IsBlack(const Colour& colour) {
  return (colour.kind == Colour::Kind::kIndexed && colour.index == 0) ||
         (colour.kind == Colour::Kind::kRgb && colour.red == 0 && colour.green == 0 &&
          colour.blue == 0);
}

// Palette entry 7, which terminals make anything from VGA's #aaaaaa to #e5e5e5.
bool IsLightGrey(const Colour& colour) {
  return (colour.kind == Colour::Kind::kIndexed && colour.index == 7) ||
         (colour.kind == Colour::Kind::kRgb && colour.red == colour.green &&
          colour.green == colour.blue && colour.red >= 0xaa && colour.red <= 0xe5);
}

std::string Describe(const Colour& colour) {
  switch (colour.kind) {
    case Colour::Kind::kDefault:
      return "the default colour";
    case Colour::Kind::kIndexed:
      return "palette " + std::to_string(colour.index);
    case Colour::Kind::kRgb:
      return "rgb(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
             std::to_string(colour.blue) + ")";
  }
  return "";
}

std::string ShownRow(const ShownScreen& shown, int row) {
  std::string text;
  for (int column = 1; column <= shown.columns; ++column) {
    text += test::Utf8(shown.At(row, column).character);
  }
  return text;
}

// The first way in which the terminal differs from the model; empty when it shows it exactly.
std::string Difference(const Checkpoint& expected, const ShownScreen& shown) {
  if (shown.rows != expected.size.rows || shown.columns != expected.size.columns) {
    return "the terminal is " + std::to_string(shown.columns) + "x" + std::to_string(shown.rows);
  }
  const int rows = std::min(expected.screen.Height(), shown.rows);
  const int columns = std::min(expected.screen.Width(), shown.columns);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = expected.screen.At(row, column);
      if (cell.attribute == kAsFound) continue;
      const char32_t glyph = cell.character == 0 ? U' ' : kCp437[cell.character];
      const test::ShownCell& seen = shown.At(row, column);
      const std::string where = "row " + std::to_string(row) + ", column " +
                                std::to_string(column) + " (the row shows \"" +
                                ShownRow(shown, row) + "\"): ";
      if (seen.character != glyph) {
        return where + "shows " + test::Utf8(seen.character) + " for " + test::Utf8(glyph);
      }
      if (!IsBlack(seen.background)) return where + "background " + Describe(seen.background);
      if (glyph != U' ' && !IsLightGrey(seen.foreground)) {
        return where + "foreground " + Describe(seen.foreground);
      }
    }
  }
  const int cursor_row = std::min(expected.cursor.row, rows);
  const int cursor_column = std::min(expected.cursor.column, columns);
  if (shown.cursor_visible && !*shown.cursor_visible) return "the cursor is hidden";
  if (shown.cursor_row != cursor_row || shown.cursor_column != cursor_column) {
    return "the cursor is at row " + std::to_string(shown.cursor_row) + ", column " +
           std::to_string(shown.cursor_column) + ", not " + std::to_string(cursor_row) + ", " +
           std::to_string(cursor_column);
  }
  return "";
}

// A folder with the example next program packed as tt_l.CHN.
const std::string& FolderWithNextProgram() {
  static const test::TemporaryFolder folder("matrix-next");
  static const bool packed = [] {
    const std::string command = test::ProgramPath("tokos-mkchn") + " --plain " +
                                test::ProgramPath("tt_l") + " -o " + folder.Path() + "/tt_l.CHN";
    return std::system(command.c_str()) == 0;
  }();
  if (!packed) throw std::runtime_error("tt_l could not be packed");
  return folder.Path();
}

struct Theme {
  const char* name;
  bool light;
};
constexpr Theme kThemes[] = {{"dark", false}, {"light", true}};

// A terminal, a theme and a scenario, by their places in the tables.
using MatrixEntry = std::tuple<std::size_t, std::size_t, std::size_t>;

class TerminalMatrix : public ::testing::TestWithParam<MatrixEntry> {};

TEST_P(TerminalMatrix, ShowsExactlyTheModel) {
  const auto [terminal_index, theme_index, scenario_index] = GetParam();
  const TerminalRow& row = kTerminals[terminal_index];
  const Theme& theme = kThemes[theme_index];
  const Scenario& scenario = Nth(scenario_index);
  if (const std::string missing = row.missing(); !missing.empty()) {
    GTEST_SKIP() << row.name << " skipped, " << missing;
  }
  const std::vector<Checkpoint> expected = Expected(scenario);
  Launch launch;
  launch.program = test::ProgramPath("tokos-intro");
  launch.directory = scenario.next_program ? FolderWithNextProgram() : test::EmptyFolder();
  launch.columns = scenario.columns;
  launch.light = theme.light;
  const std::unique_ptr<MatrixTerminal> terminal = row.start(launch);
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    for (const TypedKey& key : step.keys) terminal->Type(key);
    if (step.resize) terminal->Resize(step.resize->rows, step.resize->columns);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string difference;
    for (;;) {
      difference = Difference(expected[i], terminal->Read());
      if (difference.empty() || std::chrono::steady_clock::now() > until) break;
      terminal->Wait(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(difference, "") << row.name << ", " << theme.name
                              << " theme, TERM=" << terminal->Term() << ": " << step.name;
  }
}

std::vector<MatrixEntry> AllEntries() {
  std::vector<MatrixEntry> cells;
  for (std::size_t t = 0; t < std::size(kTerminals); ++t) {
    for (std::size_t m = 0; m < std::size(kThemes); ++m) {
      for (std::size_t s = 0; s < Scenarios().size(); ++s) cells.emplace_back(t, m, s);
    }
  }
  return cells;
}

std::string CellName(const ::testing::TestParamInfo<MatrixEntry>& info) {
  const auto [t, m, s] = info.param;
  return std::string(kTerminals[t].name) + "_" + kThemes[m].name + "_" + Nth(s).name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalMatrix, ::testing::ValuesIn(AllEntries()), CellName);

}  // namespace
}  // namespace tokos
