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
