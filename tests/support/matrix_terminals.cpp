/*
 * Runs the program under test inside a real terminal, gives it keys and size changes, and reads
 * back the cells, colours and cursor that the terminal shows. Four of the five kinds sit on a
 * pseudo-terminal driven by PtyRun: read straight by libvterm, through a tmux or screen client, or
 * passed on to xterm.js in a node helper. The fifth is an xterm window under a private X server,
 * worked through outside tools. The Missing functions return an empty text when their terminal can
 * run, and the Start functions then build one. A Read is a snapshot that may come too early, so a
 * caller alternates Read and Wait until the screen is the one it expects or its time is up.
 */
#include "matrix_terminals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pty_run.hpp"
#include "vterm_screen.hpp"

// POSIX has a program declare this variable itself.
extern char** environ;

namespace tokos::test {

namespace {

using Clock = std::chrono::steady_clock;

// The environment of this process with NAME=value settings applied; a bare NAME unsets.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
  // Owned copies, so the changes below touch the list for a helper and not this process. Settings
  // apply in order: a later one for the same name replaces an earlier one.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const std::string& setting : settings) {
    // The name keeps its '=' for the comparison: a bare TERM becomes "TERM=", which removes
    // "TERM=xterm" and leaves "TERMINFO=/x" alone.
    const std::size_t equals = setting.find('=');
    const std::string name =
        equals == std::string::npos ? setting + '=' : setting.substr(0, equals + 1);
    // The old entry goes before the new one is added, since with two entries of one name a lookup
    // could find the old value.
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name); });
    if (equals != std::string::npos) entries.push_back(setting);
  }
  return entries;
}

