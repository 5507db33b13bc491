// How a run ends or pauses under the system's and the terminal's own events: every signal, a
// stop and a continue, a hang-up, output stopped, a resize, a small terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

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

char ProcessStateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

bool TitleScreenShown(PtyRun& run) {
  return run.Screen().Row(10).starts_with(AlphabetKeyLine) &&
         run.Screen().Row(21).starts_with(ContinuePrompt);
}

std::string Typed(PtyRun& run, std::size_t length) {
  return run.Screen().Row(21).substr(53, length);
}

using test::Intro;

// Whether the process has `signal_number` ignored, as /proc tells.
bool Ignores(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) {
      const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
      return ((ignored >> (signal_number - 1)) & 1U) != 0;
    }
  }
  return false;
}

bool IsBreak(int signal_number) { return signal_number == SIGINT || signal_number == SIGQUIT; }

class EverySignal : public ::testing::TestWithParam<int> {};

// The parent sees the true status: the process ends by the signal that ended it, after the
// terminal was put back. SIGINT and SIGQUIT are the break: an orderly end, status 0.
TEST_P(EverySignal, AtThePromptEndsTheRunWithTheTerminalPutBack) {
  const int signal_number = GetParam();
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("ab");
  ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 2) == "ab"; }));
  run.Signal(signal_number);
  const int status = run.WaitExit();
  if (IsBreak(signal_number)) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
  }
  // The screen is left as it was, and the cursor at column 1 of a row of its own, for the shell.
  EXPECT_EQ(run.Screen().Row(21).substr(53, 2), "ab");
  EXPECT_EQ(run.Screen().CursorRow(), 22);
  EXPECT_EQ(run.Screen().CursorColumn(), 1);
  EXPECT_EQ(test::LeftBroken(run), "");
}

// Whoever started the program asked for the signal to be ignored (nohup, a shell's background
// job): it stays so, and the run goes on untouched by it.
TEST_P(EverySignal, IgnoredAtTheStartStaysIgnored) {
  const int signal_number = GetParam();
  PtyOptions options = Intro();
  options.ignored_signals = {signal_number};
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  EXPECT_TRUE(Ignores(run.Pid(), signal_number));
  run.Signal(signal_number);
  run.Write("z");
  ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 1) == "z"; }));
  EXPECT_TRUE(Ignores(run.Pid(), signal_number));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::LeftBroken(run), "");
}

INSTANTIATE_TEST_SUITE_P(WaysOut, EverySignal, ::testing::ValuesIn(test::EndingSignals()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = test::SignalName(info.param).substr(3);
                           std::erase(name, '+');
                           return name;
                         });

// The terminal window closed: the run ends at once, writes nothing (there is nothing left to
// write to), does not spin, and its status says the terminal went: the hang-up signal, or, when
// that is ignored (nohup), the status a shell gives a hang-up, 129. As the session's leader the
// program is sent SIGHUP and SIGCONT; as a job under a shell only the end of its input tells.
TEST(WaysOut, AHangUpEndsTheRunWhateverSighupDoes) {
  struct Case {
    bool ignored;
    bool as_a_job;
  };
  for (const Case& hang_up : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(hang_up.ignored ? "SIGHUP ignored" : "SIGHUP caught") +
                 (hang_up.as_a_job ? ", as a job" : ", as the session's leader"));
    PtyOptions options = Intro();
    if (hang_up.ignored) options.ignored_signals = {SIGHUP};
    options.as_a_job = hang_up.as_a_job;
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run));
    run.HangUp();
    const int status = run.WaitExit();
    ASSERT_NE(status, -1) << "still running after the hang-up";
    if (hang_up.ignored) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 129);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGHUP);
    }
    EXPECT_LT(test::CpuSeconds(run), 0.5);
    EXPECT_EQ(run.Stderr(), "");
  }
}

