#include "lifecycle/handoff_state.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/module_format.hpp"

namespace tokos {
namespace {

// Modules packed by an earlier build carry the stamp: it moves only with the layout of the state
// (and the size of termios, 60 bytes on both machines the image check knows).
TEST(HandOffState, TheStampIsTheLayoutsAsPackedModulesHaveIt) {
  static_assert(sizeof(termios) == 60);
  EXPECT_EQ(RunningStamp(), 48979);
}

TEST(HandOffState, RoundTripsAndRefusesDamage) {
  HandOffState state;
  state.cells[5] = Cell{'x', kAttribute};
  state.cursor = {18, 1};
  state.wrap_pending = true;
  state.break_request = true;
  state.decoder_held = "\x1b[1;";
  state.data = "data";
  state.texts = {"one", "two"};
  state.tones_pending = 31;
  state.tone_playing_ms = 200;
  state.erase = EraseColours::kCurrentBackground;
  const std::string bytes = EncodeHandOff(state);
  const auto back = DecodeHandOff(AsBytes(bytes));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tones_pending, 31);
  EXPECT_EQ(back->tone_playing_ms, 200);
  EXPECT_EQ(back->erase, EraseColours::kCurrentBackground);
  HandOffState defaults;
  EXPECT_EQ(DecodeHandOff(AsBytes(EncodeHandOff(defaults)))->erase, EraseColours::kTerminalDefault);
  EXPECT_EQ(back->cells[5], (Cell{'x', kAttribute}));
  EXPECT_EQ(back->cursor, (CursorPosition{18, 1}));
  EXPECT_TRUE(back->wrap_pending);
  EXPECT_TRUE(back->break_request);
  EXPECT_EQ(back->decoder_held, "\x1b[1;");
  EXPECT_EQ(back->texts, state.texts);
  EXPECT_EQ(bytes.substr(HandOffDataOffset(), 4), "data");
  EXPECT_FALSE(DecodeHandOff(AsBytes(bytes.substr(0, bytes.size() - 1))));
  EXPECT_FALSE(DecodeHandOff(AsBytes(bytes + "x")));
  EXPECT_FALSE(DecodeHandOff(AsBytes("TOKOSHO2" + bytes.substr(8))));
  // Each byte changed is caught by the checksum; a state mended to pass it is still checked
  // field by field against its limits.
  for (std::size_t at = HandOffDataOffset(); at < HandOffDataOffset() + 8; ++at) {
    std::string one_changed = bytes;
    one_changed[at] ^= 1;
    EXPECT_FALSE(DecodeHandOff(AsBytes(one_changed))) << at;
  }
  std::string flipped = bytes;
  flipped[HandOffDataOffset()] ^= 1;
  StampHandOff(flipped);
  EXPECT_TRUE(DecodeHandOff(AsBytes(flipped)));
  const auto damaged = [&](auto change) {
    HandOffState copy = state;
    change(copy);
    return DecodeHandOff(AsBytes(EncodeHandOff(copy))).has_value();
  };
  EXPECT_FALSE(damaged([](HandOffState& s) { s.columns = 79; }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.cursor = {26, 1}; }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.cursor = {1, 81}; }));
  EXPECT_FALSE(damaged([](HandOffState& s) {
    s.columns = 40;
    s.cursor = {1, 41};
  }));
  EXPECT_TRUE(damaged([](HandOffState& s) {
    s.columns = 40;
    s.cursor = {25, 40};
  }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.decoder_held = std::string(65, 'x'); }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.cooked_bytes = 5000; }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.tones_pending = 33; }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.tone_playing_ms = 248; }));
  EXPECT_TRUE(damaged([](HandOffState& s) {
    s.tones_pending = 32;
    s.tone_playing_ms = 247;
  }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.texts.assign(513, "t"); }));
  EXPECT_FALSE(damaged([](HandOffState& s) { s.texts = {std::string(32768, 't')}; }));
  EXPECT_FALSE(
      damaged([](HandOffState& s) { s.data = std::string(module::kMaxDataSize + 1, 'd'); }));
  EXPECT_TRUE(damaged([](HandOffState& s) { s.data = std::string(module::kMaxDataSize, 'd'); }));
  // The way the terminal erases, the last byte of the fixed part, is a flag like the others.
  std::string erase = bytes;
  ASSERT_EQ(erase[MinHandOffSize() - 1], 1);
  erase[MinHandOffSize() - 1] = 2;
  StampHandOff(erase);
  EXPECT_FALSE(DecodeHandOff(AsBytes(erase)));
}

}  // namespace
}  // namespace tokos
