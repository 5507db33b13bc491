// Figures of the screen's cost: bytes on the wire, model throughput, process time and memory.
// They are printed, not asserted: a reader compares them with the targets beside them.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "intro/title_screen.hpp"
#include "support/model_console.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::ModelConsole;

int Digits(int n) { return n >= 10 ? 2 : 1; }

// The least bytes any renderer could send for a finished screen drawn on a cleared terminal:
// the visible characters, the cheapest move to each run of them, one erase of the display, and
// the fixed costs every renderer pays (light grey on black set once and put back, the cursor
// hidden and shown, the final cursor placed).
std::size_t LowerBound(const TextScreen& screen) {
  std::size_t bytes = 4 /* ESC[2J */ + 8 /* ESC[37;40m */ + 3 /* ESC[m */ + 6 + 6 /* cursor */;
  int row_at = 0;
  int column_at = 0;
  const auto move = [&](int row, int column) {
    if (row == row_at && column == column_at) return 0;
    const int cup = 3 + Digits(row) + (column > 1 ? 1 + Digits(column) : 0);
    if (row_at == 0) return cup;
    const int vertical = row == row_at ? 0 : 3 + (std::abs(row - row_at) > 1 ? Digits(std::abs(row - row_at)) : 0);
    int horizontal = column == column_at ? 0 : column == 1 ? 1 : 3 + (std::abs(column - column_at) > 1 ? Digits(std::abs(column - column_at)) : 0);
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

void PrintByteFigures() {
  ModelConsole model;
  intro::TitleScreen(model.console);
  model.console.Finish();
  const std::size_t bound = LowerBound(model.screen);
  test::PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  test::PtyRun run(options);
  run.WaitExit();
  const std::size_t sent = run.Output().size();
  std::printf("title screen, start to end:   %4zu bytes  (lower bound %zu, ratio %.3f; target <= 1.1; "
              "ncurses about 307 with the prompt)\n",
              sent, bound, static_cast<double>(sent) / static_cast<double>(bound));

  ModelConsole scroll;
  scroll.console.Clear();
  for (int row = 1; row <= 24; ++row) {
    scroll.console.PlaceCursor(static_cast<std::int16_t>(row), 1, Position{1});
    scroll.console.EmitText(std::string(80, static_cast<char>('A' + row)));
  }
  scroll.console.PlaceCursor(24, 1, Position{1});
  scroll.sink.bytes.clear();
  scroll.console.NewLine();
  const std::size_t first = scroll.sink.bytes.size();
  scroll.sink.bytes.clear();
  scroll.console.NewLine();
  std::printf("one scroll of the 24-row window: %zu bytes the first time, %zu after  (target <= 16; "
              "ncurses about 60, a repaint about 2000)\n",
              first, scroll.sink.bytes.size());
}

std::string MixedText() {
  std::string text;
  const std::string words = "ELLHNIKo ALFaBHTO tOkoy \t kefAlaio\r\n";
  while (text.size() < 32 * 1024) {
    text += words;
    text += static_cast<char>(0x1c + text.size() % 4);  // cursor moves
    text += "\xb0\xb1\xb2";                              // glyphs above 127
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

// One whole process on its own terminal, from start until it has ended.
void RunProcess(benchmark::State& state, const test::PtyOptions& options) {
  long peak_kib = 0;
  for (auto _ : state) {
    test::PtyRun run(options);
    run.WaitExit();
    peak_kib = std::max(peak_kib, run.Usage().ru_maxrss);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak_kib);
}

void IntroProcess(benchmark::State& state) {
  test::PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  RunProcess(state, options);
}
BENCHMARK(IntroProcess)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BareProcessWritingTheSameBytes(benchmark::State& state) {
  test::PtyOptions intro;
  intro.program = test::ProgramPath("tokos-intro");
  test::PtyRun capture(intro);
  capture.WaitExit();
  const std::string path = "/tmp/tokos_bench_title.bytes";
  std::ofstream(path, std::ios::binary) << capture.Output();
  test::PtyOptions options;
  options.program = test::ProgramPath("tokos_bare_write");
  options.arguments = {path};
  RunProcess(state, options);
  ::unlink(path.c_str());
}
BENCHMARK(BareProcessWritingTheSameBytes)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace tokos

int main(int argc, char** argv) {
  tokos::PrintByteFigures();
  std::printf("process time: IntroProcess should be at most 1.5 x BareProcessWritingTheSameBytes; "
              "peak memory at most about 2 MiB (an ncurses program drawing the same screen)\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
