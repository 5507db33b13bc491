#pragma once

#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/error_number.hpp"
#include "console/key_source.hpp"
#include "console/text_space.hpp"

namespace tokos {

// One run of a program of the set: everything its steps draw through, and every way it ends.
// Every platform makes its own (the Linux terminal: TerminalRun); a program sees only this face,
// and so builds unchanged for each.
class Run : public RunEnds {
 public:
  // What comes before a program's first step: on each platform its start-up (signals, the
  // start-up check, the coprocessor setting, the state a previous program of the set handed
  // over, whose screen goes on as it was, the terminal) and the one look at BreakRequest. The
  // run lives until the process ends. Defined by the platform.
  static Run& Start(const char* program_name);

  virtual Console& GetConsole() = 0;
  // The keys the line editor reads: the console's, which draws before it waits.
  virtual KeySource& Keys() = 0;
  // Whether a previous program of the set handed its screen over to this one.
  virtual bool HandedOver() const = 0;
  // The fixed data and texts of the module this program came from, when it was handed over to.
  virtual const std::string& ModuleData() const = 0;
  virtual const std::vector<Text>& ModuleTexts() const = 0;

  // The error report on the screen, then ProgramEnd.
  [[noreturn]] void RunTimeError(ErrorNumber number, Position at) override = 0;
  // Typed-ahead keys dropped, then ProgramEnd.
  [[noreturn]] void ActOnBreak() override = 0;
  // Tones drained, the terminal put back with the screen kept as it is, exit status 0.
  [[noreturn]] virtual void ProgramEnd() = 0;

 protected:
  Run() = default;
};

}  // namespace tokos