// The null-terminated array the exec calls take. The pointers lead into the given strings, so
// those must outlive the result and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Looks for an executable in the folders of PATH in their order, or in two usual ones when PATH is
// unset.
bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (::access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// With xterm and Xvfb both absent the result is "not installed: xterm, Xvfb"; with all of them
// present it is empty, which the callers take as ready to run.
std::string MissingTools(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools) {
    if (!OnPath(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  return missing.empty() ? "" : "not installed: " + missing;
}

// Between single quotes the shell expands nothing. The text must hold no single quote of its own,
// as that would end the quoting.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The program in the folder it runs in; when it ends the shell waits, so that a multiplexer or
// a terminal window keeps showing what it left.
std::string RunThenWait(const Launch& launch) {
  // The semicolon starts the sleep even when the cd or the program failed, and exec puts it in the
  // shell's place, so no extra process is left between the terminal and the sleep.
  return "cd " + Quoted(launch.directory) + " && " + Quoted(launch.program) + "; exec sleep 86400";
}

// A helper process, with its standard input and output on pipes when asked.
class Child {
 public:
  // The environment here is a list of settings for EnvironmentWith, laid over this process's own,
  // not a complete environment. An empty directory means the helper starts in the current one.
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string directory;
    bool pipes = false;
    bool quiet = true;  // its standard error to /dev/null
    int pass_fd = -1;   // a descriptor it inherits
  };

  // Returns as soon as the fork is done. A helper that cannot be executed just exits with 127, so
  // a caller notices a failed start by the lack of an answer.
  explicit Child(const Options& options) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other helpers started later; a stray copy of a write
    // end would hold back the end of file. The copies dup2 makes on 0 and 1 do not carry the flag,
    // so they survive the exec.
    if (options.pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) {
      throw std::runtime_error("pipe");
    }
    // The lists are built before the fork, so that the child allocates nothing and goes through
    // plain system calls up to its exec.
    std::vector<std::string> argv = options.argv;
    std::vector<std::string> environment = EnvironmentWith(options.environment);
    std::vector<char*> argv_pointers = Pointers(argv);
    std::vector<char*> environment_pointers = Pointers(environment);
    pid_ = ::fork();
    // In the child, setsid makes it leader of a new process group with its own pid as number,
    // which is what lets the destructor signal the helper together with its children.
    if (pid_ == 0) {
      ::setsid();
      if (options.pipes) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
      } else {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
      }
      if (options.quiet) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
      }
      // Clears close-on-exec, so the descriptor stays open in the helper under the same number and
      // can be named in its arguments.
      if (options.pass_fd >= 0) ::fcntl(options.pass_fd, F_SETFD, 0);
      if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
      ::execvpe(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
      ::_exit(127);
    }
    // The parent drops the helper's ends; while it still held the write end, reading would not
    // reach the end of file after the helper exits.
    if (options.pipes) {
      ::close(in[0]);
      ::close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
  }
  // Closing the pipes first lets a helper that reads its input to the end finish by itself.
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    // The group is signalled for the helper's children, the pid itself for the moment before the
    // child has called setsid, when the group does not exist yet.
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::kill(pid_, SIGTERM);
      // waitpid returns 0 while the helper runs. It gets two seconds to end on SIGTERM; then the
      // group is killed and the wait blocks, so no zombie stays behind.
      const auto until = Clock::now() + std::chrono::seconds(2);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > until) {
          ::kill(-pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  // A copy would close the same descriptors and signal the same pid a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Needs a helper started with pipes. A write may take part of the bytes, so the loop goes on
  // with the rest, and an interrupted write is repeated.
  void Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t written = ::write(to_, bytes.data(), bytes.size());
      if (written <= 0 && errno != EINTR) throw std::runtime_error("the helper took no input");
      if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // One line of its output, without the line feed; empty at the deadline.
  std::optional<std::string> ReadLine(std::chrono::milliseconds deadline) {
    // Fixed once as a point in time, so that output arriving in pieces does not extend the wait.
    const auto until = Clock::now() + deadline;
    for (;;) {
      // The buffer is searched before polling, because one read can bring several lines and the
      // later ones are kept for the next calls.
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{from_, POLLIN, 0};
      // Covers both a timeout and an interrupting signal; the top of the loop works out the time
      // left and decides which it was.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t got = ::read(from_, chunk, sizeof chunk);
      // The end of the helper's output gives the same empty result as the deadline, and a line
      // without its line feed is not returned.
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

// Runs a command to its end; what it wrote on standard output, or nothing when it failed.
std::optional<std::string> Output(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& environment = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> arguments = argv;
  std::vector<std::string> entries = EnvironmentWith(environment);
  std::vector<char*> argv_pointers = Pointers(arguments);
  std::vector<char*> environment_pointers = Pointers(entries);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::execvpe(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char chunk[65536];
  // The output is read to its end before the wait for the exit: a command that writes more than a
  // pipe holds would otherwise block for ever, and the wait with it.
  for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A non-zero status and death by a signal both count as failure. A successful command that wrote
  // nothing gives an empty string, so callers must test for a value and not for text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// -1 gives the default Colour, -2 an rgb one whose parts keep their initial values, and other
// numbers pass through as palette entries, so 7 becomes palette 7.
Colour FromVtermIndex(int index) {
  if (index == -1) return {};
  if (index == -2) return {.kind = Colour::Kind::kRgb};
  return {.kind = Colour::Kind::kIndexed, .index = index};
}

// Cells are appended row by row, as in the other readers: on a screen of 80 columns, row 2, column
// 1 is at index 80.
ShownScreen FromVterm(const VtermScreen& screen) {
  ShownScreen shown;
  shown.rows = screen.Rows();
  shown.columns = screen.Columns();
  for (int row = 1; row <= shown.rows; ++row) {
    for (int column = 1; column <= shown.columns; ++column) {
      const auto cell = screen.Cell(row, column);
      shown.cells.push_back(
          {cell.character, FromVtermIndex(cell.foreground), FromVtermIndex(cell.background)});
    }
  }
  shown.cursor_row = screen.CursorRow();
  shown.cursor_column = screen.CursorColumn();
  shown.cursor_visible = screen.CursorVisible();
  return shown;
}

// A program on a pseudo-terminal read back by libvterm: the program itself, or a multiplexer
// that runs it.
class PtyTerminal : public MatrixTerminal {
 public:
  // The term is what Term() reports in messages; it is not handed to the run.
  PtyTerminal(const PtyOptions& options, std::string term)
      : run_(options), term_(std::move(term)) {}
  // Sends the raw bytes; the key's name matters to the xterm window alone.
  void Type(const TypedKey& key) override { run_.Write(key.bytes); }
  void Resize(int rows, int columns) override { run_.ResizeTerminal(rows, columns); }
  ShownScreen Read() override { return FromVterm(run_.Screen()); }
  void Wait(std::chrono::milliseconds wait) override {
    if (run_.Exited()) {
      std::this_thread::sleep_for(wait);  // nothing more can come
    } else {
      run_.TakeOutput(wait);
    }
  }
  std::string Term() const override { return term_; }

 protected:
  // Open to the derived classes because the xterm.js one takes the program's raw output from it.
  PtyRun run_;
  std::string term_;
};

// The part the pseudo-terminal kinds share. The Start functions add what to run.
PtyOptions OnPty(const Launch& launch) {
  PtyOptions options;
  options.rows = launch.rows;
  options.columns = launch.columns;
  options.terminal.light = launch.light;
  return options;
}

// Lets arbitrary bytes, line feeds included, travel in the bridge's line-based commands. "M" is
// byte 77: its top six bits give 19, T, the two left give 16, Q, and the padding makes it "TQ==".
std::string Base64(std::string_view bytes) {
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 digits, and the rest of the four places is padding.
      text += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return text;
}

// xterm.js, the terminal of VS Code and of many web terminals, headless in node: it is given
// everything the program sends and answers with its cells.
class XtermJsTerminal final : public PtyTerminal {
 public:
  // The base class is built first, so the program may already be writing while node starts; that
  // output waits until the first Forward. The bridge's standard error is left open, so its
  // complaints reach the test's own output.
  XtermJsTerminal(const Launch& launch, const PtyOptions& options)
      : PtyTerminal(options, "xterm-256color"),
        bridge_({.argv = {"node", std::string(TOKOS_MATRIX_DIR) + "/xtermjs_bridge.js",
                          std::to_string(launch.columns), std::to_string(launch.rows),
                          launch.light ? "light" : "dark"},
                 .environment = {"NODE_PATH=" + std::string(TOKOS_XTERMJS_MODULES)},
                 .pipes = true,
                 .quiet = false}) {}
  void Resize(int rows, int columns) override {
    // What was written at the old size must be laid out at that size, so it goes first. The bridge
    // is resized before the pseudo-terminal, so that the program's redraw meets an xterm.js of the
    // new size.
    Forward();
    bridge_.Send("R " + std::to_string(rows) + " " + std::to_string(columns) + "\n");
    PtyTerminal::Resize(rows, columns);
  }
  ShownScreen Read() override {
    Forward();
    // Asks for the screen after all output taken so far has been forwarded. The answer is one line
    // of numbers: five for the size and the cursor, then five for each cell.
    bridge_.Send("S\n");
    const std::optional<std::string> line = bridge_.ReadLine(std::chrono::seconds(10));
    if (!line) throw std::runtime_error("xterm.js gave no answer");
    std::istringstream numbers(*line);
    ShownScreen shown;
    int visible = 0;
    numbers >> shown.rows >> shown.columns >> shown.cursor_row >> shown.cursor_column >> visible;
    // A negative number means the visibility is not known; the field then stays empty and the test
    // leaves it unchecked.
    if (visible >= 0) shown.cursor_visible = visible == 1;
    // Kind 1 is a palette entry, kind 2 a packed rgb value, and others the default colour. The
    // casts keep the low byte: 0x0080ff gives red 0, green 128 and blue 255.
    const auto colour = [](int kind, long value) {
      if (kind == 1)
        return Colour{.kind = Colour::Kind::kIndexed, .index = static_cast<int>(value)};
      if (kind == 2) {
        return Colour{.kind = Colour::Kind::kRgb,
                      .red = static_cast<std::uint8_t>(value >> 16),
                      .green = static_cast<std::uint8_t>(value >> 8),
                      .blue = static_cast<std::uint8_t>(value)};
      }
      return Colour{};
    };
    for (int i = 0; i < shown.rows * shown.columns; ++i) {
      long code = 0;
      int fg_kind = 0;
      long fg = 0;
      int bg_kind = 0;
      long bg = 0;
      numbers >> code >> fg_kind >> fg >> bg_kind >> bg;
      shown.cells.push_back(
          {static_cast<char32_t>(code), colour(fg_kind, fg), colour(bg_kind, bg)});
    }
    // One check after the loop is enough, since a stream that has failed once stays failed.
    if (!numbers) throw std::runtime_error("xterm.js answered what cannot be read: " + *line);
    return shown;
  }

 private:
  // Treats the output as one text that grows at its end, with sent_ marking how much the bridge
  // has had. Sending a part twice or leaving one out would spoil the screen from there on.
  void Forward() {
    const std::string& output = run_.Output();
    if (output.size() == sent_) return;
    bridge_.Send("W " + Base64(std::string_view(output).substr(sent_)) + "\n");
    sent_ = output.size();
  }
  Child bridge_;
  std::size_t sent_ = 0;
};

// tmux, and GNU screen, each run by its client on a pseudo-terminal read by libvterm, as a user
// sees them in the terminal around them.
class TmuxTerminal final : public PtyTerminal {
 public:
  TmuxTerminal(const PtyOptions& options, std::string socket)
      : PtyTerminal(options, "tmux-256color"), socket_(std::move(socket)) {}
  // The tmux server is a process apart from its client and would live on with the program in it,
  // so it is told to stop through its socket. This runs before the base class ends the client.
  ~TmuxTerminal() override { Output({"tmux", "-S", socket_, "kill-server"}); }
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

 private:
  std::string socket_;
};

class ScreenTerminal final : public PtyTerminal {
 public:
  ScreenTerminal(const PtyOptions& options, std::string folder, std::string session)
      : PtyTerminal(options, "screen"), folder_(std::move(folder)), session_(std::move(session)) {}
  ~ScreenTerminal() override {
    // Screen's session also outlives its client. SCREENDIR must be the folder it was started with,
    // or the command would not find it.
    Output({"screen", "-S", session_, "-X", "quit"}, {"SCREENDIR=" + folder_});
    // A session that did not take the command still ends: its socket is named by its pid.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
      const std::string name = entry.path().filename().string();
      // A socket named "4321.matrix99" belongs to process 4321: atoi stops at the dot.
      if (name.ends_with("." + session_)) ::kill(std::atoi(name.c_str()), SIGKILL);
    }
  }
  ScreenTerminal(const ScreenTerminal&) = delete;
  ScreenTerminal& operator=(const ScreenTerminal&) = delete;

 private:
  std::string folder_;
  std::string session_;
};

// Folders for the terminals' own files, removed when the test process ends.
const std::string& TerminalsFolder() {
  static const TemporaryFolder folder("matrix");
  return folder.Path();
}

std::string NewFolder(const std::string& name) {
  // One counter for all kinds, so a name is not used twice in this process: xterm1 may be followed
  // by tmux2.
  static int count = 0;
  // Made with mode 0700 because GNU screen accepts no socket folder that is open to others.
  const std::string path = TerminalsFolder() + "/" + name + std::to_string(++count);
  ::mkdir(path.c_str(), 0700);
  return path;
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// terminal reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// An X server of this test process's own, for xterm windows; it ends with the process.
class XServer {
 public:
  // The first xterm test starts the server and later ones share it. If the constructor throws, the
  // next call tries again.
  static XServer& Get() {
    static XServer server;
    return server;
  }
  const std::string& Display() const { return display_; }

 private:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // With -displayfd the server picks a free display number itself and writes it to the
    // descriptor. With -noreset it does not start afresh whenever the last xterm of a test closes.
    child_ = std::make_unique<Child>(
        Child::Options{.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                       .pass_fd = fds[1]});
    ::close(fds[1]);
    // The server writes its display number when it is ready.
    pollfd fd{fds[0], POLLIN, 0};
    std::string number;
    const auto until = Clock::now() + std::chrono::seconds(20);
    // The number can arrive in pieces, so the line feed marks it as complete. The parent has
    // closed its write end, so a server that dies early shows as the end of file and not as a full
    // wait.
    while (Clock::now() < until && number.find('\n') == std::string::npos) {
      if (::poll(&fd, 1, 100) <= 0) continue;
      char chunk[16];
      const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      number.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number.substr(0, number.find('\n'));
  }
  std::unique_ptr<Child> child_;
  std::string display_;
};

// Goes both to xterm's -b option and into the arithmetic of ReadCursor, which must agree.
constexpr int kBorder = 2;
constexpr std::uint8_t kCursorRed = 255;  // the cursor is magenta: no cell of the box is
constexpr std::uint8_t kCursorGreen = 0;
constexpr std::uint8_t kCursorBlue = 255;

// The dump gives colours in percent: 89.80 comes to 228.99 and rounds to 229, or 0xe5. The copy
// gives strtod the terminating null a view lacks.
std::uint8_t Percent(std::string_view text) {
  return static_cast<std::uint8_t>(
      std::lround(std::strtod(std::string(text).c_str(), nullptr) * 255.0 / 100.0));
}

// "rgb(89.80%, 89.80%, 89.80%)" from `at`.
Colour RgbAt(std::string_view text, std::size_t at) {
  Colour colour{.kind = Colour::Kind::kRgb};
  std::size_t start = text.find('(', at) + 1;
  std::uint8_t* parts[] = {&colour.red, &colour.green, &colour.blue};
  for (std::uint8_t* part : parts) {
    const std::size_t end = text.find('%', start);
    *part = Percent(text.substr(start, end - start));
    // Skips the percent sign and the comma; strtod passes over the blank that follows.
    start = end + 2;
  }
  return colour;
}

// The code points of UTF-8 text with the few entities of xterm's dump; its blanks are no-break
// spaces.
std::vector<char32_t> DumpText(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    // An entity outside the four named ones is taken as a decimal number after a '#', so "&#9552;"
    // becomes 9552.
    if (text[i] == '&') {
      const std::size_t end = text.find(';', i);
      const std::string_view entity = text.substr(i + 1, end - i - 1);
      points.push_back(entity == "lt"    ? U'<'
                       : entity == "gt"  ? U'>'
                       : entity == "amp" ? U'&'
                       : entity == "quot"
                           ? U'"'
                           : static_cast<char32_t>(
                                 std::strtol(std::string(entity.substr(1)).c_str(), nullptr, 10)));
      i = end + 1;
      continue;
    }
    // The lead byte tells the length and the mask keeps its payload. For e2 95 90 the length is 3
    // and the parts 2, 0x15 and 0x10 make U+2550.
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    char32_t point = length == 1 ? byte : byte & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
      point =
          (point << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3f);
    }
    points.push_back(point == 0xa0 ? U' ' : point);
    i += static_cast<std::size_t>(length);
  }
  return points;
}

// A real xterm under the X server: typed at through the X keyboard, read back through its own
// screen dump (characters and colours) and a picture of its window (the cursor).
class XtermTerminal final : public MatrixTerminal {
 public:
  explicit XtermTerminal(const Launch& launch)
      : display_(XServer::Get().Display()), folder_(NewFolder("xterm")) {
    const std::string info = folder_ + "/info";
    // Written under another name and then renamed, so that the loop below finds either no file or
    // one with both lines. xterm sets WINDOWID for the shell.
    const std::string script = "tty > " + Quoted(info + ".part") + " && echo \"$WINDOWID\" >> " +
                               Quoted(info + ".part") + " && mv " + Quoted(info + ".part") + " " +
                               Quoted(info) + "; " + RunThenWait(launch);
    // The dark background is #1e1e1e rather than black, so that a box cell whose background was
    // never set fails the test's check for black. xterm itself stays in folder_, where its dumps
    // land, while the shell inside changes to the program's folder. The bare TERM drops the
    // inherited value.
    xterm_ = std::make_unique<Child>(Child::Options{
        .argv = {"xterm",
                 "-geometry",
                 std::to_string(launch.columns) + "x" + std::to_string(launch.rows) + "+0+0",
                 "-fn",
                 "6x13",
                 "-u8",
                 "+sb",
                 "-b",
                 std::to_string(kBorder),
                 "-bg",
                 launch.light ? "white" : "#1e1e1e",
                 "-fg",
                 launch.light ? "black" : "#d4d4d4",
                 "-cr",
                 "magenta",
                 "-xrm",
                 "XTerm*cursorBlink: false",
                 "-xrm",
                 "XTerm*bellIsUrgent: false",
                 "-e",
                 "/bin/sh",
                 "-c",
                 script},
        .environment = {"DISPLAY=" + display_, "LC_ALL=C.UTF-8", "TERM"},
        .directory = folder_});
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      std::ifstream file(info);
      if (file >> tty_ >> window_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The window is read after the terminal's path, so a value here means both are known.
    if (window_.empty()) throw std::runtime_error("xterm did not start");
    // The typing commands name no window and go to whichever has the focus, so it must be here
    // before the first key.
    Xdotool({"windowfocus", "--sync", window_});
  }

  void Type(const TypedKey& key) override {
    // Plain text carries no key name and is typed as it is; a key such as Return is pressed by its
    // X name, and its bytes are not used.
    if (key.key_name.empty()) {
      Xdotool({"type", "--delay", "1", key.bytes});
    } else {
      Xdotool({"key", "--delay", "1", key.key_name});
    }
  }
  void Resize(int rows, int columns) override {
    // With --usehints the size counts in character cells and not pixels, columns before rows.
    Xdotool({"windowsize", "--sync", "--usehints", window_, std::to_string(columns),
             std::to_string(rows)});
  }
  void Wait(std::chrono::milliseconds wait) override {
    // xterm takes the program's output in its own process, so there is nothing to pump here and a
    // short sleep will do.
    std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(10)));
  }
  std::string Term() const override { return "xterm"; }

  ShownScreen Read() override {
    // The dump comes first because ReadCursor derives the size of a cell from the rows and columns
    // it finds.
    ShownScreen shown = ReadDump();
    ReadCursor(shown);
    return shown;
  }

 private:
  void Xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    if (!Output(arguments, {"DISPLAY=" + display_})) {
      // With the program's name put in front, entry 1 is the subcommand, such as "key".
      throw std::runtime_error("xdotool failed: " + arguments[1]);
    }
  }

  // The media copy of the screen as HTML, which xterm writes in its working folder when its
  // output asks for it: asked for through the terminal the program writes to, in one write, so
  // that it falls between two of the program's frames.
  std::string Dump(std::string_view request) const {
    {
      // Writing to the terminal device reaches xterm just as the program's own output does.
      std::ofstream tty(tty_);
      tty << request << std::flush;
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (entry.path().extension() != ".xhtml") continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        // xterm may still be writing the file; its closing tag shows that it is whole.
        if (text.str().find("</html>") == std::string::npos) continue;
        // Removed so that the next request does not take this dump for its answer.
        std::filesystem::remove(entry.path());
        return text.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("xterm wrote no screen dump");
  }

  // The rows follow one another; a row that wrapped runs on into the next in the same line of
  // the dump, so the terminal's size tells where rows end.
  ShownScreen ReadDump() const {
    ShownScreen shown;
    winsize size{};
    // O_NOCTTY keeps the window's terminal from becoming this process's controlling one. If the
    // size cannot be read it stays 0 by 0, which the checks on columns below allow for.
    const int tty = ::open(tty_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ::ioctl(tty, TIOCGWINSZ, &size);
    ::close(tty);
    shown.rows = size.ws_row;
    shown.columns = size.ws_col;
    // Each span gives one pair of colours for all its characters. The cells are cleared first,
    // because a second dump replaces the first. A search that finds no further span returns the
    // largest value, which ends the loop.
    const auto parse = [&](const std::string& dump) {
      shown.cells.clear();
      const std::string_view cells(dump);
      const std::size_t end = cells.find("</pre>");
      for (std::size_t at = cells.find("<span"); at < end; at = cells.find("<span", at)) {
        const Colour foreground = RgbAt(cells, cells.find("color: rgb", at));
        const Colour background = RgbAt(cells, cells.find("background: rgb", at));
        const std::size_t text_start = cells.find('>', at) + 1;
        const std::size_t text_end = cells.find("</span>", text_start);
        for (const char32_t point : DumpText(cells.substr(text_start, text_end - text_start))) {
          shown.cells.push_back({point, foreground, background});
        }
        at = text_end;
      }
    };
    // The control sequence is xterm's request for an HTML dump of the screen.
    parse(Dump("\x1b[10i"));
    const auto whole = static_cast<std::size_t>(shown.rows * shown.columns);
    if (shown.columns > 0 && shown.cells.size() < whole) {
      // With a scroll region set the dump holds only the rows down to its bottom margin: the
      // region (the program's, from row 1) is lifted for the dump and put back, the cursor
      // saved and restored around it.
      const std::string bottom = std::to_string(shown.cells.size() / shown.columns);
      // With 1920 cells of 80 columns the region put back is rows 1 to 24. The literals are split
      // after \x1b because a hex escape would take the digit 7 or 8 behind it as its own.
      parse(
          Dump("\x1b"
               "7\x1b[r\x1b[10i\x1b[1;" +
               bottom +
               "r\x1b"
               "8"));
    }
    if (shown.cells.size() != whole) {
      // Just after a resize the dump can still have the size before: as many rows as it holds.
      shown.rows = shown.columns == 0 ? 0 : static_cast<int>(shown.cells.size()) / shown.columns;
      // Drops a part of a row, so that the cells match the reported size: 1610 cells at 80 columns
      // become 20 rows and 1600 cells. The test sees the other size and reads again.
      shown.cells.resize(static_cast<std::size_t>(shown.rows * shown.columns));
    }
    return shown;
  }

  // The cursor is the only magenta in the window: a block, or its outline without the focus.
  void ReadCursor(ShownScreen& shown) const {
    // The status of the pipe is that of its last command, xwdtopnm.
    const std::optional<std::string> picture =
        Output({"sh", "-c", "xwd -silent -id " + window_ + " | xwdtopnm"}, {"DISPLAY=" + display_});
    // Stays false when the picture cannot be had or read, so such a failure looks like a hidden
    // cursor and is tried again by a caller that polls.
    shown.cursor_visible = false;
    if (!picture) return;
    std::istringstream header(*picture);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    header >> magic >> width >> height >> maximum;
    // In this format a single blank character follows the maximum and then the pixels begin. After
    // "P6\n484 329\n255" the position is 14, so they start at 15.
    const std::size_t pixels = static_cast<std::size_t>(header.tellg()) + 1;
    if (magic != "P6" || maximum != 255 || shown.columns == 0 || shown.rows == 0) return;
    // A window of 484 by 329 pixels with 80 columns and 25 rows gives cells of 6 by 13, the size
    // of the font asked for.
    const int cell_width = (width - 2 * kBorder) / shown.columns;
    const int cell_height = (height - 2 * kBorder) / shown.rows;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t at = pixels + 3 * static_cast<std::size_t>(y * width + x);
        // The casts matter where char is signed, as 255 would read as -1.
        if (static_cast<std::uint8_t>((*picture)[at]) == kCursorRed &&
            static_cast<std::uint8_t>((*picture)[at + 1]) == kCursorGreen &&
            static_cast<std::uint8_t>((*picture)[at + 2]) == kCursorBlue) {
          shown.cursor_visible = true;
          // The scan goes from the top left, so the first hit is the cursor's upper left corner,
          // the same for a block and an outline. The pixel at x 8, y 15 is row 2, column 2.
          shown.cursor_row = (y - kBorder) / cell_height + 1;
          shown.cursor_column = (x - kBorder) / cell_width + 1;
          return;
        }
      }
    }
  }

  std::string display_;
  std::string folder_;
  std::unique_ptr<Child> xterm_;
  // The device of the terminal inside the window, and the window's X number as text; both come
  // from the start script.
  std::string tty_;
  std::string window_;
};

}  // namespace

// There is no outside tool to look for, so this terminal is not skipped.
std::string LibvtermMissing() { return ""; }

std::unique_ptr<MatrixTerminal> StartLibvterm(const Launch& launch) {
  PtyOptions options = OnPty(launch);
  options.program = launch.program;
  options.directory = launch.directory;
  return std::make_unique<PtyTerminal>(options, "xterm-256color");
}

std::string XtermJsMissing() {
  if (!OnPath("node")) return "not installed: node";
  // The package's own description file stands for the whole module being installed.
  const std::string module = std::string(TOKOS_XTERMJS_MODULES) + "/@xterm/headless/package.json";
  if (::access(module.c_str(), R_OK) != 0) {
    return "not installed: @xterm/headless in " + std::string(TOKOS_XTERMJS_MODULES) +
           " (make check installs it)";
  }
  return "";
}

std::unique_ptr<MatrixTerminal> StartXtermJs(const Launch& launch) {
  PtyOptions options = OnPty(launch);
  options.program = launch.program;
  options.directory = launch.directory;
  return std::make_unique<XtermJsTerminal>(launch, options);
}

std::string TmuxMissing() { return MissingTools({"tmux"}); }

std::unique_ptr<MatrixTerminal> StartTmux(const Launch& launch) {
  const std::string folder = NewFolder("tmux");
  // A status line would take a row from the program, and with a delay after Esc tmux would hold
  // the key back to see whether a sequence follows.
  WriteText(folder + "/tmux.conf", "set -g status off\nset -g escape-time 0\n");
  PtyOptions options = OnPty(launch);
  options.program = "tmux";
  // Its own socket and configuration keep this server apart from one the user runs and from the
  // user's settings.
  options.arguments = {"-S",          folder + "/socket", "-f", folder + "/tmux.conf",
                       "new-session", "/bin/sh",          "-c", RunThenWait(launch)};
  // Unset because tmux refuses to start a session inside another when it finds this variable.
  options.environment = {"TMUX"};
  options.streams_on_terminal = true;
  return std::make_unique<TmuxTerminal>(options, folder + "/socket");
}

std::string ScreenMissing() { return MissingTools({"screen"}); }

std::unique_ptr<MatrixTerminal> StartScreen(const Launch& launch) {
  const std::string folder = NewFolder("screen");
  // The same for all starts of this process; the new folder for each start keeps their sockets
  // apart.
  const std::string session = "matrix" + std::to_string(::getpid());
  // The startup message would cover the first screen until a key is pressed.
  WriteText(folder + "/screenrc", "startup_message off\n");
  PtyOptions options = OnPty(launch);
  options.program = "screen";
  options.arguments = {"-c", folder + "/screenrc", "-S", session, "/bin/sh",
                       "-c", RunThenWait(launch)};
  // SCREENDIR puts the socket where the destructor looks for it. With STY set, screen would open a
  // window in the session around the tests instead of starting its own.
  options.environment = {"SCREENDIR=" + folder, "STY"};
  options.streams_on_terminal = true;
  return std::make_unique<ScreenTerminal>(options, folder, session);
}

// Xvfb gives the display, xdotool the keys and the size changes, and the last two the picture in
// which the cursor is found.
std::string XtermMissing() { return MissingTools({"xterm", "Xvfb", "xdotool", "xwd", "xwdtopnm"}); }

std::unique_ptr<MatrixTerminal> StartXterm(const Launch& launch) {
  return std::make_unique<XtermTerminal>(launch);
}

}  // namespace tokos::test
