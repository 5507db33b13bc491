#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/renderer.hpp"
#include "console/text_screen.hpp"
#include "console/text_space.hpp"
#include "lifecycle/run.hpp"
#include "platform/linux/handoff_file.hpp"
#include "platform/linux/keyboard.hpp"
#include "platform/linux/module_loader.hpp"
#include "platform/linux/terminal.hpp"
#include "platform/linux/tones.hpp"

namespace tokos {

// A run on the Linux terminal /dev/tty: its start, its ends, and the hand-over by exec.
class TerminalRun final : public Run {
 public:
  // The run Run::Start made: on this platform every Run is a TerminalRun.
  static TerminalRun& Of(Run& run) { return static_cast<TerminalRun&>(run); }

  [[noreturn]] void ActOnBreak() override;
  [[noreturn]] void TerminalGone() override;
  [[noreturn]] void ProgramEnd() override;
  // Replaces this program with the module's code, passing the state on to one built on this
  // runtime (its image carries the runtime's marker and its header says so); a foreign program
  // gets the terminal modes and signal mask of the start. Returns only when that failed, with
  // the number, everything as it was.
  ErrorNumber HandOver(LoadedModule& module, const char* name);
  // The hand-over is this run's end: its guardian is made while it waits with nothing to do.
  void GetReadyToHandOver();

  // On the terminal, of the size it has now, going on with the state handed over, if any (it
  // is taken from).
  TerminalRun(Terminal terminal, HandOffState* handed_over, TerminalSize size);

 private:
  HandOffState StateToHandOver(const LoadedModule& module) const;

  Terminal terminal_;
  TerminalTones tones_;
  TextScreen screen_;
  Renderer renderer_;
  // Large and mostly never touched: it stands apart, so that what a run does touch stands
  // together on as few pages as it can.
  TextSpace& texts_;
  Keyboard keyboard_;
  Console console_;
};

}  // namespace tokos
