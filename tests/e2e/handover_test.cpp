// The whole run, title screen to the next program, on a pseudo-terminal read back by libvterm.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "intro/screen_texts.hpp"
#include "lifecycle/handoff.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using intro::ScreenTexts::ExplanationLines;
using test::ProgramPath;
using test::PtyOptions;
using test::PtyRun;

constexpr std::string_view kNextLine = "tt_l: the next program of the set now runs here";

class HandOver : public ::testing::Test {
 protected:
  void Pack(const std::string& input, const std::string& options = "") {
    const std::string command =
        ProgramPath("tokos-mkchn") + " " + options + " " + input + " -o " + folder_ + "/tt_l.CHN";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  PtyOptions Intro() const {
    PtyOptions options;
    options.program = ProgramPath("tokos-intro");
    options.directory = folder_;
    return options;
  }
  static bool AtPrompt(PtyRun& run) {
    return run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; });
  }
  static void ExpectThePage(PtyRun& run) {
    const int rows[] = {1, 3, 4, 5, 6, 7, 9, 10, 12, 13, 15, 16};
    for (std::size_t i = 0; i < ExplanationLines.size(); ++i) {
      std::string expected(ExplanationLines[i]);
      expected.resize(80, ' ');
      EXPECT_EQ(run.Screen().Row(rows[i]), expected) << "row " << rows[i];
    }
    for (const int empty : {2, 8, 11, 14, 17})
      EXPECT_EQ(run.Screen().Row(empty), std::string(80, ' ')) << empty;
  }
  static std::string Exe(pid_t pid) {
    char target[256] = {};
    const ssize_t n =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  }

  test::TemporaryFolder temporary_{"handover"};
  const std::string& folder_ = temporary_.Path();
};

TEST_F(HandOver, TheNextProgramGoesOnInTheSameProcessOnTheSameScreen) {
  Pack(ProgramPath("tt_l"));
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("any answer, \"even\" this\r");
  ASSERT_TRUE(run.WaitFor(
      [&] { return run.Screen().Row(18).starts_with(kNextLine) && run.Screen().CursorVisible(); }));
  ExpectThePage(run);
  EXPECT_NE(Exe(run.Pid()).find("memfd:tt_l"), std::string::npos)
      << Exe(run.Pid());  // same process, new program
  EXPECT_EQ(run.Screen().CursorRow(), 21);
  run.Write("done\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectThePage(run);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_EQ(run.Stderr(), "");
}

TEST_F(HandOver, KeysTypedDuringThePageReachTheNextProgram) {
  Pack(ProgramPath("tt_l"));
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write(
      "\rzq\x1b[D"
      "k");  // Enter, then keys for tt_l before it has started
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(21).find("zk") != std::string::npos; }));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HandOver, WithoutTheNextProgramTheReportStandsBelowThePage) {
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectThePage(run);
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 53  at pgm-ctr: 5  ");
  EXPECT_EQ(run.Screen().CursorRow(), 19);
  EXPECT_EQ(run.Screen().CursorColumn(), 25);
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_EQ(run.Stdout(), "");
}

TEST_F(HandOver, APlainTextFileIsNoModule) {
  std::ofstream(folder_ + "/tt_l.CHN") << "This is not a program module.\n";
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
  EXPECT_EQ(run.Screen().Row(19).substr(0, 26), "Error 206  at pgm-ctr: 5  ");
}

TEST_F(HandOver, AModuleTooBigForTheMemoryIsReportedWithoutPosition) {
  Pack(ProgramPath("tt_l"), "--stack 1099511627776000");
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
  EXPECT_EQ(run.Screen().Row(19), "Error 258" + std::string(71, ' '));
}

TEST_F(HandOver, TheCoprocessorSettingDecides) {
  Pack(ProgramPath("tt_l"), "--needs-coprocessor");
  for (const char* setting : {"87=N", "87=Y"}) {
    PtyOptions options = Intro();
    options.environment = {setting};
    PtyRun run(options);
    ASSERT_TRUE(AtPrompt(run));
    run.Write("\r");
    if (std::string_view(setting) == "87=N") {
      ASSERT_TRUE(WIFEXITED(run.WaitExit()));
      EXPECT_EQ(run.Screen().Row(19).substr(0, 26), "Error 204  at pgm-ctr: 5  ");
    } else {
      ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
      run.Write("\r");
      ASSERT_TRUE(WIFEXITED(run.WaitExit()));
    }
  }
}

