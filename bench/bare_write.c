/* The yardstick for process time: a bare C program that writes a file's bytes to the terminal. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char bytes[1 << 16];
  if (argc < 2) return 2;
  int in = open(argv[1], O_RDONLY);
  int tty = open("/dev/tty", O_WRONLY);
  if (in < 0 || tty < 0) return 1;
  ssize_t n = read(in, bytes, sizeof bytes);
  if (n > 0 && write(tty, bytes, (size_t)n) != n) return 1;
  return 0;
}
