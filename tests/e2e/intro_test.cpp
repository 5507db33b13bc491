// The real tokos-intro on its own pseudo-terminal, read back by a real terminal emulator.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "intro/screen_texts.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using intro::ScreenTexts::AlphabetKeyLine;
using intro::ScreenTexts::CreditLine;
using test::ProgramPath;
using test::PtyOptions;
using test::PtyRun;

std::string At(std::size_t column, std::string_view text) {
  std::string row(column - 1, ' ');
  row += text;
  row.resize(80, ' ');
  return row;
}

// A screen written down in a file, rather than made from the program's own texts: a slip in a
// stored text shows against it. The rows it leaves out are empty.
std::vector<std::string> Golden(const std::string& name) {
  std::ifstream in(std::string(TOKOS_GOLDEN_DIR) + "/" + name);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(At(1, line));
  EXPECT_FALSE(rows.empty()) << name;
  rows.resize(25, std::string(80, ' '));
  return rows;
}

PtyOptions Intro() {
  PtyOptions options = test::Intro();
  // What a shell left on the screen: the program must not clear it before its first step.
  for (int row = 1; row <= 25; ++row)
    options.screen_before += "\x1b[" + std::to_string(row) + ";1Hbefore";
  return options;
}

// Presses Enter at the prompt and waits for the end: with no next program in the folder, the
// run ends after the page with its report.
int PastThePrompt(PtyRun& run) {
  run.Write("\r");
  return run.WaitExit();
}

TEST(Intro, DrawsTheTitleScreenCellByCell) {
  ASSERT_EQ(CreditLine.size(), 29u) << "the layout below is for the default settings";
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  const auto rows = Golden("title_screen.txt");
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(run.Screen().Row(row), rows[static_cast<std::size_t>(row - 1)]) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      const auto cell = run.Screen().Cell(row, column);
      ASSERT_EQ(cell.background, 0) << row << "," << column;
      if (cell.character != U' ') ASSERT_EQ(cell.foreground, 7) << row << "," << column;
    }
  }
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_EQ(run.Screen().CursorRow(), 21);
  EXPECT_EQ(run.Screen().CursorColumn(), 54);
  const int status = PastThePrompt(run);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto page = Golden("explanation_page.txt");
  for (int row = 1; row <= 17; ++row)
    EXPECT_EQ(run.Screen().Row(row), page[static_cast<std::size_t>(row - 1)]) << "row " << row;
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_EQ(run.Stderr(), "");
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  // The colours the program set are put back before the end.
  EXPECT_GT(run.Output().rfind("\x1b[m"), run.Output().rfind("\x1b[0;37;40m"));
}

// Every cell of the box is light grey on black, blanks included, from the title screen to the
// report at the end, on a light theme: on a terminal that erases in the current background, on
// one that erases in its default colours, and on one the terminal database does not know.
TEST(Intro, EveryCellOfTheBoxIsLightGreyOnBlackToTheEnd) {
  struct Terminal {
    const char* term;
    bool erase_paints_background;
  };
  for (const Terminal terminal :
       {Terminal{"TERM=xterm-256color", true}, Terminal{"TERM=screen", false},
        Terminal{"TERM=no-such-terminal", false}}) {
    PtyOptions options = Intro();
    options.environment = {terminal.term};
    options.terminal = {.erase_paints_background = terminal.erase_paints_background, .light = true};
    PtyRun run(options);
    const auto expect_box = [&](const char* when) {
      for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
          const auto cell = run.Screen().Cell(row, column);
          ASSERT_EQ(cell.background, 0)
              << terminal.term << " " << when << " " << row << "," << column;
          if (cell.character != U' ') ASSERT_EQ(cell.foreground, 7);
        }
      }
    };
    ASSERT_TRUE(test::WaitsForALine(run)) << terminal.term;
    expect_box("at the prompt");
    ASSERT_TRUE(WIFEXITED(PastThePrompt(run))) << terminal.term;
    EXPECT_EQ(run.Screen().Row(19).substr(0, 6), "Error ") << terminal.term;
    expect_box("after the report");
  }
}

