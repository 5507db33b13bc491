#pragma once

#include <atomic>

namespace tokos {

// The user's Ctrl-Break: set where the program takes in the signals that came (its waits, and
// now and then between them) or hands it over, read and cleared only where the program looks at
// it (start, WriteText, the key wait).
class BreakRequest {
 public:
  static void Set() { flag_.store(true, std::memory_order_relaxed); }
  static bool IsSet() { return flag_.load(std::memory_order_relaxed); }
  // Reads and clears it in one step.
  static bool Take() { return flag_.exchange(false, std::memory_order_relaxed); }

 private:
  static inline std::atomic<bool> flag_{false};
};

}  // namespace tokos
