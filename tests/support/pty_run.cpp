/*
 * Runs a program on a pseudo-terminal so a test can type to it, signal it, resize or hang up its
 * terminal, and examine what it drew and how it ended. Construction sets up the terminal and
 * forks; afterwards output is collected only when Pump runs and the exit recorded only when Reap
 * runs, both driven by the waiting methods. Bytes from the terminal's master go to a record and to
 * an emulated screen, bytes from the pipes to records alone. The forked child pid_ leads the
 * session and is the one reaped, while signals go to program_, a different process when the
 * program runs as a job.
 */
#include "pty_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tokos::test {

namespace {

// Keeps the other status flags. The read loop in Pump ends only when a read gives nothing, so a
// blocking descriptor would hang it.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Signals whose default action ends a process. SIGKILL is left out, as it can be neither caught,
// blocked nor ignored.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  // The C library settles the real-time range at run time, so it is walked rather than listed.
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
  return signals;
}

// The third real-time signal after the first gives "SIGRTMIN+3", and SIGTERM gives "SIGTERM".
std::string SignalName(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
    return signal_number == SIGRTMIN ? "SIGRTMIN"
                                     : "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  }
  // Gives "TERM" without the prefix, and null for a number it does not know.
  const char* abbreviation = ::sigabbrev_np(signal_number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal_number);
}

std::string ProgramPath(const std::string& name) { return std::string(TOKOS_BIN_DIR) + "/" + name; }

// Stops at end of file and equally at any read error; the two look the same to the caller.
std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

