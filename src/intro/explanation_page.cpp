#include "intro/explanation_page.hpp"

#include <array>
#include <cstdint>

#include "console/line_input.hpp"
#include "intro/positions.hpp"
#include "intro/screen_texts.hpp"

namespace tokos::intro {

namespace {

// The operands of the continue prompt as stored: the prompt's reference, NoQuestionMark with
// one item, and that item's kind byte.
constexpr std::array<std::uint8_t, 4> kContinueInput = {
    ScreenTexts::ContinuePromptReference & 0xFF, ScreenTexts::ContinuePromptReference >> 8,
    InputOperands::kNoQuestionMark | 0, 0x00};

}  // namespace

void ContinuePrompt(Console& console, KeySource& keys) {
  InputLine line;
  LineInput(console, keys, InputOperands::From(kContinueInput), ScreenTexts::Table, line);
  // The answer is kept, as the prompt's one item, and never read.
  [[maybe_unused]] const Text answer = NextStringItem(console, line, at::kTakeAnswer);
}

}  // namespace tokos::intro