// Hung up while the program writes (output stopped, so the page cannot go out): the run ends
// there, and the next program is never started on a terminal that is gone.
TEST(WaysOut, AHangUpWhileWritingEndsTheRunThere) {
  const test::TemporaryFolder folder("hung-up");
  const std::string marker = folder.Path() + "/started";
  const std::string script = folder.Path() + "/next.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch " << marker << "\n";
  const std::string pack = test::ProgramPath("tokos-mkchn") + " --plain --foreign " + script +
                           " -o " + folder.Path() + "/tt_l.CHN";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  PtyOptions options = Intro();
  options.directory = folder.Path();
  options.ignored_signals = {SIGHUP};
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.StopOutput();
  run.Write("\rx");  // Enter is taken, and the page cannot go out, so x stays unread
  ASSERT_TRUE(run.WaitFor([&] { return run.InputQueued() == 1; }));
  run.HangUp();
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 129);
  EXPECT_FALSE(std::ifstream(marker).good()) << "the next program ran";
}

// Output stopped (tcflow, a terminal's XOFF) while the program writes or waits: an ending still
// ends at once with the modes put back, and once output flows again nothing is left broken.
TEST(WaysOut, StoppedOutputDoesNotHoldTheEnd) {
  struct Case {
    int signal_number;
    bool writing;  // blocked in the echo of a key, or waiting for one
  };
  for (const Case& ending :
       {Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGTERM, false}, Case{SIGINT, false}}) {
    PtyRun run(Intro());
    ASSERT_TRUE(test::WaitsForALine(run));
    run.StopOutput();
    if (ending.writing) {
      run.Write("ab");  // the echo of a cannot go out, so b stays unread
      ASSERT_TRUE(run.WaitFor([&] { return run.InputQueued() == 1; }));
    }
    const auto sent = std::chrono::steady_clock::now();
    run.Signal(ending.signal_number);
    const int status = run.WaitExit();
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_NE(status, -1) << test::SignalName(ending.signal_number) << " held by stopped output";
    std::printf("%s with output stopped: ended after %.1f ms\n",
                test::SignalName(ending.signal_number).c_str(),
                std::chrono::duration<double, std::milli>(took).count());
    if (IsBreak(ending.signal_number)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal_number) << status;
    }
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
    run.ResumeOutput();
    run.Write("\x11");  // and Ctrl-Q, as a user would press it
    run.TakeOutput(std::chrono::milliseconds(0));
    EXPECT_EQ(test::LeftBroken(run), "");
    EXPECT_EQ(run.InputLeft(), ending.writing ? "b" : "");  // the Ctrl-Q was flow control
  }
}

// Ctrl-S at the prompt is a key: raw mode has flow control off. An ending right after it.
TEST(WaysOut, CtrlSAtThePromptThenAnEnding) {
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\x13");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().CursorColumn() == 55; }));
  run.Signal(SIGTERM);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  run.Write("\x11");
  EXPECT_EQ(test::LeftBroken(run), "");
  EXPECT_EQ(run.InputLeft(), "");
}

// A stop from outside (kill -TSTP) with no shell to tidy up: the program itself gives the
// terminal back as it found it, and on the continue takes raw mode again and repaints at once,
// before any key.
TEST(WaysOut, StoppedAndContinuedWithoutAShell) {
  PtyOptions options = Intro();
  options.as_a_job = true;
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("ab");
  ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 2) == "ab"; }));
  const termios raw = run.ModesNow();

  run.Signal(SIGTSTP);
  ASSERT_TRUE(run.WaitFor([&] { return run.ProcessState() == 'T'; }));
  run.TakeOutput(std::chrono::milliseconds(0));
  EXPECT_EQ(test::LeftBroken(run), "");
  // Whatever the terminal showed meanwhile is gone from it, and a program run meanwhile left
  // its cursor hidden.
  run.Screen().Feed("\x1b[m\x1b[2J\x1b[1;1H[1]+  Stopped   tokos-intro\r\n$ \x1b[?25l");

  run.Signal(SIGCONT);
  ASSERT_TRUE(run.WaitFor([&] { return test::SameModes(run.ModesNow(), raw); }));
  ASSERT_TRUE(run.WaitFor([&] {
    return TitleScreenShown(run) && Typed(run, 3) == "ab " && run.Screen().CursorColumn() == 56;
  })) << "no repaint without a key";
  EXPECT_EQ(run.Screen().Row(1), std::string(80, ' '));
  EXPECT_TRUE(run.WaitFor([&] { return run.Screen().CursorVisible(); }))
      << "the line is read with the cursor shown";
  run.Write("c\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(1).starts_with("LiGA LoGIA"); }));
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(test::LeftBroken(run), "");
}