TEST_F(HandOver, AStandaloneProgramRunsByItselfAndAsTheNextProgram) {
  Pack(ProgramPath("tt_l"), "--standalone");
  PtyOptions alone;
  alone.program = folder_ + "/tt_l.CHN";
  {
    PtyRun run(alone);
    ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(1).starts_with(kNextLine); }));
    run.Write("\r");
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  }
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
  ExpectThePage(run);
  run.Write("\r");
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
}

TEST_F(HandOver, AForeignProgramGetsTheTerminalAsItWasAtTheStart) {
  const std::string script = folder_ + "/foreign.sh";
  std::ofstream(script) << "#!/bin/sh\nstty -g > \"$0.modes\" 2>/dev/null < /dev/tty\n"
                           "stty -g > "
                        << folder_ << "/modes < /dev/tty\nprintf 'a foreign program' > /dev/tty\n";
  Pack(script, "--foreign");
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << run.Screen().Row(19);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.Screen().Row(18).substr(0, 17), "a foreign program");
  ExpectThePage(run);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  std::ifstream modes(folder_ + "/modes");
  std::string seen;
  std::getline(modes, seen);
  EXPECT_FALSE(seen.empty()) << "the script did not run";
}

// A command prefix that leaves the terminal as the runtime's raw mode has it, then runs the
// program.
std::vector<std::string> InRawMode() {
  return {"/bin/sh", "-c",
          "stty -icanon -echo -echoe -echok -echonl -iexten isig noflsh -icrnl -inlcr -igncr "
          "-ixon -istrip -iuclc intr undef susp undef quit '^\\' min 1 time 0 </dev/tty && "
          "exec \"$0\" \"$@\""};
}

// A state made here and handed to tt_l started directly, as the introduction would hand it.
class AdoptedState : public ::testing::Test {
 protected:
  static HandOffState Page(const termios& modes) {
    HandOffState state;
    state.cells.fill(Cell{});
    const std::string_view line = "a page the previous program left";
    for (std::size_t i = 0; i < line.size(); ++i)
      state.cells[i] = Cell{static_cast<std::uint8_t>(line[i]), kAttribute};
    state.cursor = {18, 1};
    state.modes_at_start = modes;
    return state;
  }
  // The terminal as the previous program left it: its page drawn, the cursor hidden on row 18,
  // in the raw mode of the runtime.
  static PtyOptions NextProgram(int state_fd) {
    PtyOptions options;
    options.prefix = InRawMode();
    options.program = ProgramPath("tt_l");
    options.environment = {"TOKOS_HANDOFF=" + std::to_string(state_fd)};
    options.screen_before =
        "\x1b[0;37;40m\x1b[2J\x1b[Ha page the previous program left\x1b[?25l\x1b[18H";
    return options;
  }
};

TEST_F(AdoptedState, TheNextProgramGoesOnBelowThePage) {
  termios cooked{};  // the modes a fresh terminal has, to be put back at the very end
  {
    PtyRun fresh([&] {
      PtyOptions o;
      o.program = "/bin/true";
      return o;
    }());
    fresh.WaitExit();
    cooked = fresh.ModesBefore();
  }
  const int fd = WriteHandOffFile(Page(cooked));
  ASSERT_GE(fd, 0);
  PtyRun run(NextProgram(fd));
  ::close(fd);
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
  EXPECT_EQ(run.Output().find("a page the previous"), std::string::npos)
      << "the adopted screen was drawn again";
  EXPECT_TRUE(run.Screen().Row(1).starts_with("a page the previous program left"));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesNow(), cooked));
}

TEST_F(AdoptedState, ABreakHandedOverEndsTheNextProgramBeforeItWrites) {
  PtyRun fresh([&] {
    PtyOptions o;
    o.program = "/bin/true";
    return o;
  }());
  fresh.WaitExit();
  HandOffState state = Page(fresh.ModesBefore());
  state.break_request = true;
  const int fd = WriteHandOffFile(state);
  ASSERT_GE(fd, 0);
  PtyRun run(NextProgram(fd));
  ::close(fd);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.Output().find("tt_l:"), std::string::npos);
  EXPECT_TRUE(run.Output().ends_with("\x1b[?25h"));  // only the cursor shown again
}

}  // namespace
}  // namespace tokos
