/*
 * Checks the console against a model with a recording sink, a scripted keyboard and a tone clock
 * the test moves. Output gathers until Present or a wait sends it as one write; the wait's outcome
 * then returns a key, sounds a tone or ends the run by an exception.
 */
#include "console/console.hpp"

#include <gtest/gtest.h>

#include "console/break_request.hpp"
#include "support/model_console.hpp"

namespace tokos {
namespace {

using test::ModelConsole;
using What = WaitOutcome::What;

TEST(OneFramePerWait, OperationsSendNothingUntilTheWaitThenOneWrite) {
  ModelConsole model;
  model.console.Clear();
  model.console.PlaceCursor(10, 1, Position{1});
  model.console.WriteText("title");
  model.console.NewLine();
  model.console.ShowCursor();
  EXPECT_EQ(model.sink.writes, 0);
  // Runs inside WaitForKey, so it sees what had been sent by the time the wait began.
  model.keyboard.on_wait = [&] {
    EXPECT_EQ(model.sink.writes, 1);
    EXPECT_NE(model.sink.bytes.find("title"), std::string::npos);
    EXPECT_TRUE(model.sink.bytes.ends_with("\x1b[?25h"));  // shown last, where the cursor is
  };
  EXPECT_EQ(model.console.WaitForKey(), (Key{13, 0}));
}

TEST(OneFramePerWait, AnEditOfSeveralOperationsIsOneWrite) {
  ModelConsole model;
  model.console.Clear();
  model.console.EmitText("abc");
  model.console.Present();
  const int before = model.sink.writes;
  for (int i = 0; i < 3; ++i) {  // Esc on three characters: nine operations
    model.console.EmitChar(29);
    model.console.EmitChar(' ');
    model.console.EmitChar(29);
  }
  model.console.Present();
  EXPECT_EQ(model.sink.writes, before + 1);
  model.console.Present();  // nothing new: nothing sent
  EXPECT_EQ(model.sink.writes, before + 1);
}

TEST(OneFramePerWait, ABreakMetWhileWaitingEndsTheRunAfterTheFrame) {
  ModelConsole model;
  model.console.EmitText("typed");
  model.keyboard.outcomes = {{What::kBreak}};
  model.keyboard.on_wait = [] { BreakRequest::Set(); };
  EXPECT_THROW(model.console.WaitForKey(), test::Broke);
  // Ending the run also takes the request down, so it does not carry over into the next test.
  EXPECT_FALSE(BreakRequest::IsSet());
  EXPECT_NE(model.sink.bytes.find("typed"), std::string::npos);
}

TEST(OneFramePerWait, ATerminalGoneEndsTheRun) {
  ModelConsole model;
  model.keyboard.outcomes = {{What::kTerminalGone}};
  EXPECT_THROW(model.console.WaitForKey(), test::Gone);
}

TEST(OneFramePerWait, ATonesTurnComesWhileWaiting) {
  ModelConsole model;
  model.console.EmitText("\a\a");
  model.console.Present();
  EXPECT_EQ(model.tones.sounded, 1);
  // Marks the end of what the first tone sent, so the last check sees only later bytes.
  const std::size_t sent = model.sink.bytes.size();
  model.keyboard.outcomes = {{What::kToneDue}};
  // Moves the clock one full tone length, which makes the second of the two queued tones due.
  model.keyboard.on_wait = [&] { model.tones.now += ToneQueue::kLength; };
  model.console.WaitForKey();
  EXPECT_EQ(model.tones.sounded, 2);
  EXPECT_EQ(model.sink.bytes.substr(sent), "\a");  // sent before the next wait
}

}  // namespace
}  // namespace tokos
