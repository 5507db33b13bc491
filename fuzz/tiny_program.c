/* A program of a few kilobytes with no C library, as a seed for the image checks. */
void _start(void) {
  for (;;) {
  }
}
