// Typing at the real continue prompt, on a pseudo-terminal read back by libvterm.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "intro/screen_texts.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using intro::ScreenTexts::ContinuePrompt;
using test::PtyOptions;
using test::PtyRun;

using test::Intro;

bool AtPrompt(PtyRun& run) {
  return run.WaitFor([&] {
    return run.Screen().Row(21).starts_with(ContinuePrompt) && run.Screen().CursorVisible();
  });
}

std::string Typed(PtyRun& run, std::size_t length) {
  return run.Screen().Row(21).substr(53, length);
}

void ExpectCleanEnd(PtyRun& run, int status) {
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_EQ(run.Stdout(), "");
}

TEST(Prompt, TypingEditingAndEnter) {
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  EXPECT_EQ(run.Screen().CursorColumn(), 54);
  run.Write(
      "abc\x7f"
      "d\x1b[Dx");  // Backspace, then Left as xterm sends it
  ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 4) == "abx "; }));
  run.Write("\r");
  EXPECT_TRUE(
      run.WaitFor([&] { return run.Screen().Row(1).starts_with("LiGA LoGIA"); }));  // the page
  ExpectCleanEnd(run, run.WaitExit());
}

TEST(Prompt, EscapeSequencesOfTheCommonTerminals) {
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  // Linux console F1, application-mode Left (erases it), xterm Ctrl-Left, an unknown sequence.
  run.Write("a\x1b[[A\x1bODb\x1b[1;5Dc\x1b[200~d");
  // F1 and Ctrl-Left are keys without a code: each an empty-looking cell.
  ASSERT_TRUE(run.WaitFor([&] {
    return Typed(run, 5) ==
           "ab c"
           "d";
  }));
  run.Write("\x1b");  // a lone Esc: after its short timeout it empties the line
  EXPECT_TRUE(
      run.WaitFor([&] { return Typed(run, 5) == "     " && run.Screen().CursorColumn() == 54; }));
  run.Write("\r");
  ExpectCleanEnd(run, run.WaitExit());
}

TEST(Prompt, KeysTypedBeforeThePromptAreUsed) {
  PtyOptions options = Intro();
  // Before the program starts: the terminal's line discipline takes them in, Enter as a line
  // feed, which is still Enter at the prompt.
  options.typed_ahead = "early\r";
  PtyRun run(options);
  const int status = run.WaitExit();
  ExpectCleanEnd(run, status);
  // The keys were echoed at the prompt, and Enter among them went on to the page.
  EXPECT_NE(run.Output().find("early"), std::string::npos);
  EXPECT_TRUE(run.Screen().Row(1).starts_with("LiGA LoGIA"));
}

// Enter is 13; a line feed typed at the prompt (Ctrl-J) is a key like any other, even as the
// very first one.
TEST(Prompt, ALineFeedAsTheFirstKeyIsEchoedNotEnter) {
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\n");
  ASSERT_TRUE(run.WaitFor(
      [&] { return run.Screen().CursorRow() == 22 && run.Screen().CursorColumn() == 1; }));
  run.Write("x");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(22).starts_with("x "); }));
  EXPECT_FALSE(run.Exited());
  EXPECT_FALSE(run.Screen().Row(1).starts_with("LiGA LoGIA"));
  run.Write("\r");
  EXPECT_TRUE(run.WaitFor([&] { return run.Screen().Row(1).starts_with("LiGA LoGIA"); }));
  ExpectCleanEnd(run, run.WaitExit());
}

TEST(Prompt, CtrlCIsAnOrdinaryKey) {
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\x03z");
  ASSERT_TRUE(run.WaitFor(
      [&] { return run.Screen().Row(21).substr(53, 4) == "\xe2\x99\xa5z"; }));  // the heart glyph
  EXPECT_FALSE(run.Exited());
  run.Write("\r");
  ExpectCleanEnd(run, run.WaitExit());
}

TEST(Prompt, ABreakEndsTheRunAtOnceWithTheScreenKept) {
  for (const bool by_key : {true, false}) {
    PtyRun run(Intro());
    ASSERT_TRUE(AtPrompt(run));
    run.Write("ab");
    ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 2) == "ab"; }));
    if (by_key) {
      run.Write(
          "\x1c"
          "cd\r");  // Ctrl-\; what follows it is discarded
    } else {
      run.Signal(SIGINT);
    }
    const int status = run.WaitExit();
    ExpectCleanEnd(run, status);
    EXPECT_EQ(Typed(run, 3), "ab ") << (by_key ? "Ctrl-\\" : "SIGINT");
    EXPECT_EQ(run.InputLeft(), "") << "keys typed with the break reached the shell";
    EXPECT_EQ(run.Screen().CursorRow(), 22);  // on a row of its own for the shell
    EXPECT_EQ(run.Screen().CursorColumn(), 1);
  }
}

TEST(Prompt, SigtermAtThePromptPutsTheTerminalBack) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    PtyRun run(Intro());
    ASSERT_TRUE(AtPrompt(run));
    run.Signal(signal_number);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
    EXPECT_TRUE(run.Screen().CursorVisible());
    // Put back, and then on to column 1 of a row of its own, in the same last write.
    EXPECT_TRUE(run.Output().ends_with("\x1b[m\x1b[?25h\r\n"));
    EXPECT_EQ(run.Screen().Row(21).substr(0, ContinuePrompt.size()), ContinuePrompt);
    EXPECT_EQ(run.Screen().CursorRow(), 22);
    EXPECT_EQ(run.Screen().CursorColumn(), 1);
  }
}

}  // namespace
}  // namespace tokos