// The renderer moves down with line feeds where they are cheaper; what a line feed does is the
// terminal's output modes' business, and each way the screens come out the same.
TEST(Intro, DrawsTheSameWhateverALineFeedDoesOnTheWay) {
  const auto rows = Golden("title_screen.txt");
  for (const tcflag_t off : {tcflag_t{0}, tcflag_t{ONLCR}, tcflag_t{OPOST}}) {
    PtyOptions options = Intro();
    options.output_modes_off = off;
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run)) << off;
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(run.Screen().Row(row), rows[static_cast<std::size_t>(row - 1)])
          << "row " << row << ", output modes off " << off;
    }
    run.Write("\r");
    ASSERT_TRUE(WIFEXITED(run.WaitExit())) << off;
    EXPECT_EQ(run.Screen().Row(3).substr(0, 70),
              "To prOblhma toy tOkoy eInai Ena ... dyskoloYtsiko mauhmatikO prOblhma.")
        << off;
    EXPECT_EQ(run.Screen().Row(19).substr(0, 28), "Error 53  at pgm-ctr: 5     ") << off;
  }
}

// A signal pending at the start acts before the first step, and the terminal gets not a byte:
// a break ends the run with status 0 and the screen as the shell left it; an ending signal ends
// it by that signal, with nothing drawn that would need putting back.
TEST(Intro, ASignalPendingAtTheStartActsBeforeTheFirstStep) {
  struct Case {
    int signal_number;
    bool a_break;
  };
  for (const auto& [signal_number, a_break] :
       {Case{SIGQUIT, true}, Case{SIGINT, true}, Case{SIGTERM, false}, Case{SIGHUP, false}}) {
    SCOPED_TRACE(test::SignalName(signal_number));
    PtyOptions options = Intro();
    options.pending_signals = {signal_number};
    PtyRun run(options);
    const int status = run.WaitExit();
    if (a_break) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
    }
    EXPECT_EQ(run.Output(), "");
    EXPECT_EQ(run.Screen().Row(3).substr(0, 6), "before");
    EXPECT_EQ(run.Stdout(), "");
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  }
}

TEST(Intro, RefusesToStartWithTooLittleStack) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' start-up fails on a stack limit that is not a whole number of pages.
  constexpr const char* kJustBelow = "--stack=258048";
#else
  constexpr const char* kJustBelow = "--stack=262143";
#endif
  for (const char* limit : {"--stack=65536", kJustBelow}) {  // the budget is 262144
    PtyOptions options = Intro();
    options.prefix = {"prlimit", limit};
    PtyRun run(options);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(run.Stdout(), "Program too big to fit in memory") << limit;
    EXPECT_EQ(run.Output(), "");
    EXPECT_EQ(run.Screen().Row(3).substr(0, 6), "before");
  }
}

