// The whole run, title screen to tt_l, ended at random moments in every way a system ends a
// program: each catchable signal whose default action ends the process, the terminal closed
// with SIGHUP caught or ignored, and output stopped before a signal. And ended in the exec
// window, after the exec and before the next program's run has taken over (a next program that
// holds its start there): killed, the job killed, crashing or without its library in its own
// start, or sent a signal or hung up, which the next program acts on once it runs. After each:
// the terminal as the program found it, the process ended with the status the ending calls
// for, in well under a second of CPU time, nothing of it left running. TOKOS_STRESS_ROUNDS sets
// how many rounds (make stress: 3000), TOKOS_STRESS_JOBS how many run at once.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::PtyOptions;
using test::PtyRun;

enum class Phase {
  kStart,
  kTitle,
  kPromptHalfTyped,
  kPage,
  kHandOver,
  kExecWindow,
  kInsideTheNextProgram
};
constexpr int kPhases = 7;
const char* Name(Phase phase) {
  constexpr const char* kNames[] = {"start",     "title",       "half-typed prompt", "page",
                                    "hand-over", "exec window", "inside tt_l"};
  return kNames[static_cast<int>(phase)];
}

enum class Way {
  kSignal,               // kill -SIG
  kHangUp,               // the terminal closed
  kHangUpIgnored,        // the terminal closed, SIGHUP ignored from the start (nohup)
  kHangUpIgnoredInAJob,  // the same under a shell: no SIGCONT with it, only the input ends
  kOutputStopped,        // tcflow(TCOOFF), then kill -SIG
  kCtrlS,                // Ctrl-S typed (flow control where the modes have it), then kill -SIG
  // Only in the exec window:
  kKill,               // kill -KILL
  kKillTheJob,         // kill -KILL of the process group, as a shell's kill %1
  kCrashesInItsStart,  // its first loadable segment unreadable: SIGSEGV as it starts
  kNoLibrary,          // a library it needs missing: its loader ends with 127
};

struct Ending {
  Way way;
  int signal_number;  // for the ways that end by a signal
};

std::string Name(const Ending& ending) {
  switch (ending.way) {
    case Way::kSignal:
      return test::SignalName(ending.signal_number);
    case Way::kHangUp:
      return "terminal closed";
    case Way::kHangUpIgnored:
      return "terminal closed, SIGHUP ignored";
    case Way::kHangUpIgnoredInAJob:
      return "the same, as a job";
    case Way::kOutputStopped:
      return "output stopped, then a signal";
    case Way::kCtrlS:
      return "Ctrl-S, then a signal";
    case Way::kKill:
      return "kill -KILL";
    case Way::kKillTheJob:
      return "kill -KILL of the job";
    case Way::kCrashesInItsStart:
      return "crashes in its own start";
    case Way::kNoLibrary:
      return "a library missing";
  }
  return "";
}

bool IsBreak(int signal_number) { return signal_number == SIGINT || signal_number == SIGQUIT; }

struct Round {
  Ending ending;
  Phase phase;
  std::chrono::microseconds pause;
  bool sequence_broken_off;
};

Round Draw(unsigned seed) {
  std::mt19937 random(seed);
  static const std::vector<int> kSignals = test::EndingSignals();
  std::vector<int> not_breaks;
  std::copy_if(kSignals.begin(), kSignals.end(), std::back_inserter(not_breaks),
               [](int signal_number) { return !IsBreak(signal_number); });
  Round round{};
  round.phase = static_cast<Phase>(random() % kPhases);
  round.pause = std::chrono::microseconds(random() % 3000);
  round.sequence_broken_off = random() % 2 == 0;
  if (round.phase == Phase::kExecWindow) {
    // What only the window has, and what a next program acts on once it runs.
    switch (random() % 6) {
      case 0:
        round.ending = {Way::kKill, SIGKILL};
        break;
      case 1:
        round.ending = {Way::kKillTheJob, SIGKILL};
        break;
      case 2:
        round.ending = {Way::kCrashesInItsStart, SIGSEGV};
        break;
      case 3:
        round.ending = {Way::kNoLibrary, 0};
        break;
      case 4:
        round.ending = {Way::kHangUp, SIGHUP};
        break;
      default:
        round.ending = {Way::kSignal, kSignals[random() % kSignals.size()]};
    }
    return round;
  }
  const unsigned way = random() % 10;
  if (way < 6) {
    round.ending = {Way::kSignal, kSignals[random() % kSignals.size()]};
  } else if (way == 6) {
    round.ending = {Way::kHangUp, SIGHUP};
  } else if (way == 7) {
    round.ending = {random() % 2 == 0 ? Way::kHangUpIgnored : Way::kHangUpIgnoredInAJob, SIGHUP};
  } else {
    // A break waits for stopped output like any write; it is tried at the prompt elsewhere.
    round.ending = {way == 8 ? Way::kOutputStopped : Way::kCtrlS,
                    not_breaks[random() % not_breaks.size()]};
  }
  return round;
}

