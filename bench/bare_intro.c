/* The yardstick for process time: a bare C program that does what the introduction does on the
   terminal when Enter was typed ahead and there is no next program. It opens the terminal, puts
   it in raw mode, writes the title screen's frame, reads the Enter, writes the rest of the run's
   bytes, puts the modes back and ends. The frames come from a file, as the bytes the real
   program sent: the first 8 bytes give the length of the first frame. */
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char bytes[1 << 16];
  if (argc < 2) return 2;
  int in = open(argv[1], O_RDONLY);
  int tty = open("/dev/tty", O_RDWR);
  if (in < 0 || tty < 0) return 1;
  ssize_t n = read(in, bytes, sizeof bytes);
  close(in);
  if (n < 8) return 1;
  size_t first = 0;
  memcpy(&first, bytes, 8);
  if (first > (size_t)n - 8) return 1;
  struct termios start, raw;
  tcgetattr(tty, &start);
  raw = start;
  raw.c_iflag &= ~(tcflag_t)(ICRNL | IXON);
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(tty, TCSANOW, &raw);
  if (write(tty, bytes + 8, first) != (ssize_t)first) return 1;
  char key;
  if (read(tty, &key, 1) != 1) return 1;
  size_t rest = (size_t)n - 8 - first;
  if (write(tty, bytes + 8 + first, rest) != (ssize_t)rest) return 1;
  tcsetattr(tty, TCSANOW, &start);
  return 0;
}