// Below some stack limit not even the C library's own start fits (nor, linked dynamically, the
// loader's): a program dies there before any of its code runs. Wherever that start fits, the
// refusal is written: the check is the first thing the program does. The yardstick is the least
// such a program does, linked as the program is. With the stack laid out without its random
// offset (setarch -R) both are exact: under one limit, environments of growing size cross the
// edge, and wherever the yardstick still starts, the program refuses. With the random offset the
// kernel leaves up to 8 KiB of the stack unused, and the C library's start reads a path into
// 4 KiB of it: 12 KiB above the least limit the yardstick starts under, the program refuses
// every time.
TEST(Intro, RefusesWhereverTheLibrariesOwnStartFitsTheStack) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own start needs far more stack than the program's check";
#endif
  enum class Outcome { kDied, kRefused, kOther };
  // Both under names of the same length: the kernel puts the name on the stack, twice.
  const test::TemporaryFolder names("stack");
  const auto under = [&](const char* name, int limit, std::size_t padding, bool fixed_layout) {
    PtyOptions options = Intro();
    options.program = names.Path() + "/" + name;
    options.prefix = {"prlimit", "--stack=" + std::to_string(limit)};
    if (fixed_layout) options.prefix.insert(options.prefix.begin(), {"setarch", "-R"});
    options.environment = {"PADDING=" + std::string(padding, 'x')};
    PtyRun run(options);
    const int status = run.WaitExit();
    if (WIFSIGNALED(status)) return Outcome::kDied;
    const bool refused = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                         run.Stdout() == "Program too big to fit in memory" && run.Output().empty();
    return refused ? Outcome::kRefused : Outcome::kOther;
  };
  struct Pair {
    std::string program;
    std::string yardstick;
  };
  std::vector<Pair> pairs = {{"tokos-intro", "tokos_test_least_start"}};
  if (::access(ProgramPath("tokos_test_static_intro").c_str(), X_OK) == 0)
    pairs.push_back({"tokos_test_static_intro", "tokos_test_static_least_start"});
  constexpr int kPage = 4096;
  constexpr int kLimit = 4 * kPage;
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.program);
    for (const auto& [name, program] : {std::pair{"y", pair.yardstick}, {"p", pair.program}}) {
      ::unlink((names.Path() + "/" + name).c_str());
      ASSERT_EQ(::symlink(ProgramPath(program).c_str(), (names.Path() + "/" + name).c_str()), 0);
    }
    int started = 0;
    int died = 0;
    for (std::size_t padding = 0; padding < kLimit; padding += 256) {
      if (under("y", kLimit, padding, true) != Outcome::kRefused) {
        ++died;
        continue;
      }
      ++started;
      EXPECT_EQ(under("p", kLimit, padding, true), Outcome::kRefused)
          << "under " << kLimit << " bytes, with " << padding << " bytes more of environment";
    }
    EXPECT_GT(started, 0);
    EXPECT_GT(died, 0) << "no environment crossed the edge of " << kLimit << " bytes";
    int least = 0;
    for (int limit = 2 * kPage; limit <= 64 * kPage && least == 0; limit += kPage)
      if (under("y", limit, 0, true) == Outcome::kRefused) least = limit;
    ASSERT_GT(least, 0) << "the yardstick never started";
    for (int run = 0; run < 20; ++run)
      EXPECT_EQ(under("p", least + 3 * kPage, 0, false), Outcome::kRefused) << "run " << run;
  }
}

// Under the smallest address-space limit the program can start in at all, there is no room for
// the memory it reserves: it refuses there, cleanly, and runs where there is room.
TEST(Intro, RefusesToStartWhereItsMemoryCannotBeReserved) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a sanitized build starts only without an address-space limit";
#endif
  enum class Outcome { kNotStarted, kRefused, kRuns };
  const auto under = [](std::uint64_t limit) {
    PtyOptions options = Intro();
    options.prefix = {"prlimit", "--as=" + std::to_string(limit)};
    PtyRun run(options);
    if (run.WaitFor(
            [&] { return run.Exited() || run.Output().find("\x1b[?25h") != std::string::npos; }) &&
        !run.Exited()) {
      return Outcome::kRuns;
    }
    const int status = run.WaitExit();
    const bool refused = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                         run.Stdout() == "Program too big to fit in memory" && run.Output().empty();
    return refused ? Outcome::kRefused : Outcome::kNotStarted;
  };
  std::uint64_t low = std::uint64_t{1} << 20;
  std::uint64_t high = std::uint64_t{1} << 30;
  ASSERT_EQ(under(low), Outcome::kNotStarted);
  ASSERT_EQ(under(high), Outcome::kRuns);
  while (high - low > 64 * 1024) {  // the least limit it starts under, to 64 KiB
    const std::uint64_t middle = low + (high - low) / 2;
    (under(middle) == Outcome::kNotStarted ? low : high) = middle;
  }
  EXPECT_EQ(under(high), Outcome::kRefused) << "under " << high << " bytes";
}

