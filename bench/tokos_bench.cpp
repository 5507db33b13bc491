// Figures of the screen's cost: bytes and writes on the wire, model throughput, process time and
// memory. They are printed, not asserted: a reader compares them with the targets beside them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.hpp"
#include "console/key_decoder.hpp"
#include "intro/explanation_page.hpp"
#include "intro/title_screen.hpp"
#include "lifecycle/error_report.hpp"
#include "platform/linux/guardian.hpp"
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
// And at the end the cursor taken to column 1 of a row of its own: CR LF.
constexpr std::size_t kNewRow = 2;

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
      title_bound + DrawingBound(model.screen) + kPenReset + 2 * kCursorHideOrShow + kNewRow;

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
  const std::string_view output = run.Output();
  const std::size_t shown = output.rfind(kShowCursor);
  const std::size_t row_bytes =
      shown == std::string_view::npos ? 0 : output.size() - shown - kShowCursor.size();
  std::printf(
      "the end on a row of its own, after the report: %zu bytes behind the cursor shown, in the "
      "last frame's write  (target 2: CR LF)\n",
      row_bytes);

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

// A program started on an 80 x 25 terminal of its own as a shell starts one: from a small process
// of its own (bench/launch.c), which executes it once the clock starts. Lighter than a test run
// (no emulator, no pipes for its streams), so that the harness adds as little as it can to either
// side of a comparison; and a child forked from the harness never carries the harness's pages
// and its own writes into the program's figures.
class FreshTerminal {
 public:
  // What the kernel counted for the program alone, read by the launcher when it is `measured`.
  struct Figures {
    int status = -1;
    long peak_kib = -1;
    long writes = -1;
    long floor_kib = -1;  // what the launcher's child held before the exec: the least it can read
    long user_us = -1;
    long system_us = -1;
    long page_faults = -1;
  };

  // How the launcher starts it: in its own place, to time the program itself; as a shell starts
  // it, forked (as bash does) or vforked (as dash does) and then executed, to time a start as a
  // user sees it; or forked, to be measured.
  enum class How { kExec, kFork, kVfork, kMeasure };

