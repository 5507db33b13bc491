/*
 * Decides whether a terminal's present modes can be taken over: it rules out unusable start modes,
 * then works out raw modes from the start and compares the present ones with them.
 */
#include "platform/linux/adopted_modes.hpp"

#include <algorithm>
#include <array>

#include "platform/linux/raw_modes.hpp"

namespace tokos {

bool ModesFitTheTerminal(const termios& at_start, const termios& now) {
  // These flags act only while OPOST is on, so a start without OPOST passes even with some set.
  constexpr tcflag_t kGarbling = OLCUC | OCRNL | ONOCR | ONLRET | OFILL;
  if (::cfgetospeed(&at_start) == B0 || (at_start.c_cflag & CREAD) == 0 ||
      ((at_start.c_oflag & OPOST) != 0 && (at_start.c_oflag & kGarbling) != 0)) {
    return false;
  }
  // What raw mode changes, and the output flags it leaves alone, must be as it made them.
  const termios raw = RawModes(at_start);
  // Input and local bits outside these masks are not compared.
  constexpr tcflag_t kInput = kRawClearsInput;
  constexpr tcflag_t kLocal = kRawClearsLocal | kRawSetsLocal;
  if ((now.c_iflag & kInput) != (raw.c_iflag & kInput) ||
      (now.c_lflag & kLocal) != (raw.c_lflag & kLocal) || now.c_oflag != raw.c_oflag ||
      ::cfgetospeed(&now) != ::cfgetospeed(&raw)) {
    return false;
  }
  constexpr std::array kCharacters{VMIN, VTIME, VINTR, VQUIT, VSUSP};
  return std::all_of(kCharacters.begin(), kCharacters.end(),
                     [&](int at) { return now.c_cc[at] == raw.c_cc[at]; });
}

}  // namespace tokos
