/* The yardstick for process time: a bare C program that does what the introduction does on the
   terminal when Enter was typed ahead and there is no next program. It opens the terminal, puts
   it in raw mode, writes the title screen's frame, reads the Enter, looks for the next program
   (as the introduction does before it reports that there is none), writes the page and the
   report in one write (as the introduction sends the page with what follows it), puts the modes
   back and ends. The frames come from a file, as the bytes the real program sent: the first 8
   bytes give the length of the title screen's frame, the next 8 the page's, and the report is
   the rest.

   Built with BARE_HARDENED it also makes the system calls that the introduction's start-up and
   its key wait need to be safe, and nothing of its screen work: first, every signal that ends a
   process blocked and a descriptor to read them from, the alternate signal stack and handlers
   for the faults, the memory probe and the terminal database looked up for $TERM in the same
   folders; the terminal's size (which decides the screen's geometry) and the keys typed before
   raw mode (which keep their meaning); one look at the signals before the first write; the key
   waited for over the terminal and that descriptor together; and one look at the signals again
   before the end. It tells how much of the difference those calls alone make. */
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#ifdef BARE_HARDENED
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>

extern const char __executable_start[], _end[];

static void on_fault(int signal_number) { (void)signal_number; }

static int entry_found(const char* folder, const char* term) {
  const char* subfolders[2];
  char letter[2] = {term[0], 0};
  char hex[3];
  snprintf(hex, sizeof hex, "%02x", (unsigned char)term[0]);
  subfolders[0] = letter;
  subfolders[1] = hex;
  for (int i = 0; i < 2; ++i) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s/%s", folder, subfolders[i], term);
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat status;
    char bytes[1024];
    ssize_t got = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? read(fd, bytes, 1024) : 0;
    close(fd);
    if (got > 0) return 1;
  }
  return 0;
}

static const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

static int is_fault(int s) {
  for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
    if (faults[i] == s) return 1;
  }
  return 0;
}

static sigset_t blocked;

/* Returns the descriptor the signals are read from. */
static int harden(void) {
  static char alternate[64 * 1024];
  sigemptyset(&blocked);
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (s == SIGKILL || s == SIGSTOP || s == SIGCHLD || s == SIGURG || s == SIGTTIN ||
        s == SIGTTOU || (s >= 32 && s < SIGRTMIN) || is_fault(s))
      continue;
    sigaddset(&blocked, s);
  }
  sigprocmask(SIG_BLOCK, &blocked, NULL);
  int signals = signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
  stack_t stack = {0};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, NULL);
  struct sigaction action = {0}, old;
  action.sa_handler = on_fault;
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
    sigaction(faults[i], &action, &old);
    if (old.sa_handler == SIG_IGN) sigaction(faults[i], &old, NULL);
  }
  struct rlimit limit, space, data;
  getrlimit(RLIMIT_STACK, &limit);
  /* Its own image, the stack budget and the text space, as the introduction reckons its own;
     probed only where a limit could refuse it. */
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY ||
      getrlimit(RLIMIT_DATA, &data) != 0 || data.rlim_cur != RLIM_INFINITY) {
    size_t need = (size_t)(_end - __executable_start) + 256 * 1024 + 64 * 1024;
    void* probe = mmap(NULL, need, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe != MAP_FAILED) munmap(probe, need);
  }
  const char* term = getenv("TERM");
  const char* home = getenv("HOME");
  if (term != NULL && *term != 0 && strchr(term, '/') == NULL) {
    char own[4096];
    snprintf(own, sizeof own, "%s/.terminfo", home != NULL ? home : "");
    const char* folders[] = {own, "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                             "/usr/lib/terminfo"};
    for (int i = home != NULL && *home != 0 ? 0 : 1; i < 5; ++i) {
      if (entry_found(folders[i], term)) break;
    }
  }
  return signals;
}

/* Whether an ending signal came: none does here, but the look costs what it costs. */
static void look_at_signals(void) {
  const struct timespec now = {0, 0};
  siginfo_t info;
  sigtimedwait(&blocked, &info, &now);
}
#endif

int main(int argc, char** argv) {
  static char bytes[1 << 16];
  if (argc < 2) return 2;
#ifdef BARE_HARDENED
  int signals = harden();
#endif
  int in = open(argv[1], O_RDONLY);
  int tty = open("/dev/tty", O_RDWR);
  if (in < 0 || tty < 0) return 1;
  ssize_t n = read(in, bytes, sizeof bytes);
  close(in);
  if (n < 16) return 1;
  size_t title = 0;
  size_t page = 0;
  memcpy(&title, bytes, 8);
  memcpy(&page, bytes + 8, 8);
  if (title > (size_t)n - 16 || page > (size_t)n - 16 - title) return 1;
  const char* frames = bytes + 16;
  struct termios start, raw;
  tcgetattr(tty, &start);
  raw = start;
  raw.c_iflag &= ~(tcflag_t)(ICRNL | IXON);
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
#ifdef BARE_HARDENED
  struct winsize size;
  ioctl(tty, TIOCGWINSZ, &size);
#endif
  tcsetattr(tty, TCSANOW, &raw);
#ifdef BARE_HARDENED
  int typed_ahead = 0;
  ioctl(tty, FIONREAD, &typed_ahead);
  look_at_signals();
#endif
  if (write(tty, frames, title) != (ssize_t)title) return 1;
#ifdef BARE_HARDENED
  struct pollfd watched[2] = {{tty, POLLIN, 0}, {signals, POLLIN, 0}};
  ppoll(watched, 2, NULL, NULL);
#endif
  char key;
  if (read(tty, &key, 1) != 1) return 1;
  int next = open("tt_l.CHN", O_RDONLY);
  if (next >= 0) close(next);
  size_t page_and_report = (size_t)n - 16 - title;
  if (write(tty, frames + title, page_and_report) != (ssize_t)page_and_report) return 1;
  tcsetattr(tty, TCSANOW, &start);
#ifdef BARE_HARDENED
  look_at_signals();
#endif
  return 0;
}
