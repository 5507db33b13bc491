/*
 * Derives the raw modes on a copy, so the start's stay intact for restoring.
 */
#include "platform/linux/raw_modes.hpp"

#include <unistd.h>

namespace tokos {

termios RawModes(const termios& at_start) {
  termios raw = at_start;
  raw.c_iflag &= ~kRawClearsInput;
  raw.c_lflag &= ~kRawClearsLocal;
  raw.c_lflag |= kRawSetsLocal;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = 0x1C;  // Ctrl-\ is the break
  // A blocking read returns from one byte on, with no time limit.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace tokos
