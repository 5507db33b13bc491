// tokos-intro as a shell runs it: the arguments it answers on standard output without touching
// the terminal, the rest it ignores, and what the shell writes next after every end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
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

// The first process the shell `parent` started, as /proc tells; -1 before there is one.
pid_t FirstChildOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = -1;
  return children >> child ? child : -1;
}

// Where the shell's MARK stands on the screen, as {row, column}; {0, 0} when it is nowhere.
std::pair<int, int> WhereIsTheMark(PtyRun& run) {
  for (int row = 1; row <= run.Screen().Rows(); ++row) {
    for (int column = 1; column + 3 <= run.Screen().Columns(); ++column) {
      const auto at = [&](int i) { return run.Screen().Cell(row, column + i).character; };
      if (at(0) == U'M' && at(1) == U'A' && at(2) == U'R' && at(3) == U'K') return {row, column};
    }
  }
  return {0, 0};
}

// The program under a shell that goes on with its script after it, as an interactive shell
// does: a break typed at the terminal reaches the whole foreground group, and the shell waits it
// out (trap :), while the program starts with the signal's default action (exec resets it).
PtyOptions UnderAShell(const std::string& command, int rows, const std::string& directory) {
  PtyOptions options;
  options.program = "sh";
  options.arguments = {"-c", "trap : INT QUIT; " + command + "; printf MARK",
                       test::ProgramPath("tokos-intro")};
  options.streams_on_terminal = true;
  options.rows = rows;
  options.directory = directory;
  return options;
}

// One step towards an end: false when what it waits for did not come.
using Step = std::function<bool(PtyRun& run, pid_t program)>;

Step AtThePrompt() {
  return [](PtyRun& run, pid_t) { return test::WaitsForALine(run); };
}
// Keys, and then what shows that the program has taken them, if anything does.
Step Type(std::string keys, std::function<bool(PtyRun&)> taken = {}) {
  return [keys, taken](PtyRun& run, pid_t) {
    run.Write(keys);
    return !taken || run.WaitFor([&] { return taken(run); });
  };
}
std::function<bool(PtyRun&)> Echoed(std::string text) {
  return [text](PtyRun& run) { return run.Screen().Row(21).find(text) != std::string::npos; };
}
bool Cleared(PtyRun& run) {
  return run.Screen().CursorRow() == 1 &&
         run.Screen().Row(21).find_first_not_of(' ') == std::string::npos;
}
// A line and Enter, and the program waits at its next question, on the cursor's row.
Step Answer(std::string line, std::string next_question) {
  return [line, next_question](PtyRun& run, pid_t) {
    run.Write(line + "\r");
    return run.WaitFor([&] {
      return run.Screen().Row(run.Screen().CursorRow()).starts_with(next_question) &&
             run.Screen().CursorColumn() == static_cast<int>(next_question.size()) + 1;
    });
  };
}
Step Signal(int number) {
  return [number](PtyRun&, pid_t program) { return ::kill(program, number) == 0; };
}

// Every end but the refusal leaves the cursor at column 1 of a row of its own, so the shell's
// next output never sticks to the last text; the screen up to it stays as it was, and where the
// last row was in use the terminal scrolls, as the shell's own output would make it.
TEST(ShellAfterTheEnd, WritesOnARowOfItsOwn) {
  const test::TemporaryFolder next("shell-next");
  const std::string pack = test::ProgramPath("tokos-mkchn") + " " + test::ProgramPath("tt_l") +
                           " -o " + next.Path() + "/tt_l.CHN";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  const std::string none = test::EmptyFolder();
  const std::string prompt(intro::ScreenTexts::ContinuePrompt);  // from column 1
  const std::string report = "Error 53  at pgm-ctr: 5 ";
  constexpr int kRowBelow = 0;  // where Enter at the last step leaves the cursor
  struct Case {
    const char* name;
    int rows;
    std::string directory;
    std::vector<Step> steps;  // what brings the end about
    int mark_row;             // where the shell writes next, from column 1
    std::string row_above;    // what the row above it begins with
  };
  const Case cases[] = {
      {"a break typed at the prompt",
       25,
       none,
       {AtThePrompt(), Type("ab", Echoed("ab")), Type("\x1c")},
       22,
       prompt + "ab"},
      {"a break on the terminal's last row", 21, none, {AtThePrompt(), Type("\x1c")}, 21, prompt},
      {"the end after the report", 25, none, {AtThePrompt(), Type("\r")}, 20, report},
      {"the report on the terminal's last row", 19, none, {AtThePrompt(), Type("\r")}, 19, report},
      {"a break at column 1 of an empty row",
       25,
       none,
       {AtThePrompt(), Type("\f", Cleared), Type("\x1c")},
       1,
       ""},
      // The shell says how the program ended, on the row of its own, and goes on below.
      {"the end by a signal",
       25,
       none,
       {AtThePrompt(), Type("x", Echoed("x")), Signal(SIGTERM)},
       23,
       "Terminated"},
      // The next program's last answer: its Enter leaves the cursor at column 1 of the empty
      // row below, where nothing moves.
      {"the next program's end",
       25,
       next.Path(),
       {AtThePrompt(), Answer("", "Capital? "), Answer("1000", "Yearly rate in %? "),
        Answer("5", "Time in years? "),
        Answer("3", "Times a year the interest is added (0 simple; 1, 2, 4, 12 compound)? "),
        Answer("1", "Another (Y/N)? "), Type("N\r")},
       kRowBelow,
       "Another (Y/N)? N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRun run(UnderAShell("\"$0\"", c.rows, c.directory));
    pid_t program = -1;
    ASSERT_TRUE(run.WaitFor([&] { return (program = FirstChildOf(run.Pid())) > 0; }));
    int row_at_the_last_step = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      row_at_the_last_step = run.Screen().CursorRow();
      ASSERT_TRUE(c.steps[i](run, program))
          << "step " << i << "; the cursor's row: " << run.Screen().Row(run.Screen().CursorRow());
    }
    ASSERT_TRUE(run.WaitFor([&] { return run.Output().ends_with("MARK"); }));
    ASSERT_TRUE(WIFEXITED(run.WaitExit()));
    // Enter moves to the row below, or scrolls the window of rows 1 to 24 on its last row.
    const int mark_row =
        c.mark_row == kRowBelow ? std::min(row_at_the_last_step + 1, 24) : c.mark_row;
    EXPECT_EQ(WhereIsTheMark(run), std::pair(mark_row, 1)) << run.Screen().Row(mark_row);
    if (mark_row > 1) {
      EXPECT_TRUE(run.Screen().Row(mark_row - 1).starts_with(c.row_above))
          << run.Screen().Row(mark_row - 1);
    }
  }
}

// The one exception: the refusal's text on standard output is exact, without a line break.
TEST(ShellAfterTheEnd, FollowsTheRefusalOnItsRow) {
  PtyRun run(UnderAShell("prlimit --stack=65536 \"$0\"", 25, test::EmptyFolder()));
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().ends_with("MARK"); }));
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
  EXPECT_EQ(run.Output(), "Program too big to fit in memoryMARK");
}

}  // namespace
}  // namespace tokos
