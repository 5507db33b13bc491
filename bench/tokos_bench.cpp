// Figures of the screen's cost: bytes on the wire, model throughput, process time and memory.
// They are printed, not asserted: a reader compares them with the targets beside them.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intro/explanation_page.hpp"
#include "intro/title_screen.hpp"
#include "lifecycle/error_report.hpp"
#include "support/model_console.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::ModelConsole;

int Digits(int n) { return n >= 10 ? 2 : 1; }

// The least bytes any renderer could send to draw `screen` on a cleared terminal: one erase of
// the display, the visible characters, and the cheapest move to each run of them and to the
// cursor.
std::size_t DrawingBound(const TextScreen& screen) {
  std::size_t bytes = 4;  // ESC[2J
  int row_at = 0;
  int column_at = 0;
  const auto move = [&](int row, int column) {
    if (row == row_at && column == column_at) return 0;
    const int cup = 3 + Digits(row) + (column > 1 ? 1 + Digits(column) : 0);
    if (row_at == 0) return cup;
    const int vertical =
        row == row_at ? 0 : 3 + (std::abs(row - row_at) > 1 ? Digits(std::abs(row - row_at)) : 0);
    int horizontal =
        column == column_at ? 0
        : column == 1
            ? 1
            : 3 + (std::abs(column - column_at) > 1 ? Digits(std::abs(column - column_at)) : 0);
    // Going right on the same row, writing the blanks over again may be cheaper still.
    if (row == row_at && column > column_at) horizontal = std::min(horizontal, column - column_at);
    return std::min(cup, vertical + horizontal);
  };
  for (int row = 1; row <= screen.Height(); ++row) {
    for (int column = 1; column <= screen.Width(); ++column) {
      if (screen.At(row, column).character == ' ') continue;
      bytes += static_cast<std::size_t>(move(row, column)) + 1;
      row_at = row;
      column_at = column + 1;
    }
  }
  bytes += static_cast<std::size_t>(move(screen.Cursor().row, screen.Cursor().column));
  return bytes;
}

// What every renderer pays besides: light grey on black set once (ESC[37;40m) and put back at
// the end (ESC[m), the cursor hidden and shown (ESC[?25l, ESC[?25h).
constexpr std::size_t kPenSet = 8;
constexpr std::size_t kPenReset = 3;
constexpr std::size_t kCursorHideOrShow = 6;

constexpr std::string_view kShowCursor = "\x1b[?25h";

// In a folder without a next program: the run ends after the page, with its report.
test::PtyOptions Intro() {
  test::PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  options.directory = test::EmptyFolder();
  return options;
}

// Until the program waits at its prompt: the title screen is then fully written.
bool AtPrompt(test::PtyRun& run) {
  return run.WaitFor([&] { return run.Output().find(kShowCursor) != std::string::npos; });
}

void PrintByteFigures() {
  ModelConsole model;
  // The screen as it is when the prompt waits for its key, and then Enter.
  struct Enter final : KeySource {
    const TextScreen& screen;
    std::optional<TextScreen> at_prompt;
    explicit Enter(const TextScreen& s) : screen(s) {}
    Key WaitForKey() override {
      at_prompt = screen;
      return Key{13, 0};
    }
  } enter{model.screen};
  intro::TitleScreen(model.console);
  intro::ContinuePrompt(model.console, enter);
  const std::size_t title_bound = DrawingBound(*enter.at_prompt) + kPenSet + 2 * kCursorHideOrShow;
  intro::WritePage(model.console);
  WriteErrorReport(model.console, 53, Position{5});
  const std::size_t run_bound =
      title_bound + DrawingBound(model.screen) + kPenReset + 2 * kCursorHideOrShow;

  test::PtyRun run(Intro());
  AtPrompt(run);
  const std::size_t title_sent = run.Output().size();
  run.Write("\r");
  run.WaitExit();
  const std::size_t run_sent = run.Output().size();
  const auto ratio = [](std::size_t sent, std::size_t bound) {
    return static_cast<double>(sent) / static_cast<double>(bound);
  };
  std::printf(
      "title screen with its prompt, start to the wait: %zu bytes  (lower bound %zu, ratio %.3f; "
      "target <= 1.1; ncurses about 307 against about 221)\n",
      title_sent, title_bound, ratio(title_sent, title_bound));
  std::printf(
      "the whole run, to the report below the page:     %zu bytes  (lower bound %zu, ratio %.3f; "
      "ncurses about 980 against about 762)\n",
      run_sent, run_bound, ratio(run_sent, run_bound));

  const auto [first, next] = test::BytesForOneScroll();
  std::printf(
      "one scroll of the 24-row window: %zu bytes the first time, %zu after  (target <= 16; "
      "ncurses about 60, a repaint about 2000)\n",
      first, next);

  // Where an erase shows the terminal's default colours, every blank of the box is written.
  test::PtyOptions without_bce = Intro();
  without_bce.environment = {"TERM=screen"};
  test::PtyRun plain(without_bce);
  AtPrompt(plain);
  const std::size_t plain_title = plain.Output().size();
  plain.Write("\r");
  plain.WaitExit();
  const auto [plain_first, plain_next] = test::BytesForOneScroll(EraseColours::kTerminalDefault);
  std::printf(
      "without back_color_erase (TERM=screen), every blank written: title screen %zu bytes, "
      "whole run %zu bytes, one scroll %zu bytes the first time, %zu after\n",
      plain_title, plain.Output().size(), plain_first, plain_next);
}

