#include "console/tone_queue.hpp"

#include <gtest/gtest.h>

#include "support/model_console.hpp"

namespace tokos {
namespace {

TEST(ToneQueue, TonesFollowOneAnother) {
  ToneQueue queue;
  const ToneQueue::TimePoint start{};
  queue.Add();
  queue.Add();
  EXPECT_TRUE(queue.StartDue(start));
  EXPECT_FALSE(queue.StartDue(start + ToneQueue::kLength - std::chrono::milliseconds(1)));
  EXPECT_EQ(queue.Waiting(start), 2);
  EXPECT_TRUE(queue.StartDue(start + ToneQueue::kLength));
  EXPECT_FALSE(queue.StartDue(start + 2 * ToneQueue::kLength));  // nothing left to start
  EXPECT_FALSE(queue.Idle(start + 2 * ToneQueue::kLength - std::chrono::milliseconds(1)));
  EXPECT_TRUE(queue.Idle(start + 2 * ToneQueue::kLength));
}

// What one queue leaves, another takes up on a clock of its own, and plays on as the first would
// have: the rest of the tone playing first, then those that wait, one after another.
TEST(ToneQueue, WhatIsLeftPlaysOnInAnotherQueue) {
  using std::chrono::milliseconds;
  ToneQueue first;
  const ToneQueue::TimePoint start{};
  for (int i = 0; i < 3; ++i) first.Add();
  ASSERT_TRUE(first.StartDue(start));
  const ToneQueue::Left left = first.LeftAt(start + milliseconds(100));
  EXPECT_EQ(left.pending, 2);
  EXPECT_EQ(left.playing, ToneQueue::kLength - milliseconds(100));
  ToneQueue second;
  const ToneQueue::TimePoint later = start + std::chrono::hours(1);
  second.TakeUp(left, later);
  EXPECT_EQ(second.Waiting(later), 3);
  EXPECT_FALSE(second.StartDue(later + left.playing - milliseconds(1)));
  EXPECT_TRUE(second.StartDue(later + left.playing));
  EXPECT_TRUE(second.StartDue(later + left.playing + ToneQueue::kLength));
  EXPECT_TRUE(second.Idle(later + left.playing + 2 * ToneQueue::kLength));
  const ToneQueue::Left none = ToneQueue().LeftAt(start);
  EXPECT_EQ(none.pending, 0);
  EXPECT_EQ(none.playing, milliseconds(0));
}

TEST(ConsoleTones, A33rdToneWaitsForOneToFinish) {
  test::ModelConsole model;
  model.console.Clear();
  model.console.EmitText("written before" + std::string(32, '\a'));
  EXPECT_EQ(model.tones.sleeps, 0);   // 32 fit
  EXPECT_EQ(model.tones.sounded, 1);  // the first plays, 31 wait
  EXPECT_EQ(model.sink.writes, 0);
  model.console.EmitChar(7);
  EXPECT_EQ(model.tones.sleeps, 1);
  // What was written before is on the screen while the write waits.
  EXPECT_NE(model.sink.bytes.find("written before"), std::string::npos);
  EXPECT_EQ(model.tones.now, ToneQueue::TimePoint{} + ToneQueue::kLength);
  EXPECT_EQ(model.tones.sounded, 2);
  model.console.DrainTones();
  EXPECT_EQ(model.tones.sounded, 33);
  EXPECT_EQ(model.tones.now, ToneQueue::TimePoint{} + 33 * ToneQueue::kLength);
}

}  // namespace
}  // namespace tokos