struct Outcome {
  std::string wrong;   // empty when the terminal was left as it was found
  std::string ending;  // as tried
  double end_ms = 0;   // from the ending to the end of the process
  double cpu_seconds = 0;
};

// A status the ending calls for. A break is the user's orderly end, status 0; it kills only
// when it comes before the program could catch it, and then nothing was drawn yet. Any other
// signal ends the process by that signal. A closed terminal ends it by SIGHUP, or with 129
// when SIGHUP is ignored; a program that found no terminal left at all says so with status 1.
std::string WrongStatus(const Round& round, PtyRun& run, int status) {
  const int signal_number = round.ending.signal_number;
  const bool killed_by_it = WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
  const bool exited = WIFEXITED(status);
  const int code = exited ? WEXITSTATUS(status) : -1;
  const bool nothing_drawn = run.Output().empty();
  bool right = false;
  switch (round.ending.way) {
    case Way::kSignal:
    case Way::kOutputStopped:
    case Way::kCtrlS:
      right = IsBreak(signal_number) ? code == 0 || (killed_by_it && nothing_drawn) : killed_by_it;
      break;
    case Way::kKill:
    case Way::kKillTheJob:
    case Way::kCrashesInItsStart:
      right = killed_by_it;
      break;
    case Way::kNoLibrary:
      right = code == 127;
      break;
    case Way::kHangUp:
    case Way::kHangUpIgnored:
    case Way::kHangUpIgnoredInAJob: {
      const bool found_none =
          code == 1 && nothing_drawn && run.Stderr().find("no terminal") != std::string::npos;
      right =
          found_none || (round.ending.way == Way::kHangUp ? killed_by_it : exited && code == 129);
      break;
    }
  }
  if (right) return "";
  return WIFSIGNALED(status) ? "ended by " + test::SignalName(WTERMSIG(status))
                             : "exit status " + std::to_string(code);
}

// The next programs of the rounds: tt_l; one that holds its start in the exec window; tt_l as it
// dies in its own start, crashing or for want of a library (none where it is linked statically).
struct Modules {
  std::string folder;  // of tt_l
  std::string held;
  std::string crashing;
  std::string without_library;
};

Modules Pack(const std::string& folder) {
  const auto packed = [&](const std::string& program, const std::string& name) {
    const std::string path = folder + "/" + name;
    const std::string command =
        test::ProgramPath("tokos-mkchn") + " --plain " + test::ProgramPath(program) + " -o " + path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto written = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    return folder + "/" + name;
  };
  Modules modules{folder, folder + "/held.CHN", "", ""};
  const std::string tt_l = packed("tt_l", "tt_l.CHN");
  packed("tokos_test_held_start", "held.CHN");
  // The first loadable segment's flags, behind the module's header of 128 bytes.
  constexpr std::size_t kCodeAt = 128;
  std::string crashing = tt_l;
  Elf64_Ehdr header{};
  std::memcpy(&header, crashing.data() + kCodeAt, sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    const std::size_t at = kCodeAt + header.e_phoff + i * sizeof segment;
    std::memcpy(&segment, crashing.data() + at, sizeof segment);
    if (segment.p_type != PT_LOAD) continue;
    segment.p_flags = 0;
    std::memcpy(crashing.data() + at, &segment, sizeof segment);
    break;
  }
  modules.crashing = written("crashing.CHN", crashing);
  const std::string needed = "libstdc++.so.6";
  if (const std::size_t at = tt_l.find(needed); at != std::string::npos) {
    std::string without = tt_l;
    without[at + needed.size() - 1] = '9';
    modules.without_library = written("without-library.CHN", without);
  }
  return modules;
}

