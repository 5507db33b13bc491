/*
 * Turns the hand-over state into one checked block of bytes and back. Encoding writes the fields
 * in a fixed order behind a preamble, then stamps the length and checksum into it; decoding
 * verifies the preamble first and then the ranges of what follows. The size functions, the encoder
 * and the decoder each spell out the layout for themselves, so a field added to one must be added
 * to the others. Bytes altered after encoding need stamping again, or decoding refuses them.
 */
#include "lifecycle/handoff_state.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string_view>

#include "console/key_decoder.hpp"
#include "console/text_space.hpp"
#include "console/tone_queue.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/module_format.hpp"

namespace tokos {

namespace {

constexpr std::string_view kMagic = "TOKOSHOF";
// magic, version, length, checksum
constexpr std::size_t kPreamble = 8 + 2 + 8 + 8;
constexpr std::size_t kChecksumAt = 8 + 2 + 8;
// The terminal's input queue holds at most 4095 bytes: no more can have been typed before raw
// mode.
constexpr std::uint64_t kMaxCookedBytes = 4096;
// FNV-1a, 64 bits, over the bytes taken as little-endian words of 8 (the last one filled up
// with zeros): each step a bijection, so any one word changed changes it, in an eighth of the
// steps of one byte at a time; both programs of a hand-over take it.
std::uint64_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    // 20 bytes give words at 0, 8 and 16, the last of 4 bytes. Zeros filling up that word would
    // not change the result; the length field tells such blocks apart.
    hash ^= GetLe(bytes.data() + at, std::min<std::size_t>(8, bytes.size() - at));
    hash *= 1099511628211ULL;
  }
  return hash;
}

// A cell is its character and then its attribute, a byte each, as the state holds it: the whole
// screen goes in and out in one piece.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, character) == 0 &&
              offsetof(Cell, attribute) == 1);
constexpr std::size_t kCellBytes = sizeof(HandOffState::cells);

// Everything ahead of the data's length, in the encoder's order: after the preamble come columns,
// cells, 4 single bytes (row, column, wrap, break), the modes, cooked 4, line feed 1, tones 1,
// tone playing 2, erase 1.
constexpr std::size_t FixedPart() {
  return kPreamble + 1 + 2 * static_cast<std::size_t>(kMaxRows * kMaxColumns) + 4 +
         sizeof(termios) + 4 + 1 + 1 + 2 + 1;
}

}  // namespace

std::size_t HandOffDataOffset() { return MinHandOffSize() + 8; }

std::size_t MinHandOffSize() { return FixedPart(); }

// Each 8 is a length or a count. The texts share one capacity, so it is added once, while every
// slot adds its own length field.
std::size_t MaxHandOffSize() {
  return FixedPart() + 8 + module::kMaxDataSize + 8 + KeyDecoder::kMaxHeld + 8 +
         8 * static_cast<std::size_t>(TextSpace::kSlots) + TextSpace::kCapacity;
}

std::string EncodeHandOff(const HandOffState& state) {
  // Worked out first so that the writer gets it up front: texts of 3 and 5 bytes add 11 and 13.
  const std::size_t size = std::accumulate(
      state.texts.begin(), state.texts.end(),
      FixedPart() + 8 + state.data.size() + 8 + state.decoder_held.size() + 8,
      [](std::size_t sum, const std::string& text) { return sum + 8 + text.size(); });
  ByteWriter out(size);
  out.Bytes(kMagic);
  out.Number(kHandOffVersion, 2);
  out.Number(0, 8);  // the length and the checksum, once the rest is written
  out.Number(0, 8);
  out.Number(static_cast<std::uint64_t>(state.columns), 1);
  out.Bytes(std::string_view(reinterpret_cast<const char*>(state.cells.data()), kCellBytes));
  out.Number(static_cast<std::uint64_t>(state.cursor.row), 1);
  out.Number(static_cast<std::uint64_t>(state.cursor.column), 1);
  out.Number(state.wrap_pending ? 1 : 0, 1);
  out.Number(state.break_request ? 1 : 0, 1);
  out.Bytes(
      std::string_view(reinterpret_cast<const char*>(&state.modes_at_start), sizeof(termios)));
  out.Number(static_cast<std::uint64_t>(state.cooked_bytes), 4);
  out.Number(state.cooked_enter_was_line_feed ? 1 : 0, 1);
  out.Number(static_cast<std::uint64_t>(state.tones_pending), 1);
  out.Number(static_cast<std::uint64_t>(state.tone_playing_ms), 2);
  out.Number(state.erase == EraseColours::kCurrentBackground ? 1 : 0, 1);
  // The first field of varying length, so its place is the same in every state and
  // HandOffDataOffset needs no state to tell it.
  out.Sized(state.data);
  out.Sized(state.decoder_held);
  out.Number(state.texts.size(), 8);
  for (const std::string& text : state.texts) out.Sized(text);
  std::string bytes = out.Take();
  StampHandOff(bytes);
  return bytes;
}

