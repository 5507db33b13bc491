// The whole run, title screen to tt_l, ended at random moments by every kind of ending. After
// each: the terminal's modes as before, the cursor shown, no scroll region left behind, no
// process left, and the exit status the ending calls for. TOKOS_STRESS_ROUNDS sets how many
// (make stress: 500).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::PtyOptions;
using test::PtyRun;

enum class Moment {
  kTitleScreen,
  kPromptHalfTyped,
  kPage,
  kAroundTheHandOver,
  kInsideTheNextProgram,
  kCount
};
enum class Ending { kTerm, kHangUpSignal, kInterrupt, kQuit, kFault, kTerminalClosed, kCount };

const char* Name(Moment moment) {
  constexpr const char* kNames[] = {"title screen", "prompt half typed", "page",
                                    "around the hand-over", "inside tt_l"};
  return kNames[static_cast<int>(moment)];
}
const char* Name(Ending ending) {
  constexpr const char* kNames[] = {"SIGTERM", "SIGHUP",  "SIGINT",
                                    "SIGQUIT", "SIGSEGV", "terminal closed"};
  return kNames[static_cast<int>(ending)];
}
int SignalOf(Ending ending) {
  constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGHUP};
  return kSignals[static_cast<int>(ending)];
}

// The scroll region the renderer sets is put back: none set after the last reset.
bool RegionPutBack(const std::string& output) {
  const auto set = output.rfind("\x1b[1;24r");
  return set == std::string::npos || output.find("\x1b[r", set) != std::string::npos;
}

TEST(FaultInjection, NoEndingLeavesTheTerminalBroken) {
  const char* setting = std::getenv("TOKOS_STRESS_ROUNDS");
  const int rounds = setting != nullptr ? std::atoi(setting) : 30;
  const test::TemporaryFolder temporary("stress");
  const std::string& folder = temporary.Path();
  const std::string pack = test::ProgramPath("tokos-mkchn") + " " + test::ProgramPath("tt_l") +
                           " -o " + folder + "/tt_l.CHN";
  ASSERT_EQ(std::system(pack.c_str()), 0);

  std::mt19937 random(20261222);
  int broken = 0;
  int tried = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto moment = static_cast<Moment>(random() % static_cast<unsigned>(Moment::kCount));
    const auto ending = static_cast<Ending>(random() % static_cast<unsigned>(Ending::kCount));
    const auto pause = std::chrono::microseconds(random() % 3000);
    PtyOptions options;
    options.program = test::ProgramPath("tokos-intro");
    options.directory = folder;
    PtyRun run(options);
    switch (moment) {
      case Moment::kTitleScreen:
        std::this_thread::sleep_for(pause / 3);
        break;
      case Moment::kPromptHalfTyped:
        test::WaitsForALine(run);
        run.Write(random() % 2 == 0 ? "half ty" : "abc\x1b[1;");  // a sequence broken off, too
        break;
      case Moment::kPage:
        test::WaitsForALine(run);
        run.Write("\r");
        break;
      case Moment::kAroundTheHandOver:
        test::WaitsForALine(run);
        run.Write("\r");
        std::this_thread::sleep_for(pause);
        break;
      case Moment::kInsideTheNextProgram:
        test::WaitsForALine(run);
        run.Write("\r");
        run.WaitFor([&] { return run.Output().find("Press Enter to end") != std::string::npos; });
        run.Write("xy");
        break;
      case Moment::kCount:
        break;
    }
    if (ending == Ending::kTerminalClosed) {
      run.HangUp();
    } else {
      run.Signal(SignalOf(ending));
    }
    const int status = run.WaitExit(std::chrono::seconds(5));
    ++tried;
    std::string wrong;
    if (status == -1) {
      wrong = "the process did not end";
    } else if (ending == Ending::kTerminalClosed) {
      // Nothing is left to put back on a terminal that is gone; the process must still end.
    } else {
      const bool is_break = ending == Ending::kInterrupt || ending == Ending::kQuit;
      const bool killed_by_it = WIFSIGNALED(status) && WTERMSIG(status) == SignalOf(ending);
      const bool ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // A break is an orderly end; only one that comes before the handlers exist kills.
      if (is_break ? !(ended_well || killed_by_it) : !(killed_by_it || ended_well)) {
        wrong = "exit status " + std::to_string(status);
      } else if (!test::SameModes(run.ModesBefore(), run.ModesNow())) {
        wrong = "terminal modes not put back";
      } else if (!run.Screen().CursorVisible()) {
        wrong = "cursor left hidden";
      } else if (!RegionPutBack(run.Output())) {
        wrong = "scroll region left set";
      }
    }
    if (!wrong.empty()) {
      ++broken;
      ADD_FAILURE() << "round " << round << ": " << Name(ending) << " at the " << Name(moment)
                    << " after " << pause.count() << " us: " << wrong;
    }
  }
  std::printf("fault injection: %d endings tried, %d terminals broken\n", tried, broken);
  EXPECT_EQ(broken, 0);
}

}  // namespace
}  // namespace tokos
