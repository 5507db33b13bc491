// Random byte streams, split at random and with random pauses: the decoder never crashes or
// hangs, every key it gives is well formed, and nothing stays held once the timeout has passed.
#include <cstdint>
#include <cstdlib>

#include "console/key_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tokos::KeyDecoder decoder;
  tokos::KeyDecoder::TimePoint now{};
  for (std::size_t i = 0; i < size; ++i) {
    // A byte below 8 after a 0xFE marker is a pause of that many tens of milliseconds.
    if (data[i] == 0xFE && i + 1 < size && data[i + 1] < 8) {
      now += std::chrono::milliseconds(10 * data[++i]);
    } else {
      decoder.Push(data[i], now);
    }
    while (const auto key = decoder.Next(now)) {
      if (key->code != 0 && key->scan != 0) std::abort();  // a character or a scan code, never both
    }
    if (decoder.Held().size() > tokos::KeyDecoder::kMaxHeld) std::abort();
  }
  now += tokos::KeyDecoder::kEscapeTimeout;
  for (int guard = 0; decoder.Next(now); ++guard) {
    if (guard > 100) std::abort();
  }
  if (!decoder.Held().empty()) std::abort();
  return 0;
}
