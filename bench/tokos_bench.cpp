// Figures of the screen's cost: bytes and writes on the wire, model throughput, process time and
// memory. They are printed, not asserted: a reader compares them with the targets beside them.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/cp437.hpp"
#include "console/key_decoder.hpp"
#include "intro/explanation_page.hpp"
#include "intro/title_screen.hpp"
#include "lifecycle/error_report.hpp"
#include "support/model_console.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::ModelConsole;
using BenchClock = std::chrono::steady_clock;

int Digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }
// CSI n X, n left out when it is 1.
int Csi(int n) { return 3 + (n == 1 ? 0 : Digits(n)); }
int Cup(int row, int column) {
  return row == 1 && column == 1 ? 3 : 3 + Digits(row) + (column > 1 ? 1 + Digits(column) : 0);
}

// The least bytes on the line that take the cursor from one cell to another, with every move a
// terminal offers: the absolute move (CUP); up, down, to a row (CUU, CUD, VPA); along, to a
// column (CUF, CUB, CHA); carriage return, backspaces; line feeds, which the terminal's usual
// output translation (ONLCR) turns into a carriage return and a line feed, two bytes each; and
// cells written over again, a byte each, as though every one between were already right.
int LeastMove(int from_row, int from_column, int row, int column) {
  if (from_row == row && from_column == column) return 0;
  const int cup = Cup(row, column);
  if (from_row == 0) return cup;  // nothing known of where the cursor is
  const auto along = [&](int from) {
    if (from == column) return 0;
    int best = std::min(Csi(column), Csi(std::abs(column - from)));
    if (column < from) best = std::min(best, from - column);
    if (column > from) best = std::min(best, column - from);
    best = std::min(best, column == 1 ? 1 : 1 + std::min(Csi(column - 1), column - 1));
    return best;
  };
  int best = cup;
  if (row == from_row) return std::min(best, along(from_column));
  const int vertical = std::min(Csi(std::abs(row - from_row)), Csi(row));
  best = std::min(best, vertical + along(from_column));
  if (row > from_row) best = std::min(best, 2 * (row - from_row) + along(1));
  return best;
}

