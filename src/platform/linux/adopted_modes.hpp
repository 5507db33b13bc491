#pragma once

#include <termios.h>

namespace tokos {

// Whether the terminal, with the modes `now`, is as this runtime leaves it for the next program
// when the first program started with `at_start`, and those are modes of a start a program can
// draw with (no output processing that changes the bytes of control sequences, a line that is
// not hung up). A state whose modes do not pass is not adopted.
bool ModesFitTheTerminal(const termios& at_start, const termios& now);

}  // namespace tokos