Outcome Try(Round round, const Modules& modules) {
  // The exec window: a folder of its own, with the next program of the round linked in.
  std::optional<test::TemporaryFolder> window;
  std::string folder = modules.folder;
  if (round.phase == Phase::kExecWindow) {
    if (round.ending.way == Way::kNoLibrary && modules.without_library.empty())
      round.ending = {Way::kCrashesInItsStart, SIGSEGV};
    window.emplace("window");
    folder = window->Path();
    const std::string& next = round.ending.way == Way::kCrashesInItsStart ? modules.crashing
                              : round.ending.way == Way::kNoLibrary       ? modules.without_library
                                                                          : modules.held;
    if (::link(next.c_str(), (folder + "/tt_l.CHN").c_str()) != 0)
      return {"cannot link " + next, Name(round.ending)};
    std::ofstream(folder + "/hold") << "hold\n";
  }
  PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  options.directory = folder;
  if (round.ending.way == Way::kHangUpIgnored || round.ending.way == Way::kHangUpIgnoredInAJob) {
    options.ignored_signals = {SIGHUP};
  }
  options.as_a_job = round.ending.way == Way::kHangUpIgnoredInAJob;
  PtyRun run(options);
  switch (round.phase) {
    case Phase::kStart:
      break;
    case Phase::kTitle:
      run.WaitFor([&] { return !run.Output().empty(); });
      std::this_thread::sleep_for(round.pause / 3);
      break;
    case Phase::kPromptHalfTyped:
      test::WaitsForALine(run);
      run.Write(round.sequence_broken_off ? "abc\x1b[1;" : "half ty");
      break;
    case Phase::kPage:
      test::WaitsForALine(run);
      run.Write("\r");
      break;
    case Phase::kHandOver:
      test::WaitsForALine(run);
      run.Write("\r");
      std::this_thread::sleep_for(round.pause);
      break;
    case Phase::kExecWindow:
      test::WaitsForALine(run);
      run.Write("\r");
      if (round.ending.way != Way::kCrashesInItsStart && round.ending.way != Way::kNoLibrary) {
        run.WaitFor([&] { return ::access((folder + "/holding").c_str(), F_OK) == 0; });
        std::this_thread::sleep_for(round.pause / 3);
      }
      break;
    case Phase::kInsideTheNextProgram:
      test::WaitsForALine(run);
      run.Write("\r");
      run.WaitFor([&] { return run.Output().find("Capital?") != std::string::npos; });
      run.Write("xy");
      break;
  }
  const bool closes = round.ending.way == Way::kHangUp || round.ending.way == Way::kHangUpIgnored ||
                      round.ending.way == Way::kHangUpIgnoredInAJob;
  if (round.ending.way == Way::kOutputStopped) run.StopOutput();
  if (round.ending.way == Way::kCtrlS) run.Write("\x13");
  if (round.ending.way == Way::kOutputStopped || round.ending.way == Way::kCtrlS) {
    std::this_thread::sleep_for(round.pause / 3);  // time to block in a write
  }
  const auto ending_at = std::chrono::steady_clock::now();
  if (closes) {
    run.HangUp();
  } else if (round.ending.way == Way::kKillTheJob) {
    ::kill(-run.Pid(), SIGKILL);
  } else if (round.ending.way != Way::kCrashesInItsStart && round.ending.way != Way::kNoLibrary) {
    run.Signal(round.ending.signal_number);
  }
  // What came in the window, the next program acts on once it runs.
  if (window) ::unlink((folder + "/hold").c_str());
  Outcome outcome;
  outcome.ending = Name(round.ending);
  const int status = run.WaitExit();
  outcome.end_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ending_at)
          .count();
  if (status == -1) {
    outcome.wrong = "the process did not end";
    return outcome;
  }
  outcome.wrong = WrongStatus(round, run, status);
  outcome.cpu_seconds = test::CpuSeconds(run);
  if (outcome.wrong.empty() && outcome.cpu_seconds >= 1.0) {
    outcome.wrong = "spun: " + std::to_string(outcome.cpu_seconds) + " s of CPU time";
  }
  // Nothing of the run goes on: a guardian of the exec window has put the terminal back first.
  if (outcome.wrong.empty() && !run.WaitForItsSessionToEnd(std::chrono::seconds(2)))
    outcome.wrong = "a process of the run left running";
  // A closed terminal has nothing left to look at; any other is looked at once output flows.
  if (outcome.wrong.empty() && !closes) {
    run.ResumeOutput();
    run.Write("\x11");
    run.TakeOutput(std::chrono::milliseconds(0));
    outcome.wrong = test::LeftBroken(run);
  }
  return outcome;
}

