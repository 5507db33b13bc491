/*
 * Turns the host's queued bytes and its break flag into wait outcomes, the decoder keeping an
 * unfinished sequence between calls. Each pass of the wait looks at everything afresh, as the host
 * does not say what ended its wait.
 */
#include "platform/web/web_keyboard.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "console/break_request.hpp"
#include "platform/web/host_imports.hpp"

namespace tokos {

void TakeBreakFromHost() {
  if (tokos_host_take_break() != 0) BreakRequest::Set();
}

void WebKeyboard::Adopt(std::string_view held) {
  const auto now = KeyDecoder::Clock::now();
  for (const char byte : held) decoder_.Push(static_cast<std::uint8_t>(byte), now);
}

void WebKeyboard::DiscardTypedAhead() {
  decoder_.Reset();
  tokos_host_discard_typed();
}

WaitOutcome WebKeyboard::Wait(std::optional<TimePoint> tone_due) {
  using What = WaitOutcome::What;
  for (;;) {
    TakeBreakFromHost();
    // Looked at before the decoder, so a break goes ahead of keys already typed.
    if (BreakRequest::IsSet()) return {What::kBreak};
    const TimePoint now = Clock::now();
    if (const auto key = decoder_.Next(now)) return {What::kKey, *key};
    if (tone_due && *tone_due <= now) return {What::kToneDue};
    if (const int byte = tokos_host_take_byte(); byte >= 0) {
      decoder_.Push(static_cast<std::uint8_t>(byte), now);
      continue;
    }
    std::optional<TimePoint> until = decoder_.Deadline();
    // The nearer deadline wins: a sequence due in 20 ms and a tone in 5 give a wait of 5 + 1 = 6.
    if (tone_due) until = until ? std::min(*until, *tone_due) : *tone_due;
    // Rounded up: a wake before the deadline would find nothing due and wait again.
    const double milliseconds =
        until ? std::max(0.0, std::chrono::duration<double, std::milli>(*until - now).count()) + 1
              : -1;
    tokos_host_wait(milliseconds);
  }
}

}  // namespace tokos
