#pragma once

#include <algorithm>
#include <chrono>

namespace tokos {

// The queue of bell tones, as a schedule over time passed in: a tone starts when the one before
// it has finished. It sounds nothing itself; the console sounds a tone when StartDue says so.
class ToneQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  static constexpr int kCapacity = 32;
  static constexpr std::chrono::milliseconds kLength{247};
  static constexpr int kHertz = 800;

  // Tones queued or still playing at `now`.
  int Waiting(TimePoint now) const { return pending_ + (playing_until_ > now ? 1 : 0); }
  bool Full(TimePoint now) const { return Waiting(now) >= kCapacity; }
  bool Idle(TimePoint now) const { return Waiting(now) == 0; }
  // When the tone now playing ends: the next one may start then.
  TimePoint PlayingUntil() const { return playing_until_; }
  bool HasPending() const { return pending_ > 0; }

  void Add() { ++pending_; }

  // What is left of the queue at `now`: the tones still to start, and how long the one playing
  // still plays. A queue takes up what another left, as a next program takes up the previous
  // one's, and goes on as that one would have.
  struct Left {
    int pending = 0;
    std::chrono::milliseconds playing{0};
  };
  Left LeftAt(TimePoint now) const {
    const auto playing = playing_until_ > now
                             ? std::chrono::ceil<std::chrono::milliseconds>(playing_until_ - now)
                             : std::chrono::milliseconds{0};
    return {pending_, std::min(playing, kLength)};
  }
  void TakeUp(const Left& left, TimePoint now) {
    pending_ = left.pending;
    playing_until_ = now + left.playing;
  }
  // True when the next tone starts at `now`; the caller sounds it.
  bool StartDue(TimePoint now) {
    if (pending_ == 0 || playing_until_ > now) return false;
    --pending_;
    playing_until_ = now + kLength;
    return true;
  }

 private:
  int pending_ = 0;
  TimePoint playing_until_{};
};

}  // namespace tokos
