// tokos-intro as a shell runs it: the arguments it answers on standard output without touching
// the terminal, and the rest it ignores.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "intro/screen_texts.hpp"
#include "project/version.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::PtyOptions;
using test::PtyRun;

PtyOptions Intro(std::vector<std::string> arguments) {
  PtyOptions options = test::Intro();
  options.arguments = std::move(arguments);
  return options;
}

// What the terminal shows of text written to it in its usual output modes.
std::string AsTheTerminalGetsIt(const std::string& text) {
  std::string bytes;
  for (const char c : text) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return bytes;
}

// The answer is the only thing that reaches the terminal: when standard output is the terminal
// its bytes are exactly the text, and when it is not the terminal gets nothing at all.
TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndLeaveTheTerminalAsItWas) {
  const std::string version = "tokos-intro " + std::string(kVersion) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    bool help;  // else the version
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"an-argument", "--version", "--help"}, false},  // the first one asked for is answered
  };
  for (const Case& c : cases) {
    for (const bool on_terminal : {false, true}) {
      const std::string label = c.arguments.back() + (on_terminal ? ", on the terminal" : "");
      PtyOptions options = Intro(c.arguments);
      options.streams_on_terminal = on_terminal;
      PtyRun run(options);
      const int status = run.WaitExit();
      ASSERT_TRUE(WIFEXITED(status)) << label;
      EXPECT_EQ(WEXITSTATUS(status), 0) << label;
      const std::string answer = on_terminal ? run.Output() : run.Stdout();
      if (c.help) {
        EXPECT_TRUE(answer.starts_with("usage: tokos-intro")) << answer;
        for (const char* says :
             {"tt_l.CHN", "current directory", "Ctrl-\\ leaves", "man tokos-intro"})
          EXPECT_NE(answer.find(says), std::string::npos) << says << " in " << answer;
      } else {
        EXPECT_EQ(answer, on_terminal ? AsTheTerminalGetsIt(version) : version) << label;
      }
      if (on_terminal) {
        EXPECT_EQ(answer.find('\x1b'), std::string::npos) << label << ": " << answer;
      } else {
        EXPECT_EQ(run.Output(), "") << label;
      }
      EXPECT_EQ(run.Stderr(), "") << label;
      EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow())) << label;
    }
  }
}

// Any other argument, one that looks like an option among them, is no question: the run starts.
TEST(CommandLine, OtherArgumentsAreIgnored) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--helpme"}, {"-h", "-v", "tt_l"}, {"--", "--HELP"}}) {
    PtyRun run(Intro(arguments));
    ASSERT_TRUE(test::WaitsForALine(run)) << arguments.front();
    EXPECT_TRUE(run.Screen().Row(21).starts_with(intro::ScreenTexts::ContinuePrompt));
    EXPECT_EQ(run.Stdout(), "");
    run.Signal(SIGQUIT);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << arguments.front();
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Standard output that takes nothing is said so, and the status tells it.
TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
  PtyOptions options = Intro({"--version"});
  options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  PtyRun run(options);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(run.Stderr().find("cannot write to standard output"), std::string::npos)
      << run.Stderr();
  EXPECT_EQ(run.Output(), "");
}

}  // namespace
}  // namespace tokos
