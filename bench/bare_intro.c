/* The yardstick for process time: a bare C program that does what the introduction does on the
   terminal when Enter was typed ahead and there is no next program. It opens the terminal, puts
   it in raw mode, writes the title screen's frame, reads the Enter, writes the page, looks for
   the next program (as the introduction does before it reports that there is none), writes the
   report, puts the modes back and ends. The frames come from a file, as the bytes the real
   program sent: the first 8 bytes give the length of the title screen's frame, the next 8 the
   page's, and the report is the rest.

   Built with BARE_HARDENED it also makes, first, the system calls of the introduction's
   start-up hardening, and nothing of its screen work: the signals blocked while every signal
   that ends a process gets a handler, a wake descriptor, the alternate signal stack, the memory
   probe, and the terminal database looked up for $TERM in the same folders. It tells how much
   of the difference those calls alone make. */
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#ifdef BARE_HARDENED
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

extern const char __executable_start[], _end[];

static void on_signal(int signal_number) { (void)signal_number; }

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

static void harden(void) {
  static char alternate[64 * 1024];
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
  stack_t stack = {0};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, NULL);
  struct sigaction action = {0}, old;
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (s == SIGKILL || s == SIGSTOP || s == SIGCHLD || s == SIGURG || s == SIGTTIN ||
        s == SIGTTOU || (s >= 32 && s < SIGRTMIN))
      continue;
    sigaction(s, &action, &old);
    if (old.sa_handler == SIG_IGN) sigaction(s, &old, NULL);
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
  sigprocmask(SIG_SETMASK, &before, NULL);
}
#endif

int main(int argc, char** argv) {
  static char bytes[1 << 16];
  if (argc < 2) return 2;
#ifdef BARE_HARDENED
  harden();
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
  tcsetattr(tty, TCSANOW, &raw);
  if (write(tty, frames, title) != (ssize_t)title) return 1;
  char key;
  if (read(tty, &key, 1) != 1) return 1;
  if (write(tty, frames + title, page) != (ssize_t)page) return 1;
  int next = open("tt_l.CHN", O_RDONLY);
  if (next >= 0) close(next);
  size_t report = (size_t)n - 16 - title - page;
  if (write(tty, frames + title + page, report) != (ssize_t)report) return 1;
  tcsetattr(tty, TCSANOW, &start);
  return 0;
}
