#pragma once

namespace tokos {

// The self-pipe that wakes the key wait: a signal handler writes a byte to it, so that a wait
// asleep in poll sees a break or a resize at once rather than at the next key.
class WakePipe {
 public:
  // Once, before the handlers that notify it are installed; without it a wait still sees a
  // break or a resize, but only when a key or a deadline wakes it.
  static void Open();
  // Async-signal-safe.
  static void Notify();
  // Readable when notified since the last Drain; -1 when there is none.
  static int Descriptor();
  static void Drain();
};

}  // namespace tokos
