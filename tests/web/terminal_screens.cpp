// The scenarios of the browser test, run in the terminal build on a pseudo-terminal read by
// libvterm: writes, as JSON on standard output, each scenario with its keys (as the terminal gets
// them and as a browser presses them), what each step waits for, and the screen it left: every
// cell's character, foreground and background, and the cursor. tests/web/browser_test.mjs plays
// the same keys in the page and compares its screens with these.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/pty_run.hpp"

namespace tokos::test {
namespace {

// A key as the terminal gets it, and as the browser's keyboard presses it (empty: typed as text,
// the bytes being its UTF-8).
struct Key {
  std::string bytes;
  std::string press;
};
Key Text(std::string text) { return {std::move(text), ""}; }
const Key kEnter{"\r", "Enter"};
const Key kBackspace{"\x7f", "Backspace"};
const Key kLeft{"\x1b[D", "ArrowLeft"};
const Key kEsc{"\x1b", "Escape"};
const Key kBell{"\x07", "Control+KeyG"};
const Key kBreak{"\x1c", "Control+Backslash"};

// What a step waits for: a row that reads exactly so (its blanks at the end left out), the end,
// or (row 0) the next program waiting for a line, the cursor shown.
struct Until {
  int row = 0;
  std::string text;
  bool ended = false;
};
Until Row(int row, std::string text) { return {row, std::move(text), false}; }
const Until kEnded{0, "", true};
const Until kWaitsForALine{0, "", false};

struct Step {
  std::string name;
  std::vector<Key> keys;
  Until until;
};

// What the folder holds as tt_l.CHN.
enum class Folder { kEmpty, kNextProgram, kText, kNeedsCoprocessor, kDirectory };

struct Scenario {
  std::string name;
  Folder folder = Folder::kEmpty;
  std::string setting_87;  // the environment's 87, the page's ?87=
  std::vector<Step> steps;
  bool tone = false;  // a tone is sounded
};

const std::string kPrompt = std::string(24, ' ') + "PatHste <ENTER> gia synExish";
std::string Report(int number) { return "Error " + std::to_string(number) + "  at pgm-ctr: 5"; }

const Step kAtThePrompt{"at the prompt", {}, Row(21, kPrompt)};

std::vector<Scenario> Scenarios() {
  return {
      {"TitleScreen", Folder::kEmpty, "", {kAtThePrompt}},
      {"TypedLine",
       Folder::kEmpty,
       "",
       {kAtThePrompt,
        // abcd, one removed by Backspace and one by Left, then xy.
        {"edited", {Text("abcd"), kBackspace, kLeft, Text("xy")}, Row(21, kPrompt + " abxy")},
        {"erased by Esc", {kEsc}, Row(21, kPrompt)},
        {"the report", {Text("z"), kEnter}, Row(19, Report(53))}}},
      {"Utf8Keys",
       Folder::kEmpty,
       "",
       // The euro sign has no code page 437 code: it is dropped.
       {kAtThePrompt, {"typed", {Text("é€Ä☺ñ")}, Row(21, kPrompt + " éÄ☺ñ")}}},
      {"HandOver",
       Folder::kNextProgram,
       "",
       {kAtThePrompt,
        {"tt_l asks", {Text("an answer"), kEnter}, kWaitsForALine},
        {"tt_l answers",
         {Text("1000"), kEnter, Text("5"), kEnter, Text("2"), kEnter, Text("1"), kEnter},
         kWaitsForALine},
        {"tt_l ended", {Text("N"), kEnter}, kEnded}}},
      {"TypedAhead",
       Folder::kNextProgram,
       "",
       {kAtThePrompt,
        {"keys typed across the hand-over", {Text("x"), kEnter, Text("1000")}, kWaitsForALine}}},
      {"Bell",
       Folder::kEmpty,
       "",
       {kAtThePrompt, {"rang", {kBell, Text("b")}, Row(21, kPrompt + " b")}},
       true},
      {"Break",
       Folder::kEmpty,
       "",
       {kAtThePrompt,
        {"typed", {Text("abc")}, Row(21, kPrompt + " abc")},
        {"broken", {kBreak}, kEnded}}},
      {"NoNextProgram",
       Folder::kEmpty,
       "",
       {kAtThePrompt, {"the report", {kEnter}, Row(19, Report(53))}}},
      {"NotAModule",
       Folder::kText,
       "",
       {kAtThePrompt, {"the report", {kEnter}, Row(19, Report(206))}}},
      {"NoCoprocessor",
       Folder::kNeedsCoprocessor,
       "N",
       {kAtThePrompt, {"the report", {kEnter}, Row(19, Report(204))}}},
      {"AFolder",
       Folder::kDirectory,
       "",
       {kAtThePrompt, {"the report", {kEnter}, Row(19, Report(75))}}},
  };
}

std::string RowText(VtermScreen& screen, int row) {
  std::string text = screen.Row(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ScreenJson(PtyRun& run) {
  VtermScreen& screen = run.Screen();
  std::string out = "{\"cells\": [";
  for (int row = 1; row <= screen.Rows(); ++row) {
    out += row > 1 ? ",\n  [" : "\n  [";
    for (int column = 1; column <= screen.Columns(); ++column) {
      const VtermScreen::CellView cell = screen.Cell(row, column);
      if (column > 1) out += ',';
      out += "[" + std::to_string(static_cast<unsigned>(cell.character)) + "," +
             std::to_string(cell.foreground) + "," + std::to_string(cell.background) + "]";
    }
    out += "]";
  }
  out += "], \"cursor\": [" + std::to_string(screen.CursorRow()) + "," +
         std::to_string(screen.CursorColumn()) + "," + (screen.CursorVisible() ? "true" : "false") +
         "]}";
  return out;
}

void Prepare(Folder folder, const std::string& path) {
  const std::string module = path + "/tt_l.CHN";
  const std::string mkchn = ProgramPath("tokos-mkchn");
  std::string command;
  switch (folder) {
    case Folder::kEmpty:
      return;
    case Folder::kNextProgram:
      command = mkchn + " --plain " + ProgramPath("tt_l") + " -o " + module;
      break;
    case Folder::kNeedsCoprocessor:
      command = mkchn + " --plain --needs-coprocessor " + ProgramPath("tt_l") + " -o " + module;
      break;
    case Folder::kText:
      std::ofstream(module) << "plain text, no module\n";
      return;
    case Folder::kDirectory:
      ::mkdir(module.c_str(), 0755);
      return;
  }
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "terminal_screens: cannot pack %s\n", module.c_str());
    std::exit(1);
  }
}

// Waits until the step's condition holds and the output has been quiet a moment, so that the
// frame is whole; false at the deadline.
bool Settle(PtyRun& run, const Until& until) {
  const std::size_t before = run.Output().size();
  const auto done = [&] {
    if (until.row > 0) return RowText(run.Screen(), until.row) == until.text;
    return run.Output().size() > before && run.Screen().CursorVisible();
  };
  const bool held = until.ended ? run.WaitExit(10s) >= 0 : run.WaitFor(done, 10s);
  if (!held) return false;
  if (!until.ended) {
    for (std::size_t before = 0; before != run.Output().size();) {
      before = run.Output().size();
      run.TakeOutput(100ms);
    }
  }
  return true;
}

int Main() {
  std::string out = "{\"scenarios\": [";
  bool first_scenario = true;
  for (const Scenario& scenario : Scenarios()) {
    const TemporaryFolder folder("web-screens");
    Prepare(scenario.folder, folder.Path());
    PtyOptions options;
    options.program = ProgramPath("tokos-intro");
    options.directory = folder.Path();
    if (!scenario.setting_87.empty()) options.environment.push_back("87=" + scenario.setting_87);
    PtyRun run(options);
    out += first_scenario ? "\n" : ",\n";
    first_scenario = false;
    static const char* const kFolders[] = {"empty", "next program", "text", "needs coprocessor",
                                           "directory"};
    out += "{\"name\": " + Json(scenario.name) +
           ", \"folder\": " + Json(kFolders[static_cast<int>(scenario.folder)]) +
           ", \"setting87\": " + Json(scenario.setting_87) +
           ", \"tone\": " + (scenario.tone ? "true" : "false") + ", \"steps\": [";
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      std::string keys;
      for (const Key& key : step.keys) {
        run.Write(key.bytes);
        keys += (keys.empty() ? "" : ", ") + std::string("{\"bytes\": ") + Json(key.bytes) +
                ", \"press\": " + Json(key.press) + "}";
      }
      if (!Settle(run, step.until)) {
        std::fprintf(
            stderr, "terminal_screens: %s, %s: the terminal never showed row %d as \"%s\"\n",
            scenario.name.c_str(), step.name.c_str(), step.until.row, step.until.text.c_str());
        for (int row = 1; row <= run.Screen().Rows(); ++row)
          std::fprintf(stderr, "%2d|%s|\n", row, run.Screen().Row(row).c_str());
        return 1;
      }
      out += std::string(i > 0 ? ",\n" : "\n") + "{\"name\": " + Json(step.name) + ", \"keys\": [" +
             keys + "], \"until\": {\"row\": " + std::to_string(step.until.row) +
             ", \"text\": " + Json(step.until.text) +
             ", \"ended\": " + (step.until.ended ? "true" : "false") +
             "}, \"screen\": " + ScreenJson(run) + "}";
    }
    out += "]}";
  }
  out += "\n]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace
}  // namespace tokos::test

int main() { return tokos::test::Main(); }
