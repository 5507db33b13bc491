#pragma once

#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/renderer.hpp"
#include "console/terminal.hpp"
#include "console/text_screen.hpp"
#include "console/text_space.hpp"

namespace tokos {

// One run of a program of the set on this terminal: everything its steps draw through, and
// every way it ends other than the hand-over.
class Run final : public RunEnds {
 public:
  // What comes before a program's first step: the signal handlers, the start-up check (which
  // may refuse), the terminal (without one the process ends with status 1), and the one look
  // at BreakRequest.
  static Run& Start(const char* program_name);

  Console& GetConsole() { return console_; }
  Keyboard& GetKeyboard() { return keyboard_; }

  [[noreturn]] void RunTimeError(ErrorNumber number, Position at) override;
  [[noreturn]] void ActOnBreak() override;
  // Tones drained, the terminal put back with the screen kept as it is, exit status 0.
  [[noreturn]] void ProgramEnd();

  explicit Run(Terminal terminal);

 private:
  Terminal terminal_;
  TerminalTones tones_;
  TextScreen screen_;
  Renderer renderer_;
  TextSpace texts_;
  Console console_;
  Keyboard keyboard_;
};

}  // namespace tokos
