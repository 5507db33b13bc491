#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/key_source.hpp"
#include "console/text_space.hpp"

namespace tokos {

// How a prompted input goes, by name.
struct InputOptions {
  // No newline after the line is read: what follows goes on on the same row.
  bool no_newline = false;
  // The prompt without the "? " after it.
  bool no_question_mark = false;
  // How many items the line is to hold, 1 to 64 (fewer is 1, more is 64).
  int items = 1;
};

// The operands of one prompted input, as the caller stores them: the prompt's reference in the
// table of fixed texts (16 bits, low byte first), the options byte, and one item-kind bit per
// item, ceil(items / 8) bytes. A program writes them with Prompt; stored ones are read by From.
struct InputOperands {
  static constexpr std::uint8_t kNoNewline = 0x80;
  static constexpr std::uint8_t kNoQuestionMark = 0x40;
  static constexpr int kMaxItems = 64;

  std::uint16_t prompt = 0;
  std::uint8_t options = 0;
  std::span<const std::uint8_t> item_kinds;

  bool NoNewline() const { return (options & kNoNewline) != 0; }
  bool NoQuestionMark() const { return (options & kNoQuestionMark) != 0; }
  int Items() const { return (options & 0x3F) + 1; }
  // The record's length in bytes: 3 + ceil(items / 8).
  std::size_t Size() const { return 3 + item_kinds.size(); }

  // Reads a record from its bytes; the item kinds are stepped over, never looked at.
  static InputOperands From(std::span<const std::uint8_t> bytes);

  // The prompt `prompt` of the fixed texts with these options; every item of the string kind.
  static constexpr InputOperands Prompt(std::uint16_t prompt, InputOptions options) {
    InputOperands operands;
    operands.prompt = prompt;
    const int items = options.items < 1 ? 1 : options.items > kMaxItems ? kMaxItems : options.items;
    operands.options =
        static_cast<std::uint8_t>((options.no_newline ? kNoNewline : 0) |
                                  (options.no_question_mark ? kNoQuestionMark : 0) | (items - 1));
    operands.item_kinds = std::span(kStringItems).first(static_cast<std::size_t>((items + 7) / 8));
    return operands;
  }

 private:
  static constexpr std::array<std::uint8_t, kMaxItems / 8> kStringItems{};
};

// The line typed at the last prompt, and how far its items have been taken.
struct InputLine {
  static constexpr std::size_t kMaxLength = 255;
  std::string characters;
  std::size_t scan = 0;
  std::size_t Remaining() const { return characters.size() - scan; }
};

// Writes the prompt (no fit rule) and "? " unless NoQuestionMark, reads a line, then a newline
// unless NoNewline.
void LineInput(Console& console, KeySource& keys, const InputOperands& operands,
               std::span<const std::string_view> fixed_texts, InputLine& line);

// The line editor: Enter ends the line, Backspace and Left remove the last character, Esc the
// whole line; every other key is appended while there is room for it, and echoed.
void ReadLine(Console& console, KeySource& keys, InputLine& line);

// The next item of the line: up to a comma, or between double quotes. Error 14 when there is no
// room for it in the text space.
NewText NextStringItem(InputLine& line, TextSpace& texts);
Text NextStringItem(Console& console, InputLine& line, Position at);

}  // namespace tokos
