#pragma once

#include <termios.h>

namespace tokos {

// What raw mode changes in the modes of the start, the flags it clears and sets; the output
// flags it leaves alone.
inline constexpr tcflag_t kRawClearsInput = ICRNL | INLCR | IGNCR | IXON | ISTRIP | IUCLC;
inline constexpr tcflag_t kRawClearsLocal = ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;
inline constexpr tcflag_t kRawSetsLocal = ISIG | NOFLSH;

// The raw mode keys are read in: no line editing, echo, CR/NL translation, flow control or
// literal-next; the interrupt and suspend characters off, so Ctrl-C and Ctrl-Z are keys; the
// quit character Ctrl-\ kept as the break; NOFLSH, so a break flushes nothing by itself.
termios RawModes(const termios& at_start);

}  // namespace tokos
