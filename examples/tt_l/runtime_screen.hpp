#pragma once

// The one place where tt_l's questions and answers meet the runtime: its console shows the rows,
// its line input reads the answers.
#include <array>
#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "console/key_source.hpp"
#include "console/line_input.hpp"
#include "dialogue.hpp"
#include "screen_texts.hpp"

namespace tt_l {

class RuntimeScreen final : public Screen {
 public:
  RuntimeScreen(tokos::Console& console, tokos::KeySource& keys) : console_(console), keys_(keys) {}

  void Show(std::string_view text) override {
    console_.WriteText(text);
    console_.NewLine();
  }

  // The prompt by its number in the table, followed by "? ", one item, the newline after Enter.
  Answer Ask(std::uint16_t prompt) override {
    const std::array<std::uint8_t, 4> operands = {static_cast<std::uint8_t>(prompt & 0xFF),
                                                  static_cast<std::uint8_t>(prompt >> 8), 0, 0};
    tokos::LineInput(console_, keys_, tokos::InputOperands::From(operands), ScreenTexts::Table,
                     line_);
    return {line_.characters, line_.characters.size() >= tokos::InputLine::kMaxLength};
  }

 private:
  tokos::Console& console_;
  tokos::KeySource& keys_;
  tokos::InputLine line_;
};

}  // namespace tt_l