// A program of the set that overflows its stack after drawing: the fault is met on a stack of
// its own, and the terminal is put back before the process ends by it.
TEST(WaysOut, AStackOverflowAfterDrawingPutsTheTerminalBack) {
  PtyOptions options;
  options.program = test::ProgramPath("tokos_test_stack_overflow");
  PtyRun run(options);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(run.Screen().Row(1).starts_with("drawn before the overflow"));
  EXPECT_EQ(test::LeftBroken(run), "");
}

// An ending sent after the program's last wait, while it goes on to its end or to the hand-over,
// is not lost: the process ends by it with the terminal put back, and no next program starts.
// The next program is this one again, standalone, so that no copy of its code looks at the
// signals on the way; packed as foreign, it would find the mask of the start, which here blocks
// SIGTERM, and start afresh.
TEST(WaysOut, AnEndingAfterTheLastWaitIsNotLost) {
  struct Case {
    const char* then;
    int signal_number;
    bool foreign_next;
  };
  for (const Case& late : {Case{"end", SIGTERM, false}, Case{"end", SIGUSR1, false},
                           Case{"hand-over", SIGTERM, true}, Case{"hand-over", SIGHUP, false}}) {
    SCOPED_TRACE(std::string(late.then) + " " + test::SignalName(late.signal_number) +
                 (late.foreign_next ? ", a foreign next program" : ""));
    const test::TemporaryFolder folder("late");
    const std::string program = test::ProgramPath("tokos_test_signal_after_the_last_wait");
    const std::string pack = test::ProgramPath("tokos-mkchn") + " --standalone " +
                             (late.foreign_next ? "--foreign " : "") + program + " -o " +
                             folder.Path() + "/next.CHN";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    PtyOptions options;
    options.program = program;
    options.arguments = {late.then, std::to_string(late.signal_number)};
    options.directory = folder.Path();
    options.blocked_signals = {SIGTERM};
    PtyRun run(options);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << run.Screen().Row(2);
    EXPECT_EQ(WTERMSIG(status), late.signal_number);
    EXPECT_TRUE(run.Screen().Row(1).starts_with("drawn before the signal"));
    EXPECT_FALSE(std::ifstream(folder.Path() + "/started").good()) << "the next program ran";
    EXPECT_EQ(test::LeftBroken(run), "");
  }
}

// A moment after the prompt shows, the introduction has made the guardian of the exec window.
// Every end of the run that puts the terminal back ends it first, so that the terminal is put
// back once, by the run, and nothing is left running; kill -KILL, which the run never sees,
// leaves the putting back to the guardian. As a job, as under a shell: a guardian left to find
// the pipe closed would write on the terminal after the run.
TEST(WaysOut, AtThePromptTheGuardianLeavesEveryEndToTheRunButKillKill) {
  struct Case {
    const char* what;
    int signal_number;  // 0: the break typed, Ctrl-\ (an orderly end)
    int put_backs;      // the put-back of an ending signal, written once
  };
  for (const Case& end : {Case{"Ctrl-\\", 0, 0}, Case{"kill", SIGTERM, 1},
                          Case{"a fault", SIGSEGV, 1}, Case{"kill -KILL", SIGKILL, 1}}) {
    SCOPED_TRACE(end.what);
    PtyOptions options = Intro();
    options.as_a_job = true;
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run));
    ASSERT_TRUE(run.WaitFor([&] { return !run.OthersInItsSession().empty(); })) << "no guardian";
    run.TakeOutput(std::chrono::milliseconds(50));  // more moments with nothing to do
    EXPECT_EQ(run.OthersInItsSession().size(), 1U) << "a guardian made at each";
    if (end.signal_number == 0) {
      run.Write("\x1c");
    } else {
      run.Signal(end.signal_number);
    }
    const int status = run.WaitExit();
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, end.signal_number) << status;
    ASSERT_TRUE(run.WaitForItsSessionToEnd()) << "a process left behind";
    run.TakeOutput(std::chrono::milliseconds(50));
    EXPECT_EQ(test::PutBacks(run), end.put_backs);
    EXPECT_EQ(test::LeftBroken(run), "");
  }
}

