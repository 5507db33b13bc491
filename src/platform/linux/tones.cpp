#include "platform/linux/tones.hpp"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <time.h>

#include <chrono>

#include "platform/linux/signals.hpp"

namespace tokos {

bool TerminalTones::HasSpeaker() {
  if (!speaker_) speaker_ = terminal_.IsVirtualConsole();
  return *speaker_;
}

void TerminalTones::Sound(std::string& frame) {
  if (HasSpeaker()) {
    // The console's tone is a count of ticks of its 1193180 Hz timer: 1491 give 800.3 Hz.
    constexpr unsigned long kTimerHertz = 1193180;
    constexpr unsigned long kTicks = (kTimerHertz + ToneQueue::kHertz / 2) / ToneQueue::kHertz;
    constexpr unsigned long kMilliseconds = ToneQueue::kLength.count();
    ::ioctl(terminal_.Descriptor(), KDMKTONE, (kMilliseconds << 16) | kTicks);
  } else {
    frame += '\a';
  }
}

void TerminalTones::Silence() {
  // Only a tone this program sounded can still be sounding: a previous program of the set
  // silenced its own before the hand-over.
  if (speaker_.value_or(false)) ::ioctl(terminal_.Descriptor(), KDMKTONE, 0UL);
}

ToneQueue::TimePoint TerminalTones::Now() { return ToneQueue::Clock::now(); }

void TerminalTones::SleepUntil(ToneQueue::TimePoint when) {
  for (ToneQueue::TimePoint now = Now(); now < when; now = Now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - now).count();
    const timespec limit{static_cast<time_t>(left / 1'000'000'000),
                         static_cast<long>(left % 1'000'000'000)};
    WaitWatchingSignals(-1, 0, &limit);
  }
}

}  // namespace tokos
