#include "lifecycle/run.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "lifecycle/break_request.hpp"
#include "lifecycle/error_report.hpp"
#include "lifecycle/signals.hpp"
#include "lifecycle/startup_check.hpp"

namespace tokos {

namespace {

[[noreturn]] void NoTerminal(const char* program_name) {
  const std::string message = std::string(program_name) +
                              ": no terminal: this program draws on its controlling terminal "
                              "(/dev/tty), and this process has none\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(1);
}

}  // namespace

Run& Run::Start(const char* program_name) {
  InstallSignalHandlers();
  if (MemoryIsShort()) RefuseToStart();
  std::optional<Terminal> terminal = Terminal::Open();
  if (!terminal) NoTerminal(program_name);
  static std::optional<Run> run;  // the text space is large: it lives outside the stack
  run.emplace(std::move(*terminal));
  run->keyboard_.TakeRawMode(run->terminal_.ModesAtStart());
  if (BreakRequest::Take()) run->ActOnBreak();
  return *run;
}

Run::Run(Terminal terminal)
    : terminal_(std::move(terminal)),
      tones_(terminal_),
      screen_(TextScreen::ColumnsFor(terminal_.Size().columns)),
      renderer_(terminal_.Size()),
      console_(screen_, renderer_, terminal_, tones_, texts_, *this),
      keyboard_(terminal_.Descriptor(), console_, *this) {}

void Run::RunTimeError(ErrorNumber number, Position at) {
  console_.DrainTones();
  WriteErrorReport(console_, number, at);
  ProgramEnd();
}

void Run::ActOnBreak() {
  keyboard_.DiscardTypedAhead();
  ProgramEnd();
}

void Run::ProgramEnd() {
  console_.DrainTones();
  console_.Finish();
  terminal_.RestoreModes();
  ::_exit(0);
}

}  // namespace tokos