// Stopped (kill -TSTP), the run gives the terminal to the shell as it found it; killed then, its
// guardian leaves the shell's terminal alone, and another job's that runs meanwhile.
TEST(WaysOut, StoppedAndThenKilledTheGuardianPutsBackNothing) {
  PtyOptions options = Intro();
  options.as_a_job = true;
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  ASSERT_TRUE(run.WaitFor([&] { return !run.OthersInItsSession().empty(); })) << "no guardian";
  run.Signal(SIGTSTP);
  ASSERT_TRUE(run.WaitFor([&] { return run.ProcessState() == 'T'; }));
  run.TakeOutput(std::chrono::milliseconds(20));
  const std::size_t put_back = run.Output().size();
  run.Signal(SIGKILL);
  run.WaitExit();
  ASSERT_TRUE(run.WaitForItsSessionToEnd()) << "a process left behind";
  run.TakeOutput(std::chrono::milliseconds(50));
  EXPECT_EQ(run.Output().substr(put_back), "") << "written after the stop";

  // A stop that comes to nothing (no shell: the process group is orphaned) takes the terminal
  // back at once: killed then, the run's terminal is the guardian's to put back again.
  PtyRun alone(Intro());
  ASSERT_TRUE(test::WaitsForALine(alone));
  ASSERT_TRUE(alone.WaitFor([&] { return !alone.OthersInItsSession().empty(); }));
  alone.Signal(SIGTSTP);
  alone.TakeOutput(std::chrono::milliseconds(50));
  alone.Signal(SIGKILL);
  alone.WaitExit();
  ASSERT_TRUE(alone.WaitForItsSessionToEnd());
  EXPECT_EQ(test::LeftBroken(alone), "");
}

// In the background the shell has the terminal, in modes of its own: a guardian made there would
// put the modes of the start back over them, should the run be killed. None is made. (Only a run
// started with SIGTTOU ignored gets as far as a wait there.)
TEST(WaysOut, InTheBackgroundNoGuardianIsMade) {
  PtyOptions options = Intro();
  options.in_the_background = true;
  options.ignored_signals = {SIGTTOU};
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.TakeOutput(std::chrono::milliseconds(60));  // moments with nothing to do
  EXPECT_TRUE(run.OthersInItsSession().empty()) << "a guardian made in the background";
  run.Signal(SIGKILL);
  run.WaitExit();
}

// Steps that may run long without a wait for a key still act on what comes: the tones the end
// waits for (31 of them, about 8 s), and a program that writes texts and never waits, which the
// break ends as well as an ending.
TEST(WaysOut, LongStepsWithoutAWaitForAKeyStillEnd) {
  struct Case {
    const char* then;
    int signal_number;
  };
  for (const Case& late : {Case{"tones", SIGTERM}, Case{"busy", SIGTERM}, Case{"busy", SIGINT}}) {
    SCOPED_TRACE(std::string(late.then) + " " + test::SignalName(late.signal_number));
    PtyOptions options;
    options.program = test::ProgramPath("tokos_test_signal_after_the_last_wait");
    options.arguments = {late.then, std::to_string(late.signal_number)};
    options.directory = test::EmptyFolder();
    PtyRun run(options);
    const int status = run.WaitExit();
    ASSERT_NE(status, -1) << "still running";
    if (IsBreak(late.signal_number)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == late.signal_number) << status;
    }
    // The first tone was sounded, as the terminal's bell, before the end's wait for the rest.
    if (std::string_view(late.then) == "tones")
      EXPECT_NE(run.Output().find('\a'), std::string::npos);
    EXPECT_EQ(test::LeftBroken(run), "");
  }
}