// The least bytes any renderer could send to draw `screen` on a terminal it must first clear:
// one erase of the display, the glyphs of the cells that are not blank, and the least move to
// each of them and then to the cursor.
std::size_t DrawingBound(const TextScreen& screen) {
  std::size_t bytes = 4;  // ESC[2J
  int row_at = 0;
  int column_at = 0;
  for (int row = 1; row <= screen.Height(); ++row) {
    for (int column = 1; column <= screen.Width(); ++column) {
      const std::uint8_t character = screen.At(row, column).character;
      if (character == ' ') continue;
      bytes += static_cast<std::size_t>(LeastMove(row_at, column_at, row, column)) +
               kGlyphs.Encode(character).size();
      row_at = row;
      column_at = column + 1;
    }
  }
  bytes += static_cast<std::size_t>(
      LeastMove(row_at, column_at, screen.Cursor().row, screen.Cursor().column));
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

double Ratio(std::size_t sent, std::size_t bound) {
  return static_cast<double>(sent) / static_cast<double>(bound);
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
  std::printf(
      "title screen with its prompt, start to the wait: %zu bytes  (lower bound %zu, ratio %.3f; "
      "target <= 1.05; an ncurses program about 307 bytes)\n",
      title_sent, title_bound, Ratio(title_sent, title_bound));
  std::printf(
      "the whole run, to the report below the page:     %zu bytes  (lower bound %zu, ratio %.3f; "
      "target <= 1.05; an ncurses program about 980 bytes)\n",
      run_sent, run_bound, Ratio(run_sent, run_bound));

  // Enter typed ahead: the program never waits for it.
  test::PtyOptions typed_ahead = Intro();
  typed_ahead.typed_ahead = "\r";
  test::PtyRun ahead(typed_ahead);
  ahead.WaitExit();
  std::printf("write calls for the whole run, Enter typed ahead: %ld  (target <= 5)\n",
              ahead.WriteCalls());

  const auto [first, next] = test::BytesForOneScroll();
  std::printf(
      "one scroll of the 24-row window: %zu bytes the first time, %zu after  (target <= 16; "
      "a repaint about 2000)\n",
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

// What one key at the real prompt costs on the wire: bytes and write calls until the terminal
// shows its effect.
struct KeyCost {
  std::size_t bytes;
  long writes;
  double microseconds;
};
KeyCost TypeAndWait(test::PtyRun& run, std::string_view key, const std::function<bool()>& shown) {
  const std::size_t bytes = run.Output().size();
  const long writes = run.WriteCalls();
  const auto start = BenchClock::now();
  run.Write(key);
  run.WaitFor(shown, std::chrono::seconds(2));
  const double microseconds =
      std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
  // The frame is one write; wait a moment more in case a second were on its way.
  run.WaitFor([] { return false; }, std::chrono::milliseconds(5));
  return {run.Output().size() - bytes, run.WriteCalls() - writes, microseconds};
}

void PrintKeyFigures() {
  test::PtyRun run(Intro());
  AtPrompt(run);
  auto& screen = run.Screen();
  const auto cell = [&](int row, int column) { return screen.Cell(row, column).character; };
  const KeyCost key = TypeAndWait(run, "k", [&] { return cell(21, 54) == U'k'; });
  const KeyCost backspace = TypeAndWait(run, "\x7f", [&] { return cell(21, 54) == U' '; });
  TypeAndWait(run, "abc", [&] { return cell(21, 56) == U'c'; });
  const KeyCost esc = TypeAndWait(run, "\x1b", [&] { return cell(21, 54) == U' '; });
  std::printf(
      "write calls per key (target 1 each): a letter %ld (%zu bytes), Backspace %ld (%zu bytes), "
      "Esc on three characters %ld (%zu bytes)\n",
      key.writes, key.bytes, backspace.writes, backspace.bytes, esc.writes, esc.bytes);

  // Esc on a full line of 255 characters: the frame, and how long after the Esc timeout it came.
  std::vector<double> late;
  KeyCost full{};
  for (int i = 0; i < 20; ++i) {
    TypeAndWait(run, std::string(255, 'x'), [&] { return cell(24, 68) == U'x'; });
    full = TypeAndWait(run, "\x1b", [&] { return cell(24, 68) == U' ' && cell(21, 54) == U' '; });
    late.push_back(full.microseconds -
                   std::chrono::duration<double, std::micro>(KeyDecoder::kEscapeTimeout).count());
  }
  std::sort(late.begin(), late.end());
  std::printf(
      "Esc on a full line of 255 characters: %zu bytes in %ld write calls  (target <= 16 bytes); "
      "the frame %.0f us after the Esc timeout, median of %zu  (target <= 1000 us)\n",
      full.bytes, full.writes, late[late.size() / 2], late.size());
  run.Write("\r");
  run.WaitExit();
}

// The wall time of one whole process on a terminal of its own: from the fork to the end, with
// `typed_ahead` waiting in the terminal. Lighter than a test run (no emulator, no pipes), so
// that the harness adds as little as it can to either side of a comparison.
double SecondsOnAFreshTerminal(const std::vector<std::string>& command,
                               std::string_view typed_ahead) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
  ::write(master, typed_ahead.data(), typed_ahead.size());
  std::vector<char*> argv;
  std::vector<std::string> strings = command;
  for (std::string& word : strings) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string& folder = test::EmptyFolder();
  const auto start = BenchClock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::close(master);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::array<char, 8192> buffer{};
  for (bool done = false; !done;) {
    pollfd watched[2] = {{master, POLLIN, 0}, {exited, POLLIN, 0}};
    ::poll(watched, 2, 5000);
    if ((watched[0].revents & POLLIN) != 0) ::read(master, buffer.data(), buffer.size());
    done = (watched[1].revents & POLLIN) != 0 || exited < 0;
  }
  ::waitpid(pid, nullptr, 0);
  const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  for (const int fd : {master, slave, exited}) ::close(fd);
  return seconds;
}

// Writes the frames the real program sends, the title screen's, the page's and then the
// report's, where the hand-written yardstick reads them. The program writes the page before it
// looks for the next program, and the report after: the report's frame begins with the move to
// its row.
void WriteFrames(const std::string& path) {
  test::PtyRun capture(Intro());
  AtPrompt(capture);
  const std::string title = capture.Output();
  capture.Write("\r");
  capture.WaitExit();
  const std::string rest = capture.Output().substr(title.size());
  const std::size_t report = rest.rfind("Error");
  const std::size_t move = report == std::string::npos ? report : rest.rfind("\x1b[", report);
  const std::uint64_t page = move == std::string::npos ? rest.size() : move;
  std::ofstream frames(path, std::ios::binary);
  const std::uint64_t first = title.size();
  frames.write(reinterpret_cast<const char*>(&first), sizeof first);
  frames.write(reinterpret_cast<const char*>(&page), sizeof page);
  frames << title << rest;
}

// The whole run with Enter typed ahead, from start to end, against a hand-written program that
// writes the same frames; both in turn, pair by pair, so that the machine's drift touches both
// alike.
struct PairedTimes {
  double a;
  double b;
  double ratio;
};

// A and B in turn on fresh terminals with Enter typed ahead, each first in half the pairs: the
// medians of each and of the ratios A/B.
PairedTimes WholeRuns(const std::vector<std::string>& a, const std::vector<std::string>& b,
                      int pairs) {
  std::vector<double> ratios;
  std::vector<double> a_times;
  std::vector<double> b_times;
  for (int i = 0; i < pairs; ++i) {
    const double first = SecondsOnAFreshTerminal(i % 2 == 0 ? a : b, "\r");
    const double second = SecondsOnAFreshTerminal(i % 2 == 0 ? b : a, "\r");
    a_times.push_back(i % 2 == 0 ? first : second);
    b_times.push_back(i % 2 == 0 ? second : first);
    ratios.push_back(a_times.back() / b_times.back());
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {median(a_times), median(b_times), median(ratios)};
}

void PrintProcessFigures() {
  const std::string path = "/tmp/tokos_bench_frames." + std::to_string(::getpid());
  WriteFrames(path);
  const std::vector<std::string> ours = {test::ProgramPath("tokos-intro")};
  const std::vector<std::string> bare = {test::ProgramPath("tokos_bare_intro"), path};
  const std::vector<std::string> hardened = {test::ProgramPath("tokos_bare_intro_hardened"), path};
  constexpr int kPairs = 400;
  const PairedTimes run = WholeRuns(ours, bare, kPairs);
  const PairedTimes floor = WholeRuns(hardened, bare, kPairs);
  const PairedTimes over_floor = WholeRuns(ours, hardened, kPairs);
  ::unlink(path.c_str());
  test::PtyOptions typed_ahead = Intro();
  typed_ahead.typed_ahead = "\r";
  test::PtyRun measured(typed_ahead);
  measured.WaitExit();
  std::printf(
      "the whole run, start to end with Enter typed ahead: %.0f us; a hand-written %s program "
      "writing the same frames: %.0f us; ratio pair by pair, median of %d: %.3f  (target <= "
      "1.1); peak memory %ld KiB\n",
      run.a * 1e6, TOKOS_PROGRAMS_STATIC ? "static" : "dynamic", run.b * 1e6, kPairs, run.ratio,
      measured.Usage().ru_maxrss);
  std::printf(
      "  of which the start-up's hardening calls alone (signal handlers, wake descriptor, memory "
      "probe, terminal database): the same hand-written program making them, %.0f us: ratio "
      "%.3f; the whole run against that program, pair by pair: %.3f\n",
      floor.a * 1e6, floor.ratio, over_floor.ratio);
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
    model.console.Present();
    model.sink.bytes.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ModelAndRendererThroughput);

// Text written a character at a time through the model and the renderer, with a frame every
// `range(0)` characters: 1 is an echo per key, the most the renderer is ever asked for.
void CharacterByCharacter(benchmark::State& state) {
  const std::string text = MixedText();
  const auto per_frame = static_cast<std::size_t>(state.range(0));
  ModelConsole model;
  model.console.Clear();
  for (auto _ : state) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      model.console.EmitChar(static_cast<std::uint8_t>(text[i]));
      if ((i + 1) % per_frame == 0) model.console.Present();
    }
    model.console.Present();
    model.sink.bytes.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CharacterByCharacter)->Arg(1)->Arg(80)->Arg(32 * 1024);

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

constexpr std::string_view kNextProgramsFirstLine = "tt_l: ";
// tt_l's first problem answered, and no other: its end.
constexpr std::string_view kEndTheNextProgram = "1000\r5\r3\r0\rN\r";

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
  run.Write(kEndTheNextProgram);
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
  run.Write(kEndTheNextProgram);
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
  pack(one_megabyte, "--plain", folder + "/plain-1");
  PrintPaired(
      "Enter -> first line, plain module of 1 MB / that program",
      [&] { return EnterToFirstLine(folder + "/plain-1"); },
      [&] { return DirectToFirstLine(one_megabyte); }, 1.5);
}

}  // namespace
}  // namespace tokos

int main(int argc, char** argv) {
  tokos::PrintByteFigures();
  tokos::PrintKeyFigures();
  tokos::PrintProcessFigures();
  tokos::PrintHandOverFigures();
  std::printf(
      "CharacterByCharacter/1 (a frame per character) at least 5 MB/s; KeyToEcho median at most "
      "0.2 ms; peak memory at most about 2 MiB (an ncurses program drawing the same screen)\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
