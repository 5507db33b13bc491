// Writes the seeds of the hand-over state's fuzz target at build time, with this build's own
// layout, so that they can never go stale.
#include <fstream>
#include <string>

#include "lifecycle/handoff_state.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  tokos::HandOffState plain;
  plain.cursor = {18, 1};
  std::ofstream(folder + "/plain", std::ios::binary) << tokos::EncodeHandOff(plain);
  tokos::HandOffState full = plain;
  full.columns = 40;
  full.cursor = {25, 40};
  full.wrap_pending = true;
  full.break_request = true;
  full.decoder_held = "\x1b[1;";
  full.cooked_bytes = 3;
  full.cooked_enter_was_line_feed = true;
  full.tones_pending = 31;
  full.tone_playing_ms = 247;
  full.data = std::string(64, 'd');
  full.texts = {"one", "", "three"};
  for (int i = 0; i < 2000; ++i)
    full.cells[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), 7};
  std::ofstream(folder + "/full", std::ios::binary) << tokos::EncodeHandOff(full);
  return 0;
}
