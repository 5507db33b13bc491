#include "intro/explanation_page.hpp"

#include <array>
#include <cstdint>

#include "console/line_input.hpp"
#include "intro/positions.hpp"
#include "intro/screen_texts.hpp"
#include "lifecycle/program_chain.hpp"

namespace tokos::intro {

namespace {

// The continue prompt: no "? " after it, one item.
constexpr InputOperands kContinueInput =
    InputOperands::Prompt(ScreenTexts::ContinuePromptReference, {.no_question_mark = true});

// The lines after which the page leaves an empty row: 1, 6, 8, 10 and 12.
constexpr std::array<bool, 12> kEmptyRowAfter = {true,  false, false, false, false, true,
                                                 false, true,  false, true,  false, true};

}  // namespace

void ContinuePrompt(Console& console, KeySource& keys) {
  InputLine line;
  LineInput(console, keys, kContinueInput, ScreenTexts::Table, line);
  // The answer is kept, as the prompt's one item, and never read.
  [[maybe_unused]] const Text answer = NextStringItem(console, line, at::kTakeAnswer);
}

void WritePage(Console& console) {
  console.Clear();
  for (std::size_t i = 0; i < ScreenTexts::ExplanationLines.size(); ++i) {
    console.WriteText(ScreenTexts::ExplanationLines[i]);
    console.NewLine();
    if (kEmptyRowAfter[i]) console.NewLine();
  }
}

void HandOverToTheNextProgram(Run& run) {
  ProgramChain(run, ScreenTexts::NextProgramName, at::kHandOver);
}

}  // namespace tokos::intro
