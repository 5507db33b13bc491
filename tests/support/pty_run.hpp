#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vterm_screen.hpp"

namespace tokos::test {

using namespace std::chrono_literals;

struct PtyOptions {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> prefix;       // a command to run the program under, e.g. prlimit
  std::vector<std::string> environment;  // NAME=value, added to this process's own; NAME unsets
  std::string directory;                 // working directory; empty keeps ours
  int rows = 25;
  int columns = 80;
  VtermKind terminal;                // the kind of terminal libvterm plays
  std::vector<int> pending_signals;  // raised, blocked, before the exec: pending at start
  std::string screen_before;         // bytes the terminal showed before the program started
  std::string typed_ahead;           // keys typed before the program starts
  tcflag_t output_modes_off = 0;     // output modes of the terminal turned off, e.g. ONLCR
  bool streams_on_terminal =
      false;  // standard input, output and error on the terminal, as a shell has them
};

// The real program on a pseudo-terminal of its own, as its controlling terminal, with what it
// sends read by libvterm. Waits take a deadline and a condition, never a fixed sleep.
class PtyRun {
 public:
  explicit PtyRun(const PtyOptions& options);
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  void Write(std::string_view bytes);
  void Signal(int signal_number);
  // Reads output until `done` holds; false at the deadline.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5s);
  // Reads everything until the program ends; its wait status, or -1 at the deadline.
  int WaitExit(std::chrono::milliseconds deadline = 5s);
  bool Exited() const { return exited_; }
  // Takes what the program sent, waiting at most `wait` for something to come.
  void TakeOutput(std::chrono::milliseconds wait);

  VtermScreen& Screen() { return screen_; }
  const std::string& Output() const { return output_; }  // every byte sent to the terminal
  const std::string& Stdout() const { return stdout_; }
  const std::string& Stderr() const { return stderr_; }
  const termios& ModesBefore() const { return modes_before_; }
  termios ModesNow() const;
  pid_t Pid() const { return pid_; }
  // What the program used, once it has ended.
  const rusage& Usage() const { return usage_; }
  // The write calls it has made so far (of every kind, to any descriptor), as the kernel counts
  // them; -1 where the kernel does not say.
  long WriteCalls() const;
  void ResizeTerminal(int rows, int columns);
  // Closes the terminal's master side, as a terminal window closing does.
  void HangUp();

 private:
  void Pump(int timeout_ms);
  void Reap();

  VtermScreen screen_;
  int master_ = -1;
  int slave_ = -1;
  int stdout_pipe_ = -1;
  int stderr_pipe_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  termios modes_before_{};
  rusage usage_{};
  long write_calls_ = -1;
  std::string output_;
  std::string stdout_;
  std::string stderr_;
};

// The modes that matter to a user, compared field by field.
bool SameModes(const termios& a, const termios& b);

// Where the built programs are.
std::string ProgramPath(const std::string& name);

// A new folder under /tmp, removed with all it holds when this goes.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& purpose);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A folder of this test process's own with nothing in it: no next program to find there.
const std::string& EmptyFolder();

// True once the program shows the cursor: it waits for a line.
bool WaitsForALine(PtyRun& run);

}  // namespace tokos::test