// The faults keep handlers of their own, which the hand-over blocks for the exec: a next program
// of the set takes them in again, and one sent at its prompt puts the terminal back first.
TEST(WaysOut, AFaultSentToTheNextProgramPutsTheTerminalBack) {
  const test::TemporaryFolder folder("fault");
  const std::string pack = test::ProgramPath("tokos-mkchn") + " --standalone " +
                           test::ProgramPath("tt_l") + " -o " + folder.Path() + "/tt_l.CHN";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  for (const int fault : {SIGSEGV, SIGABRT}) {
    PtyOptions options = Intro();
    options.directory = folder.Path();
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run));
    run.Write("\r");
    // tt_l at its first question, its line read with the cursor shown.
    ASSERT_TRUE(run.WaitFor([&] {
      return run.Screen().Row(18).starts_with("tt_l: ") && run.Screen().CursorVisible();
    }));
    run.Signal(fault);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), fault);
    EXPECT_EQ(test::LeftBroken(run), "");
  }
}

// The next program refuses to start after the hand-over (its own check counts its image twice,
// the hand-over's once): the refusal is on standard output, and the terminal is as the
// introduction found it, not raw as the hand-over left it.
TEST(WaysOut, ANextProgramThatRefusesToStartPutsTheTerminalBack) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a sanitized next program aborts under an address-space limit before its check";
#endif
  const test::TemporaryFolder folder("refusal");
  const std::string pack = test::ProgramPath("tokos-mkchn") + " --plain " +
                           test::ProgramPath("tokos_test_big_next_program") + " -o " +
                           folder.Path() + "/tt_l.CHN";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  options.directory = folder.Path();
  options.prefix = {"prlimit", "--as=" + std::to_string(80 << 20)};
  PtyRun run(options);
  if (!run.WaitFor([&] { return run.Screen().CursorVisible(); })) {
    GTEST_SKIP() << "the introduction cannot start under 80 MiB here";
  }
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(run.Stdout(), "Program too big to fit in memory") << run.Screen().Row(19);
  EXPECT_EQ(test::LeftBroken(run), "");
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

  // Continued in the background it stops again, as a read of the keyboard would stop it, and
  // leaves the terminal's modes to the shell; brought to the foreground it is continued again.
  run.Write("bg\r");
  ASSERT_TRUE(run.WaitFor(
      [&] { return run.Output().find("&", run.Output().find("bg")) != std::string::npos; }));
  ASSERT_TRUE(run.WaitFor([&] { return ProcessStateOf(intro) == 'T'; }))
      << "running in the background";
  EXPECT_TRUE(test::SameModes(run.ModesNow(), shell_modes)) << "raw mode taken in the background";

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
  PtyRun run(Intro());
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

// Whatever woke the key wait for a resize or a continue is used up: once the screen is drawn
// again, the program sleeps until a key comes, and uses no processor meanwhile.
TEST(WaysOut, AfterAResizeOrAContinueTheProgramSleeps) {
  enum class Event { kResize, kStopAndContinue };
  for (const Event event : {Event::kResize, Event::kStopAndContinue}) {
    const std::string what = event == Event::kResize ? "a resize" : "a stop and a continue";
    PtyOptions options = Intro();
    options.as_a_job = event == Event::kStopAndContinue;
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run)) << what;
    if (event == Event::kResize) {
      run.ResizeTerminal(30, 100);
    } else {
      run.Signal(SIGSTOP);
      ASSERT_TRUE(run.WaitFor([&] { return run.ProcessState() == 'T'; })) << what;
      run.TakeOutput(std::chrono::milliseconds(0));
    }
    run.Screen().Feed("\x1b[2J");
    if (event == Event::kStopAndContinue) run.Signal(SIGCONT);
    ASSERT_TRUE(run.WaitFor([&] { return TitleScreenShown(run); })) << what << ": no repaint";
    const double before = test::CpuSecondsSoFar(run);
    const auto start = std::chrono::steady_clock::now();
    // Idle: nothing comes, and nothing is waited for but the time to measure over.
    EXPECT_FALSE(run.WaitFor([&] { return run.Exited(); }, std::chrono::milliseconds(400)));
    const double idle =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = test::CpuSecondsSoFar(run) - before;
    EXPECT_LT(used, idle / 4) << what << ": " << used << " s of processor in " << idle << " s";
    run.Write("\r");
    EXPECT_TRUE(WIFEXITED(run.WaitExit())) << what;
  }
}

