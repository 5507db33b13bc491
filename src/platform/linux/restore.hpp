#pragma once

#include <termios.h>

#include <string_view>

namespace tokos {

// What puts the terminal back on a way out that does not go through the end of the run: an
// ending signal met at a wait, a fault's handler on its stack of its own, a stop. It is kept
// where a handler may read it, and everything here is async-signal-safe.
class TerminalRestore {
 public:
  // The terminal opened, and the modes to put back: those it had.
  static void Remember(int fd, const termios& modes);
  // The terminal closed: nothing more to put back on it.
  static void Forget(int fd);
  // Going on from a previous program of the set: the modes to put back are the first program's,
  // and the screen it drew is ours to put back too.
  static void AdoptModes(const termios& modes);
  // Something was written: the colours, the scroll region and the cursor need putting back.
  static void NoteOutput();
  // The modes keys are read in, taken again after a stop.
  static void RememberModesInUse(const termios& modes);

  // After each frame: what takes the cursor from where the frame left it to column 1 of a row of
  // its own, for the shell after an end by a signal or a fault (a few bytes; more are dropped).
  static void NoteEndRow(std::string_view bytes);

  // The terminal as it was found: its modes first, which stopped output cannot hold, then the
  // scroll region, the colours and the cursor, written without ever blocking.
  static void PutBack();
  // PutBack at an end, which also leaves the cursor at column 1 of a row of its own, in the same
  // write: a stop is no end, and leaves it where it is.
  static void PutBackAtTheEnd();
  // The terminal's modes are another program's by now (a shell's): the rest of PutBack only,
  // which that program never puts back.
  static void PutBackAllButTheModes();
  // Continued after a stop: in the foreground, the modes keys are read in are taken again and
  // the screen is owed a repaint; false in the background, where the terminal is the shell's.
  static bool TakeBack();
  // Put back for a stop and not taken again since: the terminal is the shell's, as found.
  static bool LeftToTheShell();
  // A new size, or a screen someone else wrote on: the next frame draws everything again.
  static void NoteResize();
  static bool TakeResize();

  // The last bytes of a run on `fd`, which does not block: output stopped by tcflow() is let go,
  // and a terminal that has stopped reading gets a short while, after which the rest is dropped.
  static void WriteLastBytes(int fd, std::string_view bytes);

 private:
  static void PutBackWith(std::string_view end_row, bool modes = true);
};

}  // namespace tokos
