/*
 * Passes frames and tones straight to the page's host, one host call for each, and keeps no state
 * between calls.
 */
#include "platform/web/web_devices.hpp"

#include <chrono>

#include "platform/web/host_imports.hpp"

namespace tokos {

bool WebScreen::Write(std::string_view bytes) {
  tokos_host_write(bytes.data(), bytes.size());
  return true;  // the page's terminal never goes away while the program runs
}

void WebTones::Sound(std::string& /*frame*/) {
  tokos_host_tone(ToneQueue::kHertz, static_cast<int>(ToneQueue::kLength.count()));
}

void WebTones::Silence() { tokos_host_silence(); }

ToneQueue::TimePoint WebTones::Now() { return ToneQueue::Clock::now(); }

void WebTones::SleepUntil(ToneQueue::TimePoint when) {
  const double milliseconds = std::chrono::duration<double, std::milli>(when - Now()).count();
  // A time already reached gives zero or less, and the call returns without suspending the
  // program.
  if (milliseconds > 0) tokos_host_sleep(milliseconds);
}

}  // namespace tokos
