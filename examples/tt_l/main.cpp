// tt_l, as an example of the next program of the set: it takes over the screen the introduction
// left, goes on writing below it, reads a line and ends, leaving the terminal as it was before
// the introduction began.
#include <array>
#include <cstdint>
#include <string_view>

#include "console/line_input.hpp"
#include "lifecycle/run.hpp"

namespace {

constexpr std::string_view kLines[] = {
    "tt_l: the next program of the set now runs here, in place of the introduction.",
    "The programs for interest calculations would follow from this point.",
};
constexpr std::string_view kPrompt = "Press Enter to end ";
constexpr std::array<std::string_view, 1> kTexts = {kPrompt};
constexpr std::array<std::uint8_t, 4> kEndInput = {0, 0, tokos::InputOperands::kNoQuestionMark, 0};

}  // namespace

int main() {
  tokos::Run& run = tokos::Run::Start("tt_l");
  tokos::Console& console = run.GetConsole();
  if (!run.HandedOver()) console.Clear();  // started by itself, on a screen of its own
  for (const std::string_view line : kLines) {
    console.WriteText(line);
    console.NewLine();
  }
  console.NewLine();
  tokos::InputLine line;
  tokos::LineInput(console, run.Keys(), tokos::InputOperands::From(kEndInput), kTexts, line);
  run.ProgramEnd();
}
