#pragma once

#include <optional>
#include <string_view>

#include "console/key_decoder.hpp"
#include "console/key_wait.hpp"

namespace tokos {

// The keyboard of the page: the bytes xterm.js gives for each key, queued by the host until they
// are taken, one at a time as the decoder needs them. The break never arrives as a byte: the host
// takes Ctrl-\ and the Break button and says so at the next look.
class WebKeyboard final : public KeyWait {
 public:
  // Goes on with the bytes of a sequence a previous program had begun to read.
  void Adopt(std::string_view held);
  // A byte already typed is taken at once; only when there is none does the wait suspend the
  // program until the host has one, a break, or the time asked for.
  WaitOutcome Wait(std::optional<TimePoint> tone_due) override;
  void DiscardTypedAhead();
  const KeyDecoder& Decoder() const { return decoder_; }

 private:
  KeyDecoder decoder_;
};

// Takes a break the host has seen into BreakRequest.
void TakeBreakFromHost();

}  // namespace tokos
