#pragma once

#include <chrono>
#include <optional>

#include "console/key.hpp"
#include "console/terminal_size.hpp"

namespace tokos {

// What a wait on the keyboard ended with. Only kKey carries a key, only kResize a size.
struct WaitOutcome {
  enum class What {
    kKey,           // a key was typed
    kToneDue,       // the time asked for came: the next tone may start
    kResize,        // the terminal changed size, or came back after a stop: it is drawn again
    kBreak,         // BreakRequest is set
    kTerminalGone,  // hung up or closed: no key will come
  };
  What what = What::kKey;
  Key key{};
  TerminalSize size{};
};

// The keyboard as the console waits on it: sleeps until one thing happens and says which. It
// calls nothing back; acting on what happened is the caller's business.
class KeyWait {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  virtual ~KeyWait() = default;
  // Returns kToneDue once `tone_due` has come, when nothing else happened first.
  virtual WaitOutcome Wait(std::optional<TimePoint> tone_due) = 0;
  // For a step that may run long without a wait: takes in what came meanwhile, without waiting
  // (a break is then set, and an ending does not wait for the next wait). Cheap enough to call
  // at every step.
  virtual void LookBetweenWaits() {}
};

}  // namespace tokos
