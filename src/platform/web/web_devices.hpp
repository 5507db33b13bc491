#pragma once

#include <string>
#include <string_view>

#include "console/byte_sink.hpp"
#include "console/tone_device.hpp"

namespace tokos {

// The page's terminal, xterm.js: every frame goes to it in one write.
class WebScreen final : public ByteSink {
 public:
  bool Write(std::string_view bytes) override;
};

// Tones through the page's WebAudio; the waits between them suspend the program.
class WebTones final : public ToneDevice {
 public:
  void Sound(std::string& frame) override;
  void Silence() override;
  ToneQueue::TimePoint Now() override;
  void SleepUntil(ToneQueue::TimePoint when) override;
};

}  // namespace tokos
