#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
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
// The name of the memory file, as the next program finds it again.
inline constexpr const char* kHandOffFileName = "tokos-handoff";

// Every program built on this runtime carries an ELF note (name, type, these bytes), by which
// the hand-over and the packer know one from the image itself.
inline constexpr std::string_view kRuntimeNoteName = "tokos";
inline constexpr std::uint32_t kRuntimeNoteType = 1;
inline constexpr std::string_view kRuntimeMarker = "tokos runtime: takes the hand-over state 2";

// The compatibility stamp of a module: a digest of what a next program relies on in the
// hand-over state (its layout and version), so that it changes whenever that changes.
std::uint16_t RunningStamp();

std::string EncodeHandOff(const HandOffState& state);
// Writes into encoded state bytes their own length and the checksum of what follows them.
void StampHandOff(std::string& bytes);
// Where the module's fixed data stands in the encoded state: relocations add it.
std::size_t HandOffDataOffset();
// The largest state there can be: anything longer is not one.
std::size_t MaxHandOffSize();
// A state whose version, own length and checksum are right and whose every size is within its
// limit; none for anything else.
std::optional<HandOffState> DecodeHandOff(std::span<const std::uint8_t> bytes);

// A sealed memory file holding the state, open across exec; -1 with errno when one cannot be
// made.
int WriteHandOffFile(const HandOffState& state);
// The state a previous program left, if TOKOS_HANDOFF names one that is genuine: the variable a
// plain decimal number, its descriptor a memory file of the expected name sealed against every
// change, the state in it whole. The variable is gone afterwards; the descriptor is closed only
// when it proved to be such a file. Reads nothing but that descriptor: call it before opening
// any of the program's own.
std::optional<HandOffState> TakeHandOff();

}  // namespace tokos
