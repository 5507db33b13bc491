#pragma once

#include <optional>
#include <string>

#include "console/tone_device.hpp"
#include "platform/linux/terminal.hpp"

namespace tokos {

// Tones on a terminal: the virtual console's own speaker, elsewhere the terminal bell.
class TerminalTones final : public ToneDevice {
 public:
  explicit TerminalTones(const Terminal& terminal) : terminal_(terminal) {}
  void Sound(std::string& frame) override;
  void Silence() override;
  ToneQueue::TimePoint Now() override;
  // Acts on the signals that come meanwhile: the end waits for every queued tone, and an ending
  // must not wait with it.
  void SleepUntil(ToneQueue::TimePoint when) override;

 private:
  // Asked of the terminal at the first tone: a run without one never asks.
  bool HasSpeaker();

  const Terminal& terminal_;
  std::optional<bool> speaker_;
};

}  // namespace tokos
