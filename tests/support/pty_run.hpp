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
  std::vector<int> ignored_signals;  // ignored when the program starts, as nohup does for SIGHUP
  std::vector<int> blocked_signals;  // in the signal mask it starts with, not pending
  std::string screen_before;         // bytes the terminal showed before the program started
  std::string typed_ahead;           // keys typed before the program starts
  tcflag_t output_modes_off = 0;     // output modes of the terminal turned off, e.g. ONLCR
  bool exclusive = false;            // the terminal opens no more (TIOCEXCL), except for root
  bool streams_on_terminal =
      false;  // standard input, output and error on the terminal, as a shell has them
  // The program as a job: in a process group of its own in the foreground, under a session
  // leader that waits for it as a shell does, so that a stop really stops it.
  bool as_a_job = false;
  // The program as a job in the background: a process group of its own, the terminal left to
  // the session leader's.
  bool in_the_background = false;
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
  // The program itself (not the session leader of a job).
  pid_t Pid() const { return program_; }
  // Its state letter in /proc (R, S, T for stopped...); 0 once it is gone.
  char ProcessState() const;
  // The processes still running in the run's session other than the program and the session
  // leader over it (a guardian of a hand-over, a child left behind). One that has ended counts
  // as gone, whoever has still to reap it.
  std::vector<pid_t> OthersInItsSession() const;
  // Reads what the terminal gets until there are none of those left; false at the deadline.
  bool WaitForItsSessionToEnd(std::chrono::milliseconds deadline = 5s);
  // What the program used, once it has ended.
  const rusage& Usage() const { return usage_; }
  // The write calls it has made so far (of every kind, to any descriptor), as the kernel counts
  // them; -1 where the kernel does not say.
  long WriteCalls() const;
  void ResizeTerminal(int rows, int columns);
  // Closes the terminal's master side, as a terminal window closing does.
  void HangUp();
  // The terminal's output stopped and started again as tcflow(3) does it (the Ctrl-S and
  // Ctrl-Q of a terminal with flow control).
  void StopOutput();
  void ResumeOutput();
  // What the next reader of the terminal (the shell) would get: every byte left in its input
  // queue, a partial line of canonical mode included. Takes them.
  std::string InputLeft();
  // Bytes typed and not yet read, as FIONREAD counts them (not a partial canonical line).
  int InputQueued() const;

 private:
  void Pump(int timeout_ms);
  void Reap();

  VtermScreen screen_;
  int master_ = -1;
  int slave_ = -1;
  int stdout_pipe_ = -1;
  int stderr_pipe_ = -1;
  pid_t pid_ = -1;      // the child waited for
  pid_t program_ = -1;  // the program in it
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

// Every signal a program can catch whose default action ends the process, real-time ones
// included, as the C library numbers them.
std::vector<int> EndingSignals();
// Its name: "SIGTERM", "SIGRTMIN+3".
std::string SignalName(int signal_number);

// Where the built programs are.
std::string ProgramPath(const std::string& name);

// What `fd` gives until its end, or until a read finds nothing more (VMIN 0, O_NONBLOCK).
std::string ReadToEnd(int fd);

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

// The introduction, started in `folder`: its next program is `folder`/tt_l.CHN.
PtyOptions Intro(const std::string& folder = EmptyFolder());

// `input` packed by tokos-mkchn with `options` into `path`; false when the packer refused.
bool Pack(const std::string& input, const std::string& options, const std::string& path);

// A file's bytes, all of them; and a file made of these bytes.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// What an ended run left wrong on the terminal, empty when nothing: the modes not those of the
// start, the cursor hidden, a scroll region of its own left set, or colours of its own left for
// whatever is written next. It writes on the screen model to find out, so it is the last look.
std::string LeftBroken(PtyRun& run);
// How many times the run's output holds the put-back a way out writes (the cursor saved around
// the scroll region's reset), by the run or by a guardian.
int PutBacks(const PtyRun& run);

// CPU time the program used, user and system, once it has ended.
double CpuSeconds(const PtyRun& run);
// CPU time the running program has used so far, as the scheduler counts it.
double CpuSecondsSoFar(const PtyRun& run);

// True once the program shows the cursor: it waits for a line. For the introduction: its
// prompt is up.
bool WaitsForALine(PtyRun& run);

}  // namespace tokos::test