// The checksum starts behind the preamble, so neither number written here enters it and stamping
// twice gives the same bytes. Anything too short for a preamble is left as it is.
void StampHandOff(std::string& bytes) {
  if (bytes.size() < kPreamble) return;
  auto* raw = reinterpret_cast<std::uint8_t*>(bytes.data());
  PutLe(raw + kMagic.size() + 2, bytes.size(), 8);
  PutLe(raw + kChecksumAt, Checksum(AsBytes(bytes).subspan(kPreamble)), 8);
}

std::optional<HandOffState> DecodeHandOff(std::span<const std::uint8_t> bytes) {
  std::optional<HandOffState> state(std::in_place);
  if (!DecodeHandOff(bytes, *state)) state.reset();
  return state;
}

bool DecodeHandOff(std::span<const std::uint8_t> bytes, HandOffState& state) {
  // Must come first: subspan below needs at least kPreamble bytes, and an oversized block is
  // dropped without being summed.
  if (bytes.size() < kPreamble || bytes.size() > MaxHandOffSize()) return false;
  ByteReader in(bytes);
  // The tests run left to right in field order, leaving the checksum, which walks all the bytes
  // behind the preamble, for last.
  if (in.Bytes(kMagic.size()) != kMagic || in.Number(2) != kHandOffVersion ||
      in.Number(8) != bytes.size() || in.Number(8) != Checksum(bytes.subspan(kPreamble))) {
    return false;
  }
  state.columns = static_cast<int>(in.Number(1));
  const std::string_view cells = in.Bytes(kCellBytes);
  if (cells.size() == kCellBytes) std::memcpy(state.cells.data(), cells.data(), kCellBytes);
  state.cursor.row = static_cast<int>(in.Number(1));
  state.cursor.column = static_cast<int>(in.Number(1));
  // Kept as a raw number until the range test, so that a flag of 2 is refused instead of passing
  // for true.
  const std::uint64_t wrap = in.Number(1);
  const std::uint64_t break_request = in.Number(1);
  const std::string_view modes = in.Bytes(sizeof(termios));
  if (modes.size() == sizeof(termios))
    std::memcpy(&state.modes_at_start, modes.data(), sizeof(termios));
  const std::uint64_t cooked = in.Number(4);
  const std::uint64_t line_feed = in.Number(1);
  const std::uint64_t tones = in.Number(1);
  const std::uint64_t playing = in.Number(2);
  const std::uint64_t erase = in.Number(1);
  const std::string_view data = in.Sized();
  const std::string_view held = in.Sized();
  const std::uint64_t count = in.Number(8);
  const bool fits = in.Ok() && (state.columns == 40 || state.columns == kMaxColumns) &&
                    state.cursor.row >= 1 && state.cursor.row <= kMaxRows &&
                    state.cursor.column >= 1 && state.cursor.column <= state.columns && wrap <= 1 &&
                    break_request <= 1 && line_feed <= 1 && erase <= 1 &&
                    cooked <= kMaxCookedBytes &&
                    tones <= static_cast<std::uint64_t>(ToneQueue::kCapacity) &&
                    playing <= static_cast<std::uint64_t>(ToneQueue::kLength.count()) &&
                    data.size() <= module::kMaxDataSize && held.size() <= KeyDecoder::kMaxHeld &&
                    count <= static_cast<std::uint64_t>(TextSpace::kSlots);
  if (!fits) return false;
  state.wrap_pending = wrap == 1;
  state.break_request = break_request == 1;
  state.cooked_bytes = static_cast<int>(cooked);
  state.cooked_enter_was_line_feed = line_feed == 1;
  state.tones_pending = static_cast<int>(tones);
  state.tone_playing_ms = static_cast<int>(playing);
  state.erase = erase == 1 ? EraseColours::kCurrentBackground : EraseColours::kTerminalDefault;
  state.data = std::string(data);
  state.decoder_held = std::string(held);
  // Each text is tested before it is copied, and the running total guards the capacity that the
  // texts share.
  std::size_t text_bytes = 0;
  state.texts.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view text = in.Sized();
    text_bytes += text.size();
    if (!in.Ok() || text.size() > TextSpace::kMaxTextLength || text_bytes > TextSpace::kCapacity)
      return false;
    state.texts.emplace_back(text);
  }
  // Bytes left over after the last text make the state invalid.
  return in.AtEnd();
}

}  // namespace tokos
