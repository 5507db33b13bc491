#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/renderer.hpp"
#include "console/text_screen.hpp"

// The version of the state's layout, and the runtime's marker that says it: both are also
// assembler text (the ELF note), hence macros.
#define TOKOS_HANDOFF_VERSION "4"
#define TOKOS_RUNTIME_MARKER "tokos runtime: takes the hand-over state " TOKOS_HANDOFF_VERSION

namespace tokos {

// What passes from one program of the set to the next one built on this runtime: the screen
// exactly as left, a break not yet acted on, what the key decoder holds, the terminal modes to
// put back at the very end, the tones still queued, how the terminal erases (so that the next
// program need not look it up again), and the module's fixed data and texts. Every
// platform passes the same bytes; how they travel (a sealed memory file, the page's host) is the
// platform's.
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
  int tones_pending = 0;    // not yet started
  int tone_playing_ms = 0;  // left of the one playing
  EraseColours erase = EraseColours::kTerminalDefault;
  std::string data;
  std::vector<std::string> texts;
};

// Every program built on this runtime carries these bytes in its image (an ELF note, a wasm
// custom section), by which the hand-over and the packer know one from the image itself.
inline constexpr std::string_view kRuntimeMarker = TOKOS_RUNTIME_MARKER;

inline constexpr std::uint16_t kHandOffVersion = TOKOS_HANDOFF_VERSION[0] - '0';
static_assert(sizeof(TOKOS_HANDOFF_VERSION) == 2, "a version of one digit");

std::string EncodeHandOff(const HandOffState& state);
// Writes into encoded state bytes their own length and the checksum of what follows them.
void StampHandOff(std::string& bytes);
// Where the module's fixed data stands in the encoded state: relocations add it.
std::size_t HandOffDataOffset();
// The smallest and the largest state there can be: anything shorter or longer is not one.
std::size_t MinHandOffSize();
std::size_t MaxHandOffSize();
// A state whose version, own length and checksum are right and whose every size is within its
// limit; none for anything else.
std::optional<HandOffState> DecodeHandOff(std::span<const std::uint8_t> bytes);
// The same, into `state` where it is to stay (false, and `state` of no use, for anything else):
// a state is as large as a screen, and each copy of it touches pages of its own.
bool DecodeHandOff(std::span<const std::uint8_t> bytes, HandOffState& state);

}  // namespace tokos
