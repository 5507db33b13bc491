#include "platform/linux/keyboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tokos {
namespace {

using namespace std::chrono_literals;

// The key wait sleeps until the first thing it waits for: with a tone due later, a lone Esc
// still comes back when its own time is up; with an Esc waiting longer, the tone starts on time.
TEST(Keyboard, TheKeyWaitSleepsUntilTheEarlierOfTheEscAndTheTone) {
  const KeyWait::TimePoint now{1h};
  struct Case {
    const char* what;
    std::optional<KeyWait::TimePoint> esc;
    std::optional<KeyWait::TimePoint> tone;
    std::optional<std::chrono::nanoseconds> sleep;  // none: without limit
  };
  const Case cases[] = {
      {"a lone Esc, a tone due later", now + 40ms, now + 200ms, 40ms},
      {"a tone due, an Esc waiting longer", now + 40ms, now + 10ms, 10ms},
      {"a lone Esc alone", now + 40ms, std::nullopt, 40ms},
      {"a tone alone", std::nullopt, now + 247ms, 247ms},
      {"to the nanosecond", now + 1s + 1ns, std::nullopt, 1s + 1ns},
      {"a time already past", now - 5ms, now + 200ms, 0ns},
      {"nothing to wait for but a key", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<timespec> limit = SleepLimit(now, c.esc, c.tone);
    ASSERT_EQ(limit.has_value(), c.sleep.has_value()) << c.what;
    if (!limit) continue;
    EXPECT_EQ(std::chrono::seconds(limit->tv_sec) + std::chrono::nanoseconds(limit->tv_nsec),
              *c.sleep)
        << c.what;
  }
}

}  // namespace
}  // namespace tokos
