#include "platform/linux/terminal_run.hpp"

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "console/break_request.hpp"
#include "console/control_sequences.hpp"
#include "lifecycle/byte_source.hpp"
#include "lifecycle/error_report.hpp"
#include "lifecycle/handoff_state.hpp"
#include "platform/linux/adopted_modes.hpp"
#include "platform/linux/coprocessor.hpp"
#include "platform/linux/execute.hpp"
#include "platform/linux/file_errors.hpp"
#include "platform/linux/guardian.hpp"
#include "platform/linux/restore.hpp"
#include "platform/linux/runtime_note.hpp"
#include "platform/linux/signals.hpp"
#include "platform/linux/startup_check.hpp"
#include "platform/linux/terminfo.hpp"

namespace tokos {

namespace {

// Every program that starts a run carries the runtime's marker, by which the hand-over knows it
// takes the state.
[[gnu::used]] const char* const kCarriesTheRuntimeNote = &kRuntimeNoteAnchor;

// Without a controlling terminal there is nothing to draw on; one that exists but cannot be
// opened (too many open files, no permission) is a different failure, told as such.
[[noreturn]] void NoTerminal(const char* program_name, int error) {
  const std::string message =
      std::string(program_name) +
      (error == ENXIO
           ? ": no terminal: this program draws on its controlling terminal "
             "(/dev/tty), and this process has none\n"
           : std::string(": cannot open the terminal /dev/tty: ") + std::strerror(error) + "\n");
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  EndWithStatus(1);
}

// A program handed over to finds the terminal as the previous one left it: raw, its colours on,
// the cursor hidden. Refusing to start, it still puts back what the first program found; false
// when it cannot.
bool PutBackBeforeTheRefusal(std::optional<Terminal>& terminal, const termios& modes_at_start) {
  if (!terminal || !ModesFitTheTerminal(modes_at_start, terminal->ModesAtStart())) return false;
  terminal->AdoptModesAtStart(modes_at_start);
  terminal->Release();
  std::string last(sequence::kPenReset);
  last += sequence::kShowCursor;
  terminal->Write(last);
  return true;
}

// Room for one object that lasts until the process ends (which it does by _exit): outside the
// stack, and without what a function's static costs at every start, a guard with a page of its
// own read and then written, nor a destructor to register.
template <typename T>
class Lasting {
 public:
  // Made of nothing, it is default-initialised: what it leaves unset, its pages with it, stays
  // untouched.
  template <typename... Arguments>
  T& Make(Arguments&&... arguments) {
    if constexpr (sizeof...(Arguments) == 0) {
      return *::new (static_cast<void*>(storage_.data())) T;
    } else {
      return *::new (static_cast<void*>(storage_.data())) T(std::forward<Arguments>(arguments)...);
    }
  }

