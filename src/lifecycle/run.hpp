#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/error_number.hpp"
#include "console/key_source.hpp"
#include "console/text_space.hpp"

namespace tokos {

struct HandOffState;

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

  Console& GetConsole() { return console_; }
  // The keys the line editor reads: the console's, which draws before it waits.
  KeySource& Keys() { return console_; }
  // Whether a previous program of the set handed its screen over to this one.
  bool HandedOver() const { return handed_over_; }
  // The fixed data and texts of the module this program came from, when it was handed over to.
  const std::string& ModuleData() const { return module_data_; }
  const std::vector<Text>& ModuleTexts() const { return module_texts_; }

  // Tones drained, the error report on the screen, then ProgramEnd.
  [[noreturn]] void RunTimeError(ErrorNumber number, Position at) final;
  // Typed-ahead keys dropped, then ProgramEnd.
  [[noreturn]] void ActOnBreak() override = 0;
  // Tones drained, the terminal put back with the screen kept as it is, exit status 0.
  [[noreturn]] virtual void ProgramEnd() = 0;

 protected:
  // The platform's run makes `console` after this part of it: it is only kept here.
  explicit Run(Console& console) : console_(console) {}
  // What a previous program handed over besides its screen and its keys, the same on every
  // platform: a break not yet acted on, the tones still queued, the module's fixed data, its
  // texts (made texts of `texts`, the text space of this run).
  void TakeUpHandOver(HandOffState& state, TextSpace& texts);
  // The state to pass on, as far as every platform has it: the screen as it stands, a break not
  // yet acted on, what the key decoder holds, the tones still queued (which play on there), the
  // module's fixed data and texts.
  HandOffState StateToPass(std::string_view decoder_held, const std::string& data,
                           const std::vector<std::string>& texts) const;

 private:
  Console& console_;
  bool handed_over_ = false;
  std::string module_data_;
  std::vector<Text> module_texts_;
};

}  // namespace tokos