TEST(Intro, RunsWithTheStackBudgetAndMore) {
  for (const char* limit : {"--stack=262144", "--stack=unlimited"}) {
    PtyOptions options = Intro();
    options.prefix = {"prlimit", limit};
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run)) << limit;
    EXPECT_EQ(run.Screen().Row(10).substr(0, 43), AlphabetKeyLine) << limit;
    const int status = PastThePrompt(run);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(run.Stdout(), "") << limit;
  }
}

TEST(Intro, WithoutATerminalSaysSoAndFails) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // a new session has no controlling terminal
    ::dup2(err[1], 2);
    const std::string program = ProgramPath("tokos-intro");
    ::execl(program.c_str(), program.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(err[1]);
  const std::string message = test::ReadToEnd(err[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(message.find("no terminal"), std::string::npos) << message;
}

// There is a terminal, but it cannot be opened: that is what the program says, and why, not
// that it has none. Held exclusively (which root may open all the same, so the program runs as
// nobody then), or no descriptor left to the process (a statically linked build only: a dynamic
// one's loader needs the descriptor first).
TEST(Intro, ATerminalThatCannotBeOpenedIsReportedAsSuch) {
  struct Case {
    std::vector<std::string> prefix;
    bool exclusive;
    std::string why;
  };
  std::vector<std::string> as_nobody;
  if (::geteuid() == 0) as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const Case& unopenable : {Case{as_nobody, true, "Device or resource busy"},
                                 Case{{"prlimit", "--nofile=3"}, false, "Too many open files"}}) {
    PtyOptions options = Intro();
    options.prefix = unopenable.prefix;
    options.exclusive = unopenable.exclusive;
    PtyRun run(options);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (run.Stderr().find("error while loading shared libraries") != std::string::npos) continue;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(run.Stderr(),
              "tokos-intro: cannot open the terminal /dev/tty: " + unopenable.why + "\n");
    EXPECT_EQ(run.Output(), "");
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  }
}

TEST(Intro, OnALargerTerminalTouchesOnlyItsBox) {
  PtyOptions options = Intro();
  options.rows = 30;
  options.columns = 100;
  options.screen_before.clear();
  for (int row = 1; row <= 30; ++row) {
    options.screen_before += "\x1b[" + std::to_string(row) + ";1H" + std::string(100, '#');
  }
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  const auto rows = Golden("title_screen.txt");
  for (int row = 1; row <= 30; ++row) {
    const std::string shown = run.Screen().Row(row);
    if (row <= 25) {
      EXPECT_EQ(shown.substr(0, 80), rows[static_cast<std::size_t>(row - 1)]) << row;
      EXPECT_EQ(shown.substr(80), std::string(20, '#')) << row;
    } else {
      EXPECT_EQ(shown, std::string(100, '#')) << row;
    }
  }
  ASSERT_TRUE(WIFEXITED(PastThePrompt(run)));
  for (int row = 26; row <= 30; ++row)
    EXPECT_EQ(run.Screen().Row(row), std::string(100, '#')) << row;
}

TEST(Intro, OnAFortyColumnTerminalDrawsFortyByTwentyFive) {
  PtyOptions options = Intro();
  options.columns = 40;
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  // The 43 characters of the key line fit no 40-column row: it starts at column 1 and wraps,
  // and the rows it adds make the prompt scroll the window once.
  EXPECT_EQ(run.Screen().Row(9), std::string(AlphabetKeyLine.substr(0, 40)));
  EXPECT_EQ(run.Screen().Row(10).substr(0, 3), AlphabetKeyLine.substr(40));
  EXPECT_EQ(run.Screen().Row(23).substr(24), "PatHste <ENTER> ");
  const int status = PastThePrompt(run);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tokos