 private:
  alignas(T) std::array<std::byte, sizeof(T)> storage_;
};

Lasting<HandOffState> g_handed_over;  // a whole screen
Lasting<TerminalRun> g_run;           // a whole screen and its shadow
// Large and mostly never touched.
Lasting<TextSpace> g_texts;

TextSpace& TextsOfTheRun() { return g_texts.Make(); }

// Read straight into the room where it stays: a state is as large as a screen, and a copy of
// it on the way, in a frame of the stack, would touch pages of its own. Without the variable
// the room is not even made.
HandOffState* StateHandedOver(Lasting<HandOffState>& room) {
  if (std::getenv(kHandOffVariable) == nullptr) return nullptr;
  HandOffState& state = room.Make();
  return TakeHandOff(state) ? &state : nullptr;
}

// The run's start proper, apart from the stack's check: its frame is large, and a stack too
// small for the start must be refused before any such frame is entered.
[[gnu::noinline]] Run& StartTheRun(const char* program_name) {
  // The state first: the variable names a descriptor by number, and no descriptor of this
  // program's own may take that number before it is verified. Across a hand-over the signals
  // are still blocked, so none that came during the exec is lost.
  HandOffState* handed_over = StateHandedOver(g_handed_over);
  std::optional<HandedGuardian> guardian = TakeGuardian();
  if (handed_over == nullptr) guardian.reset();  // it comes with a genuine state, never alone
  // The terminal next, before anything else takes a descriptor: with few left, it is the one a
  // run cannot do without (the signals' descriptor it can). Its failure is told after the check.
  int error = 0;
  std::optional<Terminal> terminal = Terminal::Open(error);
  InstallSignalHandlers(handed_over != nullptr);
  if (MemoryIsShort()) {
    if (handed_over && PutBackBeforeTheRefusal(terminal, handed_over->modes_at_start) && guardian) {
      DismissGuardian(*guardian);
    }
    RefuseToStart();
  }
  SettleCoprocessor();
  // Hung up as it was opened, or gone during the exec from a previous program that had it.
  if (!terminal && (error == EIO || (error == ENXIO && handed_over))) EndAsHungUp();
  if (!terminal) NoTerminal(program_name, error);
  // A state is taken up only on a terminal left as this runtime leaves it for the next program.
  if (handed_over && !ModesFitTheTerminal(handed_over->modes_at_start, terminal->ModesAtStart()))
    handed_over = nullptr;
  const TerminalSize size = terminal->Size();
  TerminalRun& run = g_run.Make(std::move(*terminal), handed_over, size);
  // From here on this run puts the terminal back on every way out: the guardian of the exec
  // window may go.
  if (guardian) DismissGuardian(*guardian);
  // What came since the start or during the exec, now that the terminal can be put back as the
  // first program of the set found it: an ending ends the run before it writes anything, and a
  // break made before the first step is acted on here.
  AcceptSignals();
  if (BreakRequest::Take()) run.ActOnBreak();
  return run;
}

}  // namespace

Run& Run::Start(const char* program_name) {
  // As little of the stack used as the C library's own start uses. A program handed over to
  // puts the terminal back before it refuses, at the run's start proper.
  if (std::getenv(kHandOffVariable) == nullptr && StackIsShort()) RefuseToStart();
  return StartTheRun(program_name);
}

TerminalRun::TerminalRun(Terminal terminal, HandOffState* handed_over, TerminalSize size)
    : Run(console_),
      terminal_(std::move(terminal)),
      tones_(terminal_),
      screen_(handed_over != nullptr ? handed_over->columns : TextScreen::ColumnsFor(size.columns)),
      // The terminal database was read by the first program of the set already.
      renderer_(size, handed_over != nullptr ? handed_over->erase : EraseColoursOfTerminal(),
                terminal_.LineFeedMode()),
      texts_(TextsOfTheRun()),
      keyboard_(terminal_),
      console_(screen_, renderer_, terminal_, tones_, keyboard_, texts_, *this) {
  if (handed_over == nullptr) {
    keyboard_.TakeRawMode(terminal_.ModesAtStart());
    return;
  }
  // Going on where the previous program of the set stopped: its screen, its keys, its break,
  // and the modes to put back when the last program ends.
  HandOffState& state = *handed_over;
  terminal_.AdoptModesAtStart(state.modes_at_start);
  screen_.Adopt(state.cells, state.cursor, state.wrap_pending);
  renderer_.AdoptShown(screen_);
  terminal_.NoteEndRow(renderer_.EndRowAfterThisFrame(screen_));  // before a frame of its own
  keyboard_.Adopt(state.modes_at_start, state.decoder_held, state.cooked_bytes,
                  state.cooked_enter_was_line_feed);
  TakeUpHandOver(state, texts_);
}

void TerminalRun::ActOnBreak() {
  keyboard_.DiscardTypedAhead();
  ProgramEnd();
}

void TerminalRun::TerminalGone() {
  // A terminal can fail for good and still be there: read from the background with SIGTTIN
  // ignored, it gives EIO. It is put back as an ending puts it back; one that hung up takes
  // nothing.
  TerminalRestore::PutBackAtTheEnd();
  EndAsHungUp();
}

void TerminalRun::ProgramEnd() {
  console_.DrainTones();
  terminal_.Release();
  console_.Finish();
  EndWithStatus(0);
}

HandOffState TerminalRun::StateToHandOver(const LoadedModule& module) const {
  HandOffState state = StateToPass(keyboard_.Decoder().Held(), module.data, module.texts);
  state.modes_at_start = terminal_.ModesAtStart();
  state.cooked_bytes = keyboard_.CookedBytes();
  state.cooked_enter_was_line_feed = keyboard_.CookedEnterWasLineFeed();
  return state;
}

namespace {

int g_terminal_to_guard = -1;

// The heap's pages that the hand-over after Enter takes, touched now: a page first touched after
// Enter costs a fault there. Given back to the heap's top, they stay this process's.
void TouchTheHeapOfTheHandOver() {
  // The read-aheads of the module's file and of its image check, then the state's bytes.
  const std::size_t taken = 2 * ReadAhead::kHeapTaken + MinHandOffSize();
  auto* const block = static_cast<volatile unsigned char*>(std::malloc(taken));
  if (block == nullptr) return;
  for (std::size_t at = 0; at < taken; at += 4096) block[at] = 0;
  block[taken - 1] = 0;
  std::free(const_cast<unsigned char*>(block));
}

// What the hand-over would do first after Enter, done while the run waits at the prompt: the
// state's memory file and the guardian made, the heap's pages touched. With few descriptors
// allowed, one held ahead could be the one the hand-over needs for the module or the copy: it
// takes them then, last.
void GetAheadOfTheHandOver() {
  constexpr rlim_t kDescriptorsToSpare = 32;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur < kDescriptorsToSpare)
    return;
  // The state's file first, so that the guardian holds a copy of it: the next program's close
  // of the state then only lets go of a reference, and the file is freed as the guardian ends,
  // after that program's first frame (freed at once, some 30 us before it).
  PrepareHandOffFile();
  MakeGuardianAhead(g_terminal_to_guard);
  TouchTheHeapOfTheHandOver();
}

}  // namespace

