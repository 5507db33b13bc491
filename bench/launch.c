/* Starts a program for the bench from a process of its own that is small, as a shell would,
   so that what the kernel counts for the program is the program's alone: the harness is a large
   process, and a child forked from it carries its pages into the peak memory of whatever it
   executes, and its own write calls into the count.

     tokos_bench_launch HOW READY GO REPORT PROGRAM [ARGUMENT ...]

   Once it is ready it writes a byte to descriptor READY, and waits until it can read one from
   descriptor GO (the harness starts its clock as it writes it). Then, by HOW:
   - exec: it executes PROGRAM in its own place, so that the harness times that exec and what
     follows: the program's own time;
   - fork, vfork: it starts PROGRAM as a shell does, once Enter is typed at its terminal (not
     from GO), read as a shell reads a command line: the terminal cooked, the kernel echoing it.
     A child made by fork (as bash makes it) or by vfork (as dash does, the cheaper way)
     executes PROGRAM, and this ends as that child ended: the harness times a start as a user
     sees one, from the key on, as it times a key that the introduction reads;
   - measure: the program runs in a child that was forked before, and once it has ended this
     writes to descriptor REPORT one line: its wait status, its peak memory in KiB, the write
     calls it made, the pages in KiB the child held before it executed the program (the least a
     peak can read here), its processor time in microseconds, user and system, and its page
     faults. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* A field of /proc/PID/FILE, such as "syscw:" of io or "VmHWM:" of status; -1 when absent. */
static long field_of(const char* pid, const char* file, const char* name) {
  char path[64];
  char text[4096];
  snprintf(path, sizeof path, "/proc/%s/%s", pid, file);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return -1;
  text[got] = 0;
  const char* at = strstr(text, name);
  return at == NULL ? -1 : strtol(at + strlen(name), NULL, 10);
}

/* Ends as `child` ended: with its status, or by its signal. */
static int as_it_ended(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 126;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  signal(WTERMSIG(status), SIG_DFL);
  raise(WTERMSIG(status));
  return 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  if (argc < 6) return 126;
  const char* how = argv[1];
  int ready = atoi(argv[2]);
  int go = atoi(argv[3]);
  int report = atoi(argv[4]);
  char** program = argv + 5;
  char byte = 0;
  if (strcmp(how, "measure") != 0) {
    const int by_vfork = strcmp(how, "vfork") == 0;
    const int as_a_shell = by_vfork || strcmp(how, "fork") == 0;
    const int word = as_a_shell ? open("/dev/tty", O_RDONLY | O_CLOEXEC) : go;
    char line[64];
    if (word < 0 || write(ready, &byte, 1) != 1 || read(word, line, sizeof line) < 1) return 126;
    close(ready);
    close(go);
    if (as_a_shell) {
      close(word);
      pid_t child = by_vfork ? vfork() : fork();
      if (child == 0) {
        execv(program[0], program);
        _exit(127);
      }
      return as_it_ended(child);
    }
    execv(program[0], program);
    return 127;
  }
  /* The child waits to be let go, so that what it holds before the exec can be read. */
  int release[2];
  if (pipe2(release, O_CLOEXEC) != 0) return 126;
  pid_t child = fork();
  if (child == 0) {
    if (read(release[0], &byte, 1) != 1) _exit(126);
    execv(program[0], program);
    _exit(127);
  }
  char pid[16];
  snprintf(pid, sizeof pid, "%d", (int)child);
  long floor_kib = field_of(pid, "status", "VmHWM:");
  if (write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) return 126;
  if (write(release[1], &byte, 1) != 1) return 126;
  /* Looked at before it is reaped, while its accounting can still be read. */
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) != 0) return 126;
  long writes = field_of(pid, "io", "syscw:");
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 126;
  dprintf(report, "%d %ld %ld %ld %ld %ld %ld\n", status, usage.ru_maxrss, writes, floor_kib,
          usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec,
          usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec, usage.ru_minflt);
  return 0;
}