  FreshTerminal(const std::vector<std::string>& command, const std::string& folder,
                std::string_view typed_ahead, How how)
      : how_(how) {
    const bool measured = how == How::kMeasure;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    for (const int fd : {master_, slave_}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    Write(typed_ahead);
    int ready[2];
    int go[2];
    int report[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 ||
        (measured && ::pipe2(report, O_CLOEXEC) != 0))
      return;
    std::vector<std::string> words = {test::ProgramPath("tokos_bench_launch"),
                                      how == How::kExec    ? "exec"
                                      : how == How::kFork  ? "fork"
                                      : how == How::kVfork ? "vfork"
                                                           : "measure",
                                      std::to_string(ready[1]), std::to_string(go[0]),
                                      std::to_string(report[1])};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      const int null = ::open("/dev/null", O_RDWR);
      for (const int stream : {0, 1, 2}) ::dup2(null, stream);
      for (const int kept : {ready[1], go[0], report[1]}) {
        if (kept >= 0) ::fcntl(kept, F_SETFD, 0);
      }
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(go[0]);
    go_ = go[1];
    if (measured) ::close(report[1]);
    report_ = report[0];
    exited_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // Started, and waiting for the word to go.
    ::close(ready[1]);
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
  }
  FreshTerminal(const FreshTerminal&) = delete;
  FreshTerminal& operator=(const FreshTerminal&) = delete;
  ~FreshTerminal() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      WaitExit();
    }
    for (const int fd : {master_, slave_, go_, report_, exited_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The program starts now: the moment its time counts from. As a shell starts it, by Enter
  // typed at the terminal.
  void Go() {
    if (how_ == How::kFork || how_ == How::kVfork) return Write("\r");
    [[maybe_unused]] const ssize_t sent = ::write(go_, "g", 1);
  }
  void Write(std::string_view bytes) const {
    [[maybe_unused]] const ssize_t written = ::write(master_, bytes.data(), bytes.size());
  }
  // Reads what the program sends until `marker` comes after what came before; false once the
  // program has ended without it, or after five seconds.
  bool WaitFor(std::string_view marker) {
    const std::size_t from = seen_;
    const auto until = BenchClock::now() + std::chrono::seconds(5);
    while (output_.find(marker, from) == std::string::npos) {
      if (ended_ || BenchClock::now() > until) return false;
      Pump();
    }
    seen_ = output_.size();
    return true;
  }
  // Reads until the program has ended, and takes its figures when it was measured.
  void WaitExit() {
    const auto until = BenchClock::now() + std::chrono::seconds(5);
    while (!ended_ && exited_ >= 0 && BenchClock::now() < until) Pump();
    if (!ended_) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
    if (report_ < 0) return;
    const std::string line = test::ReadToEnd(report_);
    std::sscanf(line.c_str(), "%d %ld %ld %ld %ld %ld %ld", &figures_.status, &figures_.peak_kib,
                &figures_.writes, &figures_.floor_kib, &figures_.user_us, &figures_.system_us,
                &figures_.page_faults);
  }
  const Figures& Measured() const { return figures_; }

 private:
  // Looks without waiting: the reader never sleeps while a figure is timed. Woken from a sleep,
  // it would add its own wake-up to the figure, which on a virtual machine whose processor went
  // idle is some 150 us, and unevenly: a program that writes along the way (the page before the
  // hand-over) keeps it awake, one that writes only at the end (a direct start) does not.
  void Pump() {
    pollfd watched[2] = {{master_, POLLIN, 0}, {exited_, POLLIN, 0}};
    ::poll(watched, 2, 0);
    std::array<char, 8192> buffer{};
    if ((watched[0].revents & POLLIN) != 0) {
      const ssize_t got = ::read(master_, buffer.data(), buffer.size());
      if (got > 0) output_.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if ((watched[1].revents & POLLIN) != 0) ended_ = true;
  }

  How how_;
  int master_ = -1;
  int slave_ = -1;
  int go_ = -1;
  int report_ = -1;
  int exited_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string output_;
  std::size_t seen_ = 0;
  Figures figures_;
};

using Command = std::vector<std::string>;

// The whole run of `command` with Enter typed ahead: from its exec to its end.
double WholeRun(const Command& command) {
  FreshTerminal terminal(command, test::EmptyFolder(), "\r", FreshTerminal::How::kExec);
  const auto start = BenchClock::now();
  terminal.Go();
  terminal.WaitExit();
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

FreshTerminal::Figures WholeRunMeasured(const Command& command) {
  FreshTerminal terminal(command, test::EmptyFolder(), "\r", FreshTerminal::How::kMeasure);
  terminal.Go();
  terminal.WaitExit();
  return terminal.Measured();
}

// Writes the frames the real program sends, the title screen's, the page's and then the
// report's, where the hand-written yardstick reads them. The program looks for the next program
// first and sends the page with the report; the report's part begins with the move to its row.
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Two things timed in turn, pair by pair, so that a drift of the machine's speed falls on both;
// each first in half the pairs. Its ratio is the median of the ratios of a run of pairs, taken
// over several runs, which the figures of the others interleave.
struct Comparison {
  std::string what;
  std::function<double()> a;
  std::function<double()> b;
  double target = 0;  // 0: a figure for information
  std::vector<double> a_times;
  std::vector<double> b_times;
  std::vector<double> run_ratios;
};

void RunInterleaved(std::vector<Comparison>& comparisons, int runs, int pairs) {
  for (Comparison& comparison : comparisons) {
    comparison.a();  // the first of each, with the caches cold, is not counted
    comparison.b();
  }
  for (int run = 0; run < runs; ++run) {
    for (Comparison& comparison : comparisons) {
      std::vector<double> ratios;
      for (int pair = 0; pair < pairs; ++pair) {
        const bool a_first = pair % 2 == 0;
        const double first = a_first ? comparison.a() : comparison.b();
        const double second = a_first ? comparison.b() : comparison.a();
        comparison.a_times.push_back(a_first ? first : second);
        comparison.b_times.push_back(a_first ? second : first);
        ratios.push_back(comparison.a_times.back() / comparison.b_times.back());
      }
      comparison.run_ratios.push_back(Median(ratios));
    }
  }
}

void Print(const Comparison& comparison) {
  const auto [low, high] =
      std::minmax_element(comparison.run_ratios.begin(), comparison.run_ratios.end());
  const std::string target = comparison.target > 0
                                 ? "target <= " + std::to_string(comparison.target).substr(0, 4)
                                 : "for information";
  std::printf("%-62s %7.0f us against %7.0f us: ratio %.3f (runs %.3f to %.3f)  (%s)\n",
              comparison.what.c_str(), Median(comparison.a_times) * 1e6,
              Median(comparison.b_times) * 1e6, Median(comparison.run_ratios), *low, *high,
              target.c_str());
}

constexpr int kRuns = 5;

// A tool on the PATH, or empty.
std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string candidate = folders.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What two public tools say of the same run, to cross-check the figures: strace's count of the
// write calls, and the peak memory GNU time reads.
std::string WritesByStrace(const Command& command) {
  const std::string strace = Tool("strace");
  if (strace.empty()) return "strace not installed";
  const std::string out = "/tmp/tokos_bench_strace." + std::to_string(::getpid());
  Command traced = {strace, "-f", "-c", "-e", "trace=write", "-o", out};
  traced.insert(traced.end(), command.begin(), command.end());
  WholeRunMeasured(traced);
  std::istringstream lines(ReadFile(out));
  ::unlink(out.c_str());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> columns{std::istream_iterator<std::string>(words), {}};
    if (columns.size() >= 5 && columns.back() == "write") return "strace -f -c: " + columns[3];
  }
  return "strace -f -c: none";
}

std::string PeakByTime(const Command& command) {
  if (::access("/usr/bin/time", X_OK) != 0) return "/usr/bin/time not installed";
  const std::string out = "/tmp/tokos_bench_time." + std::to_string(::getpid());
  Command timed = {"/usr/bin/time", "-f", "%M", "-o", out};
  timed.insert(timed.end(), command.begin(), command.end());
  WholeRunMeasured(timed);
  const std::string peak = ReadFile(out);
  ::unlink(out.c_str());
  return "/usr/bin/time -v: " + peak.substr(0, peak.find('\n')) + " KiB";
}

void PrintProcessFigures() {
  const std::string path = "/tmp/tokos_bench_frames." + std::to_string(::getpid());
  WriteFrames(path);
  const Command ours = {test::ProgramPath("tokos-intro")};
  const Command bare = {test::ProgramPath("tokos_bare_intro"), path};
  const Command hardened = {test::ProgramPath("tokos_bare_intro_hardened"), path};

  // Each program alone, as the kernel counts it, the three in turn: the medians of their runs,
  // and for the program the same run under the public tools.
  struct Counted {
    const char* name;
    const Command& command;
    std::vector<double> writes, peak_kib, user_us, system_us, page_faults;
    long floor_kib = 0;
  };
  std::array<Counted, 3> counted{Counted{"the introduction", ours},
                                 Counted{"the hardened hand-written program", hardened},
                                 Counted{"the bare hand-written program", bare}};
  constexpr int kCounted = 41;
  for (int run = 0; run < kCounted; ++run) {
    for (Counted& program : counted) {
      const FreshTerminal::Figures figures = WholeRunMeasured(program.command);
      program.writes.push_back(static_cast<double>(figures.writes));
      program.peak_kib.push_back(static_cast<double>(figures.peak_kib));
      program.user_us.push_back(static_cast<double>(figures.user_us));
      program.system_us.push_back(static_cast<double>(figures.system_us));
      program.page_faults.push_back(static_cast<double>(figures.page_faults));
      program.floor_kib = std::max(program.floor_kib, figures.floor_kib);
    }
  }
  std::printf(
      "the whole run with Enter typed ahead, each program alone, median of %d runs (the launcher's "
      "child held at most %ld KiB before the exec):\n",
      kCounted, counted[0].floor_kib);
  for (const Counted& program : counted) {
    // The kernel's split between user and system time is a sampling; their sum is exact.
    std::vector<double> processor_us;
    for (std::size_t run = 0; run < program.user_us.size(); ++run)
      processor_us.push_back(program.user_us[run] + program.system_us[run]);
    std::printf(
        "  %-34s write calls %.0f, peak memory %4.0f KiB, processor time %4.0f us, page faults "
        "%.0f\n",
        program.name, Median(program.writes), Median(program.peak_kib), Median(processor_us),
        Median(program.page_faults));
  }
  std::printf(
      "  the introduction's, cross-checked: %s write calls, %s  (targets: write calls <= 5, peak "
      "memory about 2 MiB at most)\n",
      WritesByStrace(ours).c_str(), PeakByTime(ours).c_str());

  const auto whole = [](const Command& command) { return [command] { return WholeRun(command); }; };
  std::vector<Comparison> runs = {
      {"the whole run / the hardened hand-written program", whole(ours), whole(hardened), 1.05},
      {"the whole run / the bare hand-written program", whole(ours), whole(bare), 0},
      {"the hardened hand-written program / the bare one", whole(hardened), whole(bare), 0},
  };
  constexpr int kPairs = 100;
  RunInterleaved(runs, kRuns, kPairs);
  ::unlink(path.c_str());
  std::printf(
      "the whole run, exec to end with Enter typed ahead, against hand-written %s programs "
      "writing the same frames; the hardened one also makes the calls the start-up needs "
      "(ending signals blocked and read from a descriptor, handlers for the faults on a stack of "
      "their own, the memory probe, the terminal database, the terminal's size and the keys typed "
      "ahead, the key wait over both); ratio pair by pair, median of %d runs of %d pairs:\n",
      TOKOS_PROGRAMS_STATIC ? "static" : "dynamic", kRuns, kPairs);
  for (const Comparison& comparison : runs) Print(comparison);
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

// How long a person looks at the prompt before Enter, in the figures as a user meets them: the
// introduction has done what it does ahead of the hand-over as soon as it waited, and every cache
// has had time to go cold. Either side waits as long before its Enter.
constexpr auto kLookAtThePrompt = std::chrono::milliseconds(30);

// From Enter at the prompt, typed at once or after `pause`, until the next program's first line
// arrives: the page, the load, the checks, the exec in place and the next program's start.
double EnterToFirstLine(const std::string& folder, std::chrono::milliseconds pause) {
  FreshTerminal terminal({test::ProgramPath("tokos-intro")}, folder, "", FreshTerminal::How::kExec);
  terminal.Go();
  terminal.WaitFor(kShowCursor);
  std::this_thread::sleep_for(pause);
  const auto start = BenchClock::now();
  terminal.Write("\r");
  terminal.WaitFor(kNextProgramsFirstLine);
  const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  terminal.Write(kEndTheNextProgram);
  terminal.WaitExit();
  return seconds;
}

// The same program started directly, as a shell starts it: from Enter typed at the shell's
// prompt, at once or after `pause`, until its first line arrives, through the smallest process
// that could start it: it reads the line from its terminal, forks or vforks (`how`) and executes
// the program. Both sides' time so begins with the same key on its way through the terminal.
double DirectToFirstLine(const std::string& program, std::chrono::milliseconds pause,
                         FreshTerminal::How how = FreshTerminal::How::kFork) {
  FreshTerminal terminal({program}, test::EmptyFolder(), "", how);
  std::this_thread::sleep_for(pause);
  const auto start = BenchClock::now();
  terminal.Go();
  terminal.WaitFor(kNextProgramsFirstLine);
  const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  terminal.Write(kEndTheNextProgram);
  terminal.WaitExit();
  return seconds;
}

// The figures of the hand-over, each against the same program started directly, built the same
// way, each timed from a byte written to a program that waits for it to the same line arriving.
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
  // In the folder the modules are in, so that both start from the same file system.
  const std::string tt_l = folder + "/tt_l";
  std::filesystem::copy_file(test::ProgramPath("tt_l"), tt_l);
  const std::string standalone = pack(tt_l, "--standalone", folder + "/standalone");
  using std::chrono::milliseconds;
  // Enter after a look at the prompt, as a person presses it, and typed at once, as the prompt
  // shows (the guardian then made as Enter comes); against a start by fork, as bash makes it,
  // and by vfork, as dash makes it, the cheapest a shell makes.
  const auto both_ways = [](std::vector<Comparison>& into, const std::string& what,
                            const std::string& in, const std::string& program, double target) {
    using enum FreshTerminal::How;
    for (const milliseconds pause : {kLookAtThePrompt, milliseconds(0)}) {
      const std::string when = pause.count() > 0 ? "Enter after a look, " : "Enter at once, ";
      for (const FreshTerminal::How how : {kFork, kVfork}) {
        into.push_back({when + what + (how == kFork ? " by fork" : " by vfork"),
                        [in, pause] { return EnterToFirstLine(in, pause); },
                        [program, pause, how] { return DirectToFirstLine(program, pause, how); },
                        target});
      }
    }
  };
  std::vector<Comparison> fast;
  both_ways(fast, "standalone tt_l.CHN / tt_l started", folder + "/standalone", tt_l, 1.0);
  std::vector<Comparison> plain;
  for (const std::size_t megabytes : {1, 10, 100}) {
    const std::string program = padded(megabytes);
    const std::string in = folder + "/standalone-" + std::to_string(megabytes);
    pack(program, "--standalone", in);
    const std::string what =
        "standalone of " + std::to_string(megabytes) + " MB / that program started";
    if (megabytes == 10) {
      fast.push_back({"Enter after a look, " + what,
                      [in] { return EnterToFirstLine(in, kLookAtThePrompt); },
                      [program] { return DirectToFirstLine(program, kLookAtThePrompt); }, 0});
      continue;
    }
    both_ways(fast, what, in, program, 1.0);
    const std::string copy = program + "-plain";
    std::filesystem::copy_file(program, copy);
    const std::string plain_in = folder + "/plain-" + std::to_string(megabytes);
    pack(copy, "--plain", plain_in);
    plain.push_back({"Enter after a look, plain module of " + std::to_string(megabytes) +
                         " MB / that program started",
                     [plain_in] { return EnterToFirstLine(plain_in, kLookAtThePrompt); },
                     [copy] { return DirectToFirstLine(copy, kLookAtThePrompt); }, 0});
  }
  fast.push_back({"standalone tt_l.CHN started / tt_l started",
                  [standalone] { return DirectToFirstLine(standalone, milliseconds(0)); },
                  [&] { return DirectToFirstLine(tt_l, milliseconds(0)); }, 0});
  // A start's time scatters by a third either way from one pair to the next (5% to 95% of the
  // pairs' ratios: 0.6 to 1.4): enough pairs that a run's median stands still. The plain
  // module's figures, far from 1 and slow at 100 MB, take fewer.
  constexpr int kPairs = 101;
  constexpr int kPlainPairs = 31;
  RunInterleaved(fast, kRuns, kPairs);
  RunInterleaved(plain, kRuns, kPlainPairs);
  std::printf(
      "the hand-over, Enter at the prompt -> the next program's first line, against that program "
      "started directly as a shell starts it (a small process reads Enter from its terminal, forks "
      "as bash does, or vforks as dash does, and executes it), Enter -> its first line; Enter "
      "after a look of %lld ms at either prompt "
      "or at once; ratio pair by pair, median of %d runs of %d pairs (the plain "
      "module's of %d):\n",
      static_cast<long long>(kLookAtThePrompt.count()), kRuns, kPairs, kPlainPairs);
  for (const Comparison& comparison : fast) Print(comparison);
  for (const Comparison& comparison : plain) Print(comparison);
}

// What the exec window's guardian costs: made by a hand-over with Enter typed ahead before its
// exec (otherwise it is made while the introduction waits at the prompt), and ended (here as
// after an exec that failed) and reaped.
void PrintGuardianFigures() {
  const int terminal = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<double> made;
  std::vector<double> let_go;
  for (int i = 0; i < 200; ++i) {
    const auto start = BenchClock::now();
    std::optional<Guardian> guardian(Guardian::Start(terminal));
    const auto started = BenchClock::now();
    guardian.reset();
    made.push_back(std::chrono::duration<double, std::micro>(started - start).count());
    let_go.push_back(
        std::chrono::duration<double, std::micro>(BenchClock::now() - started).count());
  }
  ::close(terminal);
  std::printf(
      "the exec window's guardian: made in %.0f us (before the exec with Enter typed ahead), "
      "ended and reaped in "
      "%.0f us; medians of %zu\n",
      Median(made), Median(let_go), made.size());
}

}  // namespace
}  // namespace tokos

int main(int argc, char** argv) {
  tokos::PrintByteFigures();
  tokos::PrintKeyFigures();
  tokos::PrintProcessFigures();
  tokos::PrintHandOverFigures();
  tokos::PrintGuardianFigures();
  std::printf(
      "CharacterByCharacter/1 (a frame per character) at least 5 MB/s; KeyToEcho median at most "
      "0.2 ms\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
