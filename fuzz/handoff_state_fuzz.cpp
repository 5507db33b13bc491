// The hand-over state as a next program reads it: anything is refused or is a state that
// writes back to exactly the same bytes, within every limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/text_space.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_state.hpp"
#include "lifecycle/module_format.hpp"

namespace {

void Decode(const std::uint8_t* data, std::size_t size) {
  const auto state = tokos::DecodeHandOff({data, size});
  if (!state) return;
  const std::string again = tokos::EncodeHandOff(*state);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  if (state->data.size() > tokos::module::kMaxDataSize ||
      state->texts.size() > static_cast<std::size_t>(tokos::TextSpace::kSlots) ||
      state->cursor.column > state->columns)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Decode(data, size);
  // The same bytes with their length and checksum mended, so that the fields behind them are
  // reached too.
  std::string mended(reinterpret_cast<const char*>(data), size);
  tokos::StampHandOff(mended);
  Decode(reinterpret_cast<const std::uint8_t*>(mended.data()), mended.size());
  return 0;
}
