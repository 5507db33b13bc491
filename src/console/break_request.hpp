#pragma once

#include <atomic>

namespace tokos {

// The user's Ctrl-Break: set from a signal handler at any moment, read and cleared only where
// the program looks at it (start, WriteText, the key wait).
class BreakRequest {
 public:
  static void Set() { flag_.store(true, std::memory_order_relaxed); }
  static bool IsSet() { return flag_.load(std::memory_order_relaxed); }
  // Reads and clears it in one step.
  static bool Take() { return flag_.exchange(false, std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
  static inline std::atomic<bool> flag_{false};
};

}  // namespace tokos
