// How a run ends or pauses under the terminal's own events: a stop and a continue from the
// shell's job control, a resize, a small terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "intro/screen_texts.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using intro::ScreenTexts::AlphabetKeyLine;
using intro::ScreenTexts::ContinuePrompt;
using test::PtyOptions;
using test::PtyRun;

// The process of `name` whose parent is `parent`, found in /proc.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  for (pid_t pid = 2; pid < 4194304; ++pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) continue;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(" + name) == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) return pid;
  }
  return -1;
}

bool TitleScreenShown(PtyRun& run) {
  return run.Screen().Row(10).starts_with(AlphabetKeyLine) &&
         run.Screen().Row(21).starts_with(ContinuePrompt);
}

TEST(WaysOut, StoppedAndContinuedByTheShell) {
  PtyOptions shell;
  shell.program = "/bin/bash";
  shell.arguments = {"--norc", "--noprofile", "--noediting", "-i"};
  shell.environment = {"PS1=$ "};
  shell.directory = test::EmptyFolder();
  shell.streams_on_terminal = true;
  PtyRun run(shell);
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("$ ") != std::string::npos; }));
  const termios shell_modes = run.ModesNow();
  run.Write(test::ProgramPath("tokos-intro") + "\r");
  ASSERT_TRUE(run.WaitFor([&] { return TitleScreenShown(run) && run.Screen().CursorVisible(); }));
  const pid_t intro = ChildNamed(run.Pid(), "tokos-intro");
  ASSERT_GT(intro, 0);
  run.Write("ab");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(21).substr(53, 2) == "ab"; }));

  ::kill(intro, SIGTSTP);
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("Stopped") != std::string::npos; }));
  EXPECT_TRUE(test::SameModes(run.ModesNow(), shell_modes))
      << "the shell got the terminal back as it was";
  EXPECT_TRUE(run.Screen().CursorVisible());

  run.Write("fg\r");
  ASSERT_TRUE(run.WaitFor([&] { return (run.ModesNow().c_lflag & ICANON) == 0; }))
      << "raw mode again";
  // The shell wrote over the screen; the program draws it again from its model.
  ASSERT_TRUE(run.WaitFor(
      [&] { return TitleScreenShown(run) && run.Screen().Row(21).substr(53, 2) == "ab"; }));
  run.Write("c\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(1).starts_with("LiGA LoGIA"); }));
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().rfind("$ ") > run.Output().find("LiGA"); }));
  EXPECT_TRUE(test::SameModes(run.ModesNow(), shell_modes));
  run.Write("exit\r");
  run.WaitExit();
}

TEST(WaysOut, AResizeAtThePromptIsRepaintedFromTheModel) {
  PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  options.directory = test::EmptyFolder();
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("typed");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(21).substr(53, 5) == "typed"; }));
  run.ResizeTerminal(12, 50);
  run.Screen().Feed("\x1b[2J");  // a terminal may lose or reflow what it showed
  ASSERT_TRUE(run.WaitFor([&] {
    return run.Screen().Row(10).starts_with(AlphabetKeyLine.substr(0, 43 > 50 ? 50 : 43));
  }));
  run.Write("!");
  run.ResizeTerminal(25, 80);
  run.Screen().Feed("\x1b[2J");
  ASSERT_TRUE(run.WaitFor(
      [&] { return TitleScreenShown(run) && run.Screen().Row(21).substr(53, 6) == "typed!"; }));
  EXPECT_EQ(run.Screen().CursorRow(), 21);
  EXPECT_EQ(run.Screen().CursorColumn(), 60);
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A terminal that goes away ends the run, even where SIGHUP was ignored and so cannot end it.
TEST(WaysOut, AHangUpWithSighupIgnoredEndsTheRun) {
  PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  options.prefix = {"nohup"};
  options.directory = test::EmptyFolder();
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.HangUp();
  const int status = run.WaitExit();
  ASSERT_NE(status, -1) << "still running after the terminal went away";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  EXPECT_LT(run.Usage().ru_utime.tv_sec + run.Usage().ru_stime.tv_sec, 1) << "it spun";
}

TEST(WaysOut, ATerminalOfTwentyByTenShowsWhatFits) {
  PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  options.directory = test::EmptyFolder();
  options.rows = 10;
  options.columns = 20;
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  EXPECT_EQ(run.Screen().Row(10), std::string(AlphabetKeyLine.substr(0, 20)));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
}

TEST(WaysOut, TermUnsetOrDumbChangesNothing) {
  for (const char* term : {"TERM=dumb", "TERM="}) {
    PtyOptions options;
    options.program = test::ProgramPath("tokos-intro");
    options.directory = test::EmptyFolder();
    options.environment = {term};
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run)) << term;
    EXPECT_TRUE(TitleScreenShown(run)) << term;
    run.Write("\r");
    ASSERT_TRUE(WIFEXITED(run.WaitExit())) << term;
  }
}

TEST(WaysOut, StandardOutputClosedOrFullDoesNotMatter) {
  // The screens never go to standard output; only the refusal would, and it is written once.
  for (const char* redirect : {"exec 1>&-; ", "exec 1>/dev/full; "}) {
    PtyOptions options;
    options.program = "/bin/bash";
    options.arguments = {"-c", std::string(redirect) + "exec " + test::ProgramPath("tokos-intro")};
    options.directory = test::EmptyFolder();
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run)) << redirect;
    EXPECT_TRUE(TitleScreenShown(run));
    run.Write("\r");
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << redirect;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  PtyOptions refused;
  refused.program = "/bin/bash";
  refused.arguments = {
      "-c", "exec 1>/dev/full; exec prlimit --stack=65536 " + test::ProgramPath("tokos-intro")};
  PtyRun run(refused);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.Output(), "");
}

}  // namespace
}  // namespace tokos