void TerminalRun::GetReadyToHandOver() {
  g_terminal_to_guard = terminal_.Descriptor();
  AtTheFirstIdleMoment(GetAheadOfTheHandOver);
}

ErrorNumber TerminalRun::HandOver(LoadedModule& module, const char* name) {
  // The tones still queued go on in a next program of the set, which takes them up with the
  // state; a foreign one has no way to, and they are dropped.
  AtTheFirstIdleMoment(nullptr);  // too late for the work ahead: done as the hand-over goes
  // A previous program's guardian, not to be passed on to the next one.
  ReapGuardianIfEnded();
  const bool ours = module.header.BuiltOnRuntime() && module.facts.takes_hand_over;
  console_.PrepareHandOver(!ours);
  int state_fd = -1;
  Guardian guardian;
  if (ours) {
    try {
      state_fd = WriteHandOffFile(StateToHandOver(module));
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
    }
    if (state_fd < 0) return StateFileErrorNumber(errno);
    ::setenv(kHandOffVariable, std::to_string(state_fd).c_str(), 1);
    BlockSignalsAcrossExec();
    // Last, so that one made now takes no descriptor the hand-over needs. A foreign program
    // has the terminal as it was at the start already: there is nothing to put back if it dies.
    guardian = Guardian::ForTheExec(terminal_.Descriptor());
    if (guardian.Made()) ::setenv(kGuardianVariable, guardian.Named().c_str(), 1);
  } else {
    EndGuardianMadeAhead();
    terminal_.RestoreModes();
    RestoreSignalsOfTheStart();
  }
  const ErrorNumber error =
      ExecuteImage(module.code, name, module.facts.script, [](const CodeImage& copy) {
        return CheckExecutableImage(CodeImageBytes(copy), copy.Size(), SystemInterpreters()).error;
      });
  // Still here: the exec failed, and this program goes on to report it.
  if (ours) {
    ::unsetenv(kHandOffVariable);
    ::unsetenv(kGuardianVariable);
    guardian = Guardian();
    ::close(state_fd);
    AcceptSignals();
  } else {
    keyboard_.TakeRawMode(terminal_.ModesAtStart());
    ResumeSignalsOfTheRun();
  }
  return error;
}

}  // namespace tokos
