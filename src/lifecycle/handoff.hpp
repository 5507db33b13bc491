#pragma once

#include <termios.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.hpp"

namespace tokos {

// What passes from one program of the set to the next one built on this runtime, in a sealed
// memory file whose descriptor TOKOS_HANDOFF names: the screen exactly as left, a break not yet
// acted on, what the key decoder holds, the terminal modes to put back at the very end, and the
// module's fixed data and texts.
struct HandOffState {
  int columns = kMaxColumns;
  std::array<Cell, kMaxRows * kMaxColumns> cells{};
  CursorPosition cursor{};
  bool wrap_pending = false;
  bool break_request = false;
  termios modes_at_start{};
  std::string decoder_held;
  int cooked_bytes = 0;
  bool cooked_enter_was_line_feed = false;
  std::string data;
  std::vector<std::string> texts;
};

inline constexpr const char* kHandOffVariable = "TOKOS_HANDOFF";
// Bytes every program built on this runtime carries, by which the packer knows one.
inline constexpr std::string_view kRuntimeMarker = "tokos runtime: takes the hand-over state 1";

// The layout the state is written in, as words; the compatibility stamp is a digest of it.
std::string HandOffLayout();

std::string EncodeHandOff(const HandOffState& state);
// Where the module's fixed data stands in the encoded state: relocations add it.
std::size_t HandOffDataOffset();
std::optional<HandOffState> DecodeHandOff(std::span<const std::uint8_t> bytes);

// A sealed memory file holding the state, open across exec; -1 when one cannot be made.
int WriteHandOffFile(const HandOffState& state);
// The state a previous program left, if TOKOS_HANDOFF names one; the variable and the file are
// then gone, so that nothing passes further by mistake.
std::optional<HandOffState> TakeHandOff();

}  // namespace tokos
