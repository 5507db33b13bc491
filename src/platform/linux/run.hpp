#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/renderer.hpp"
#include "console/text_screen.hpp"
#include "console/text_space.hpp"
#include "platform/linux/handoff.hpp"
#include "platform/linux/keyboard.hpp"
#include "platform/linux/module_loader.hpp"
#include "platform/linux/terminal.hpp"

namespace tokos {

// One run of a program of the set on this terminal: everything its steps draw through, and
// every way it ends.
class Run final : public RunEnds {
 public:
  // What comes before a program's first step: the signal handlers, the start-up check (which
  // may refuse), the coprocessor setting, the state a previous program of the set handed over
  // (its screen goes on as it was), the terminal (without one the process ends with status 1),
  // and the one look at BreakRequest.
  static Run& Start(const char* program_name);

  Console& GetConsole() { return console_; }
  // The keys the line editor reads: the console's, which draws before it waits.
  KeySource& Keys() { return console_; }
  // Whether a previous program of the set handed its screen over to this one.
  bool HandedOver() const { return handed_over_; }
  // The fixed data and texts of the module this program came from, when it was handed over to.
  const std::string& ModuleData() const { return module_data_; }
  const std::vector<Text>& ModuleTexts() const { return module_texts_; }

  [[noreturn]] void RunTimeError(ErrorNumber number, Position at) override;
  [[noreturn]] void ActOnBreak() override;
  [[noreturn]] void TerminalGone() override;
  // Tones drained, the terminal put back with the screen kept as it is, exit status 0.
  [[noreturn]] void ProgramEnd();
  // Replaces this program with the module's code, passing the state on to one built on this
  // runtime (its image carries the runtime's marker and its header says so); a foreign program
  // gets the terminal modes and signal mask of the start. Returns only when that failed, with
  // the number, everything as it was.
  ErrorNumber HandOver(LoadedModule& module, const char* name);

  // On the terminal, of the size it has now, going on with the state handed over, if any (it
  // is taken from).
  Run(Terminal terminal, HandOffState* handed_over, TerminalSize size);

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
  bool handed_over_ = false;
  std::string module_data_;
  std::vector<Text> module_texts_;
};

}  // namespace tokos