std::string MixedText() {
  std::string text;
  const std::string words = "ELLHNIKo ALFaBHTO tOkoy \t kefAlaio\r\n";
  while (text.size() < 32 * 1024) {
    text += words;
    text += static_cast<char>(0x1c + text.size() % 4);  // cursor moves
    text += "\xb0\xb1\xb2";                             // glyphs above 127
  }
  text.resize(32 * 1024);
  return text;
}

void ModelThroughput(benchmark::State& state) {
  const std::string text = MixedText();
  TextScreen screen;
  screen.Clear();
  for (auto _ : state) {
    screen.EmitText(text);
    benchmark::DoNotOptimize(screen.TakeChanges());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ModelThroughput);

void ModelAndRendererThroughput(benchmark::State& state) {
  const std::string text = MixedText();
  ModelConsole model;
  model.console.Clear();
  for (auto _ : state) {
    model.console.EmitText(text);
    model.sink.bytes.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ModelAndRendererThroughput);

using BenchClock = std::chrono::steady_clock;

// From the start of the process until the title screen stands with its prompt.
void IntroToTitleScreen(benchmark::State& state) {
  long peak_kib = 0;
  for (auto _ : state) {
    const auto start = BenchClock::now();
    test::PtyRun run(Intro());
    AtPrompt(run);
    state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
    run.Write("\r");
    run.WaitExit();
    peak_kib = std::max(peak_kib, run.Usage().ru_maxrss);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak_kib);
}
BENCHMARK(IntroToTitleScreen)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseManualTime();

// The yardstick: a bare C program writing the same bytes, from its start until it has ended.
void BareProgramWritingTheSameBytes(benchmark::State& state) {
  test::PtyRun capture(Intro());
  AtPrompt(capture);
  const std::string path = "/tmp/tokos_bench_title.bytes";
  std::ofstream(path, std::ios::binary) << capture.Output();
  test::PtyOptions options;
  options.program = test::ProgramPath("tokos_bare_write");
  options.arguments = {path};
  long peak_kib = 0;
  for (auto _ : state) {
    const auto start = BenchClock::now();
    test::PtyRun run(options);
    run.WaitExit();
    state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
    peak_kib = std::max(peak_kib, run.Usage().ru_maxrss);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak_kib);
  ::unlink(path.c_str());
}
BENCHMARK(BareProgramWritingTheSameBytes)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->UseManualTime();

// From a key written to the terminal until its echo arrives, at the real prompt.
void KeyToEcho(benchmark::State& state) {
  test::PtyRun run(Intro());
  AtPrompt(run);
  std::vector<double> samples;
  for (auto _ : state) {
    const std::size_t before = run.Output().size();
    const auto start = BenchClock::now();
    // A key, then Backspace, so that the line never fills; both echo at once.
    run.Write(samples.size() % 2 == 0 ? "k" : "\x7f");
    run.WaitFor([&] { return run.Output().size() > before; }, std::chrono::seconds(1));
    const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  run.Write("\r");
  run.WaitExit();
}
BENCHMARK(KeyToEcho)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseManualTime();

constexpr std::string_view kNextProgramsFirstLine = "tt_l: the next program";

bool FirstLineArrived(test::PtyRun& run) {
  return run.WaitFor(
      [&] { return run.Output().find(kNextProgramsFirstLine) != std::string::npos; });
}

// From Enter at the prompt until the next program's first line arrives: the page, the load, the
// checks and the exec in place.
double EnterToFirstLine(const std::string& folder) {
  test::PtyOptions options = Intro();
  options.directory = folder;
  test::PtyRun run(options);
  AtPrompt(run);
  const auto start = BenchClock::now();
  run.Write("\r");
  FirstLineArrived(run);
  const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  run.Write("\r");
  run.WaitExit();
  return seconds;
}

// From the start of a program until its first line arrives.
double DirectToFirstLine(const std::string& program) {
  test::PtyOptions options;
  options.program = program;
  const auto start = BenchClock::now();
  test::PtyRun run(options);
  FirstLineArrived(run);
  const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  run.Write("\r");
  run.WaitExit();
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A and B in turn, pair by pair, so that a drift of the machine's speed falls on both: the
// medians of each and of the ratios A/B.
void PrintPaired(const char* what, const std::function<double()>& a,
                 const std::function<double()>& b, double target) {
  constexpr int kWarmUp = 3;
  constexpr int kPairs = 41;
  std::vector<double> as;
  std::vector<double> bs;
  std::vector<double> ratios;
  for (int i = 0; i < kWarmUp + kPairs; ++i) {
    const double ta = a();
    const double tb = b();
    if (i < kWarmUp) continue;
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(ta / tb);
  }
  std::printf("%-58s %7.0f us against %7.0f us: ratio %.3f  (target <= %.1f)\n", what,
              Median(as) * 1e6, Median(bs) * 1e6, Median(ratios), target);
}

// The figures of the hand-over, each against the same program started directly, built the same
// way, to the same end: its first line on the screen.
void PrintHandOverFigures() {
  const test::TemporaryFolder temporary("bench");
  const std::string& folder = temporary.Path();
  const auto pack = [&](const std::string& program, const std::string& options,
                        const std::string& into) {
    std::filesystem::create_directories(into);
    const std::string command = test::ProgramPath("tokos-mkchn") + " " + options + " " + program +
                                " -o " + into + "/tt_l.CHN";
    if (std::system(command.c_str()) != 0) std::printf("cannot pack %s\n", program.c_str());
    return into + "/tt_l.CHN";
  };
  // The example next program, and copies of it padded to a size: bytes behind the ELF image,
  // which the kernel maps nothing of.
  const auto padded = [&](std::size_t megabytes) {
    const std::string path = folder + "/tt_l-" + std::to_string(megabytes) + "MB";
    std::filesystem::copy_file(test::ProgramPath("tt_l"), path);
    const auto size = std::filesystem::file_size(path);
    if (size < megabytes << 20) std::filesystem::resize_file(path, megabytes << 20);
    return path;
  };
  const std::string tt_l = test::ProgramPath("tt_l");
  const std::string standalone = pack(tt_l, "--standalone", folder + "/standalone");
  PrintPaired(
      "Enter -> first line, standalone tt_l.CHN / tt_l started",
      [&] { return EnterToFirstLine(folder + "/standalone"); },
      [&] { return DirectToFirstLine(tt_l); }, 1.1);
  for (const std::size_t megabytes : {1, 10, 100}) {
    const std::string program = padded(megabytes);
    const std::string in = folder + "/standalone-" + std::to_string(megabytes);
    pack(program, "--standalone", in);
    const std::string what = "Enter -> first line, standalone of " + std::to_string(megabytes) +
                             " MB / that program started";
    PrintPaired(
        what.c_str(), [&] { return EnterToFirstLine(in); },
        [&] { return DirectToFirstLine(program); }, 1.1);
  }
  PrintPaired(
      "standalone tt_l.CHN started / tt_l started", [&] { return DirectToFirstLine(standalone); },
      [&] { return DirectToFirstLine(tt_l); }, 1.1);
  const std::string one_megabyte = folder + "/tt_l-1MB-plain";
  std::filesystem::copy_file(folder + "/tt_l-1MB", one_megabyte);
  pack(one_megabyte, "", folder + "/plain-1");
  PrintPaired(
      "Enter -> first line, plain module of 1 MB / that program",
      [&] { return EnterToFirstLine(folder + "/plain-1"); },
      [&] { return DirectToFirstLine(one_megabyte); }, 1.5);
}

}  // namespace
}  // namespace tokos

int main(int argc, char** argv) {
  tokos::PrintByteFigures();
  tokos::PrintHandOverFigures();
  std::printf(
      "process time: IntroToTitleScreen should be at most 1.5 x BareProgramWritingTheSameBytes; "
      "peak memory at most about 2 MiB (an ncurses program drawing the same screen); "
      "KeyToEcho median at most 0.2 ms\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
