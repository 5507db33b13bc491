#pragma once

#include <string>

#include "console/tone_queue.hpp"

namespace tokos {

// How a tone is made on this display, and the clock that spaces tones.
class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  // Starts one tone of ToneQueue::kLength; a terminal bell goes into the frame being built.
  virtual void Sound(std::string& frame) = 0;
  virtual void Silence() = 0;
  virtual ToneQueue::TimePoint Now() = 0;
  virtual void SleepUntil(ToneQueue::TimePoint when) = 0;
};

}  // namespace tokos