TEST(FaultInjection, NoEndingLeavesTheTerminalBroken) {
  const char* rounds_setting = std::getenv("TOKOS_STRESS_ROUNDS");
  const char* jobs_setting = std::getenv("TOKOS_STRESS_JOBS");
  const int rounds = rounds_setting != nullptr ? std::atoi(rounds_setting) : 48;
  const int jobs = std::max(1, jobs_setting != nullptr ? std::atoi(jobs_setting) : 4);
  const test::TemporaryFolder temporary("stress");
  const Modules modules = Pack(temporary.Path());

  std::vector<Round> drawn;
  for (int index = 0; index < rounds; ++index) drawn.push_back(Draw(20261222U + index));
  std::vector<Outcome> outcomes(drawn.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int job = 0; job < jobs; ++job) {
    workers.emplace_back([&] {
      for (std::size_t index; (index = next++) < drawn.size();) {
        outcomes[index] = Try(drawn[index], modules);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  // Broken over tried, by ending and phase.
  struct Cell {
    int tried = 0;
    int broken = 0;
  };
  std::map<std::string, std::array<Cell, kPhases>> table;
  std::map<std::string, double> slowest_end_ms;
  int broken = 0;
  double most_cpu_seconds = 0;
  for (std::size_t index = 0; index < drawn.size(); ++index) {
    const Round& round = drawn[index];
    const Outcome& outcome = outcomes[index];
    const std::string& ending = outcome.ending;
    Cell& cell = table[ending][static_cast<std::size_t>(round.phase)];
    ++cell.tried;
    slowest_end_ms[ending] = std::max(slowest_end_ms[ending], outcome.end_ms);
    most_cpu_seconds = std::max(most_cpu_seconds, outcome.cpu_seconds);
    if (outcome.wrong.empty()) continue;
    ++cell.broken;
    ++broken;
    ADD_FAILURE() << "round " << index << ": " << ending << " ("
                  << test::SignalName(round.ending.signal_number) << ") at the "
                  << Name(round.phase) << " after " << round.pause.count()
                  << " us: " << outcome.wrong;
  }
  std::printf("%-34s", "broken/tried by ending and phase");
  for (int phase = 0; phase < kPhases; ++phase) std::printf(" %12s", Name(Phase(phase)));
  std::printf(" %10s\n", "slowest end");
  for (const auto& [ending, cells] : table) {
    std::printf("%-34s", ending.c_str());
    for (const Cell& cell : cells) {
      const std::string figure = std::to_string(cell.broken) + "/" + std::to_string(cell.tried);
      std::printf(" %12s", figure.c_str());
    }
    std::printf(" %7.1f ms\n", slowest_end_ms[ending]);
  }
  std::printf(
      "fault injection: %zu endings tried, %d terminals broken; most CPU time of a run %.3f s\n",
      drawn.size(), broken, most_cpu_seconds);
  EXPECT_EQ(broken, 0);
}

}  // namespace
}  // namespace tokos