// In a process group in the background, with SIGTTIN ignored (so that the read does not stop
// it), a read of the keyboard fails with EIO, and will fail so every time: the run ends as on a
// terminal that went away, at once and without spinning, the terminal put back. SIGTTOU is
// ignored too, or taking raw mode from the background would stop it first.
TEST(WaysOut, AReadErrorInTheBackgroundEndsTheRunAsALostTerminal) {
  PtyOptions options = Intro();
  options.in_the_background = true;
  options.ignored_signals = {SIGTTIN, SIGTTOU};
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("k");
  const int status = run.WaitExit();
  ASSERT_NE(status, -1) << "still running after the read failed";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  EXPECT_LT(test::CpuSeconds(run), 0.5) << "it spun";
  EXPECT_EQ(test::LeftBroken(run), "");
}

// Stopped (by SIGTSTP, put back first, or SIGSTOP, not) and continued hundreds of times, at
// moments chosen at random: while it waits for a key, and while it draws again after the last
// continue. Each continue that the program meets stopped repaints at once, without a key.
TEST(WaysOut, EveryContinueAfterAStopRepaintsAtOnce) {
  PtyOptions options = Intro();
  options.as_a_job = true;
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("ab");
  ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 2) == "ab"; }));
  std::mt19937 random(19);
  std::uniform_int_distribution<int> stops_in_a_burst(1, 6);
  std::uniform_int_distribution<int> microseconds(0, 3000);
  std::bernoulli_distribution catchable(0.5);
  int continues = 0;
  for (int burst = 0; burst < 60; ++burst) {
    const int stops = stops_in_a_burst(random);
    for (int stop = 1; stop <= stops; ++stop) {
      run.Signal(catchable(random) ? SIGTSTP : SIGSTOP);
      ASSERT_TRUE(run.WaitFor([&] { return run.ProcessState() == 'T'; })) << "burst " << burst;
      run.TakeOutput(std::chrono::milliseconds(0));
      // What the terminal showed meanwhile is gone: only a repaint brings the screen back.
      if (stop == stops) run.Screen().Feed("\x1b[m\x1b[2J\x1b[1;1H$ ");
      run.Signal(SIGCONT);
      ++continues;
      if (stop < stops) {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
      }
    }
    ASSERT_TRUE(run.WaitFor([&] { return TitleScreenShown(run) && Typed(run, 3) == "ab "; }))
        << "no repaint without a key after continue " << continues;
  }
  EXPECT_GT(continues, 200);
  run.Write("c\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(1).starts_with("LiGA LoGIA"); }));
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(test::LeftBroken(run), "");
}

// A terminal that goes away ends the run under nohup itself too: SIGHUP stays ignored, and the
// status is the one a shell gives a hang-up.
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
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 129) << status;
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

// A terminal that gives its columns but no rows is taken for the 25 the program is made for.
TEST(WaysOut, ATerminalWithoutRowsIsTakenForTwentyFive) {
  PtyOptions options = Intro();
  options.prefix = {"/bin/sh", "-c", "stty rows 0 < /dev/tty && exec \"$0\""};
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  EXPECT_TRUE(TitleScreenShown(run));
  run.Write("\r");
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
}

// A process group that nobody of its session could continue is never stopped (the program
// started as its session's leader is such a one): the stop comes to nothing, and the program
// takes its terminal back at once and goes on at the prompt.
TEST(WaysOut, AStopThatDoesNotStopTakesTheTerminalBack) {
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  const termios raw = run.ModesNow();
  run.Write("ab");
  ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 2) == "ab"; }));
  const std::size_t before = run.Output().size();
  run.Signal(SIGTSTP);
  // The terminal was given back as it was found, for a stop that then did not happen.
  ASSERT_TRUE(
      run.WaitFor([&] { return run.Output().find("\x1b[r", before) != std::string::npos; }));
  ASSERT_TRUE(run.WaitFor([&] { return test::SameModes(run.ModesNow(), raw); }))
      << "raw mode taken back";
  run.Write("c");
  ASSERT_TRUE(run.WaitFor([&] { return Typed(run, 3) == "abc"; }));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(test::LeftBroken(run), "");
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