TemporaryFolder::TemporaryFolder(const std::string& purpose) {
  std::string pattern = "/tmp/tokos-" + purpose + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so the path is taken from the pattern
  // only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The overload with an error code reports a failed removal there instead of throwing out of a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// One folder shared by all callers, made at the first call and removed when the test process exits
// normally, so nobody may put files in it.
const std::string& EmptyFolder() {
  static const TemporaryFolder folder("empty");
  return folder.Path();
}

PtyOptions Intro(const std::string& folder) {
  PtyOptions options;
  options.program = ProgramPath("tokos-intro");
  options.directory = folder;
  return options;
}

bool Pack(const std::string& input, const std::string& options, const std::string& path) {
  // The shell splits this line, so options may hold several words, and a path must hold no spaces
  // or shell characters.
  const std::string command =
      ProgramPath("tokos-mkchn") + " " + options + " " + input + " -o " + path;
  return std::system(command.c_str()) == 0;
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Names the first thing found wrong, or gives an empty string. It draws on the emulated screen
// itself, so look at the program's last picture before calling it.
std::string LeftBroken(PtyRun& run) {
  if (!SameModes(run.ModesBefore(), run.ModesNow())) return "terminal modes not put back";
  if (!run.Screen().CursorVisible()) return "cursor left hidden";
  const std::string& output = run.Output();
  // Only the last setting of the region counts: a reset must follow it, and resets before it prove
  // nothing.
  const auto region = output.rfind("\x1b[1;24r");
  if (region != std::string::npos && output.find("\x1b[r", region) == std::string::npos)
    return "scroll region left set";
  // The X takes on whatever colours are still in force; -1 in the cell read back means a default
  // colour.
  run.Screen().Feed("\x1b[1;1HX");  // the shell's next text
  const VtermScreen::CellView next = run.Screen().Cell(1, 1);
  if (next.foreground != -1 || next.background != -1) return "colours of the program left set";
  return "";
}

int PutBacks(const PtyRun& run) {
  // The literal is split because a hex escape takes in every hex digit after it: a 7 written
  // directly behind 1b would become part of the number.
  constexpr std::string_view kPutBack =
      "\x1b"
      "7"
      "\x1b[r";
  int put_backs = 0;
  for (std::size_t at = run.Output().find(kPutBack); at != std::string::npos;
       at = run.Output().find(kPutBack, at + 1))
    ++put_backs;
  return put_backs;
}

// User and system time together. The figures are filled in when Reap collects the child, so ask
// after the exit.
double CpuSeconds(const PtyRun& run) {
  const rusage& usage = run.Usage();
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first field of schedstat is time spent on the processor in nanoseconds: 1500000000 gives
// 1.5. An unreadable file gives 0.
double CpuSecondsSoFar(const PtyRun& run) {
  std::ifstream schedstat("/proc/" + std::to_string(run.Pid()) + "/schedstat");
  double nanoseconds = 0;
  schedstat >> nanoseconds;
  return nanoseconds / 1e9;
}

// Searches the whole record for the sequence that shows the cursor, so one sent earlier in the run
// satisfies it at once.
bool WaitsForALine(PtyRun& run) {
  return run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; });
}

PtyRun::PtyRun(const PtyOptions& options)
    : screen_(options.rows, options.columns, options.terminal) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  // Runs made at once from several threads: a child forked for one must not take another's
  // terminal along, or closing that terminal's master would hang nothing up.
  static std::mutex forking;
  const std::lock_guard<std::mutex> one_at_a_time(forking);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // Keeps the program from inheriting these two descriptors across exec. The copies dup2 makes for
  // its streams do not carry the flag and stay open.
  for (const int fd : {master_, slave_}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Done before the modes are recorded below, so the altered modes are the ones the program is
  // expected to put back.
  if (options.output_modes_off != 0) {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    modes.c_oflag &= ~options.output_modes_off;
    ::tcsetattr(slave_, TCSANOW, &modes);
  }
  // Further opens of this terminal by name then fail for an unprivileged process; descriptors
  // already open keep working.
  if (options.exclusive) ::ioctl(slave_, TIOCEXCL);
  ::tcgetattr(slave_, &modes_before_);
  // Goes to the emulated screen alone, so the record of the program's output does not contain it.
  screen_.Feed(options.screen_before);
  // Into the terminal before the program exists: the modes of the start take these keys in.
  Write(options.typed_ahead);
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");

  // With a prefix, its first word becomes argv[0] and is what exec runs; the program is then an
  // argument to it.
  std::vector<std::string> argv_strings = options.prefix;
  argv_strings.push_back(options.program);
  argv_strings.insert(argv_strings.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, which must not grow or change from here until exec.
  for (auto& argument : argv_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A name given twice would be read at its first place: each setting replaces the one before,
  // and a name without a value takes the variable away.
  std::vector<std::string> env_strings;
  // The name is compared with its equals sign, so setting TERM leaves TERMINFO alone. An entry of
  // just "TERM" removes "TERM=..." and adds nothing.
  const auto set = [&](const std::string& entry) {
    const std::size_t equals = entry.find('=');
    const std::string name =
        equals == std::string::npos ? entry + '=' : entry.substr(0, equals + 1);
    std::erase_if(env_strings, [&](const std::string& e) { return e.starts_with(name); });
    if (equals != std::string::npos) env_strings.push_back(entry);
  };
  // Later settings win: the inherited environment first, then the fixed TERM, then the test's own
  // entries.
  for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
  set("TERM=xterm-256color");
  for (const std::string& entry : options.environment) set(entry);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Carries back the process id of the program itself, which the parent cannot know when the child
  // forks again.
  int program_pid[2];
  if (::pipe2(program_pid, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    // An ignored signal stays ignored across exec, unlike a handler. The new session made next has
    // no terminal yet, which lets it take this one as its controlling terminal.
    for (const int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    if (options.as_a_job || options.in_the_background) {
      // Holds the job back until the leader has set its process group and, for a foreground job,
      // handed over the terminal. Otherwise the program could start while still in the background.
      int go[2];
      if (::pipe2(go, O_CLOEXEC) != 0) ::_exit(126);
      const pid_t job = ::fork();
      if (job != 0) {
        // The session leader: gives the terminal to the job, as a shell does, and ends as it does.
        ::setpgid(job, job);
        // For a background job the leader's own group stays in the foreground.
        if (!options.in_the_background) ::tcsetpgrp(slave_, job);
        [[maybe_unused]] const ssize_t sent = ::write(program_pid[1], &job, sizeof job);
        [[maybe_unused]] const ssize_t ready = ::write(go[1], "", 1);
        ::close(master_);  // the terminal hangs up when the test closes its side
        ::close(slave_);
        int status = 0;
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        // Passes the job's end on as the leader's own: an exit code is repeated, and a fatal
        // signal is raised again with its default action and unblocked, so the test reads the same
        // kind of status. Should the raise not end it, signal 15 would give 143.
        if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
        ::signal(WTERMSIG(status), SIG_DFL);
        sigset_t only{};
        ::sigemptyset(&only);
        ::sigaddset(&only, WTERMSIG(status));
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(WTERMSIG(status));
        ::_exit(128 + WTERMSIG(status));
      }
      ::setpgid(0, 0);
      char byte = 0;
      // Blocks until the leader's byte arrives.
      if (::read(go[0], &byte, 1) != 1) ::_exit(126);
    } else {
      const pid_t self = ::getpid();
      [[maybe_unused]] const ssize_t sent = ::write(program_pid[1], &self, sizeof self);
    }
    // Without the streams on it, the terminal remains the controlling one, reachable as /dev/tty,
    // while output and errors go to separate pipes.
    if (options.streams_on_terminal) {
      for (const int stream : {0, 1, 2}) ::dup2(slave_, stream);
    } else {
      ::dup2(::open("/dev/null", O_RDONLY), 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
    }
    ::close(master_);
    ::close(slave_);
    // Exit code 126 marks a failed set-up, 127 a program that could not be run.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    const rlimit no_core{0, 0};  // a test that ends a program by a fault wants no core file
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Pending signals are blocked before they are raised, so they wait instead of acting; both the
    // mask and the waiting signals survive exec.
    sigset_t blocked{};
    ::sigemptyset(&blocked);
    for (const int signal_number : options.pending_signals) ::sigaddset(&blocked, signal_number);
    for (const int signal_number : options.blocked_signals) ::sigaddset(&blocked, signal_number);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    for (const int signal_number : options.pending_signals) ::raise(signal_number);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(program_pid[1]);
  // The parent's write end is closed first, so a child that dies before reporting gives end of
  // file here rather than a hang; pid_ then stands in.
  if (::read(program_pid[0], &program_, sizeof program_) != sizeof program_) program_ = pid_;
  ::close(program_pid[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdout_pipe_ = out[0];
  stderr_pipe_ = err[0];
  SetNonBlocking(master_);
  SetNonBlocking(stdout_pipe_);
  SetNonBlocking(stderr_pipe_);
}

PtyRun::~PtyRun() {
  // Once reaped, the process id may belong to someone else, so nothing is killed then.
  if (!exited_ && pid_ > 0) {
    // SIGKILL gives the leader no chance to pass anything on, so the job is killed separately.
    if (program_ != pid_) ::kill(program_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {master_, slave_, stdout_pipe_, stderr_pipe_}) {
    if (fd >= 0) ::close(fd);
  }
}

void PtyRun::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the rest goes round again. A full terminal is
    // retried at once, and other errors, such as the closed descriptor after HangUp, drop the
    // remainder.
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

void PtyRun::Signal(int signal_number) { ::kill(program_, signal_number); }

char PtyRun::ProcessState() const {
  std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name stands in parentheses and may itself contain them, so the last one is sought:
  // "12 (a) b) S 1" gives S.
  const auto close = line.rfind(") ");
  return close == std::string::npos ? 0 : line[close + 2];
}

std::vector<pid_t> PtyRun::OthersInItsSession() const {
  std::vector<pid_t> others;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == pid_ || pid == program_) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may vanish between the listing and this read.
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    // The child called setsid, so its process id is the session's id. Zombies and dead entries no
    // longer run and are not counted.
    if (fields >> state >> parent >> group >> session && session == pid_ && state != "Z" &&
        state != "X")
      others.push_back(pid);
  }
  return others;
}

bool PtyRun::WaitForItsSessionToEnd(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!OthersInItsSession().empty()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (!exited_) Reap();
    // Reading on lets a process blocked on a full terminal or pipe finish, and paces the loop.
    Pump(1);
  }
  Pump(0);
  return true;
}

void PtyRun::Pump(int timeout_ms) {
  pollfd fds[3] = {{master_, POLLIN, 0}, {stdout_pipe_, POLLIN, 0}, {stderr_pipe_, POLLIN, 0}};
  // After HangUp the master is gone and only the two pipes are polled.
  const int count = master_ >= 0 ? 3 : 2;
  pollfd* first = master_ >= 0 ? fds : fds + 1;
  if (::poll(first, static_cast<nfds_t>(count), timeout_ms) <= 0) return;
  char buffer[4096];
  const auto drain = [&](int fd, std::string& into, bool to_screen) {
    if (fd < 0) return;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // Nothing left for now, end of file and an error all end the drain.
      if (got <= 0) return;
      into.append(buffer, static_cast<std::size_t>(got));
      if (to_screen) screen_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  };
  drain(master_, output_, true);
  drain(stdout_pipe_, stdout_, false);
  drain(stderr_pipe_, stderr_, false);
}

// Gives -1 when the count cannot be read. After the exit the /proc entry is gone, so the number
// saved by Reap is returned.
long PtyRun::WriteCalls() const {
  if (exited_) return write_calls_;
  std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
  std::string name;
  long count = -1;
  while (io >> name >> count) {
    if (name == "syscw:") return count;
  }
  return -1;
}

void PtyRun::Reap() {
  // Looked at before it is reaped, while its accounting can still be read.
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped. With WNOHANG a child still running also returns 0 but
  // leaves si_pid at zero, hence the second test.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid_) {
    return;
  }
  // Must come before wait4, which removes the /proc entry, and while exited_ is still false, or
  // the saved value would be returned to itself.
  write_calls_ = WriteCalls();
  if (::wait4(pid_, &status_, 0, &usage_) == pid_) exited_ = true;
}

void PtyRun::TakeOutput(std::chrono::milliseconds wait) {
  if (!exited_) Reap();
  // An ended child is not worth waiting for; what it left is taken at once.
  Pump(exited_ ? 0 : static_cast<int>(wait.count()));
}

bool PtyRun::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the deadline, so one that already holds succeeds even with no
  // time allowed.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (!exited_) Reap();
    Pump(exited_ ? 0 : 10);
    // After the exit one more drain takes what was written last, and the answer is final without
    // sitting out the deadline.
    if (exited_ && !done()) {
      Pump(0);
      return done();
    }
  }
  return true;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its kin, or -1 when the
// deadline passes first.
int PtyRun::WaitExit(std::chrono::milliseconds deadline) {
  if (!WaitFor([this] { return exited_; }, deadline)) return -1;
  Pump(0);
  Pump(0);
  return status_;
}

// Asks through the slave side the test keeps open, so it still works after the program has ended,
// but not after HangUp.
termios PtyRun::ModesNow() const {
  termios modes{};
  ::tcgetattr(slave_, &modes);
  return modes;
}

// Changes the emulated screen and the kernel's idea of the size together; a changed size makes the
// kernel send SIGWINCH to the foreground group.
void PtyRun::ResizeTerminal(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  screen_.Resize(rows, columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyRun::HangUp() {
  ::close(master_);
  // Marks the descriptor as closed, so that Pump skips it and the destructor does not close a
  // number since reused.
  master_ = -1;
  ::close(slave_);
  slave_ = -1;
}

// Acts like Ctrl-S: output to the terminal is held until ResumeOutput.
void PtyRun::StopOutput() { ::tcflow(slave_, TCOOFF); }

void PtyRun::ResumeOutput() { ::tcflow(slave_, TCOON); }

// In canonical mode only completed lines are counted; -1 means the terminal could not be asked.
int PtyRun::InputQueued() const {
  int queued = -1;
  ::ioctl(slave_, FIONREAD, &queued);
  return queued;
}

// Takes the input out of the terminal, so a second call finds only what was typed since.
std::string PtyRun::InputLeft() {
  termios modes = ModesNow();
  const termios as_found = modes;
  // Out of canonical mode a partial line, invisible to FIONREAD, can be read too.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // With both at zero a read of an empty queue returns 0 at once, which ends ReadToEnd; otherwise
  // it would block. TCSANOW keeps the queued input, which a flushing change would discard.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  ::tcsetattr(slave_, TCSANOW, &modes);
  std::string left = ReadToEnd(slave_);
  ::tcsetattr(slave_, TCSANOW, &as_found);
  return left;
}

// Compares the flags and control characters; line speeds and the line discipline are left out.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace tokos::test
