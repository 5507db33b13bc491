#include "platform/web/web_run.hpp"

#include <emscripten/heap.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "console/break_request.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/coprocessor_setting.hpp"
#include "lifecycle/error_report.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/handoff_state.hpp"
#include "lifecycle/module_checks.hpp"
#include "lifecycle/module_format.hpp"
#include "lifecycle/program_chain.hpp"
#include "lifecycle/web_image.hpp"
#include "platform/web/host_imports.hpp"

// The runtime's marker, as a custom section of every program linked with this file, which every
// program of the page that takes the state is.
__asm__(
    ".section .custom_section.tokos,\"\",@\n"
    ".ascii \"" TOKOS_RUNTIME_MARKER
    "\"\n"
    ".text\n");

namespace tokos {

namespace {

// The display is xterm.js, always 80 x 25; it erases in the current background, and a line feed
// only moves down.
constexpr TerminalSize kPageBox{.columns = 80, .rows = 25};

TextSpace& TextsOfTheRun() {
  static TextSpace texts;
  return texts;
}

bool g_coprocessor = true;

// The state the previous program of the page left, if it is whole.
std::optional<HandOffState> TakeHandOffFromHost() {
  const int size = tokos_host_take_hand_off(nullptr, 0);
  if (size < 0 || static_cast<std::size_t>(size) > MaxHandOffSize()) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (tokos_host_take_hand_off(bytes.data(), bytes.size()) != size) return std::nullopt;
  return DecodeHandOff(AsBytes(bytes));
}

// The setting 87 comes from the page's address; without one the machine is asked, and a
// browser's always has floating point.
void SettleCoprocessor() {
  std::array<char, 64> value{};
  if (tokos_host_setting_87(value.data(), static_cast<int>(value.size())) < 0) return;
  g_coprocessor = CoprocessorFromSetting(value.data()).value_or(true);
}

}  // namespace

Run& Run::Start(const char* /*program_name*/) {
  static std::optional<HandOffState> handed_over;  // a whole screen: it lives outside the stack
  handed_over = TakeHandOffFromHost();
  SettleCoprocessor();
  static std::optional<WebRun> run;
  run.emplace(handed_over ? &*handed_over : nullptr);
  handed_over.reset();
  TakeBreakFromHost();
  if (BreakRequest::Take()) run->ActOnBreak();
  return *run;
}

WebRun::WebRun(HandOffState* handed_over)
    : Run(console_),
      screen_(handed_over != nullptr ? handed_over->columns : kPageBox.columns),
      renderer_(kPageBox, EraseColours::kCurrentBackground, LineFeed::kDown),
      texts_(TextsOfTheRun()),
      console_(screen_, renderer_, display_, tones_, keyboard_, texts_, *this) {
  if (handed_over == nullptr) return;
  // Going on where the previous program of the page stopped: its screen, its keys, its break.
  HandOffState& state = *handed_over;
  screen_.Adopt(state.cells, state.cursor, state.wrap_pending);
  renderer_.AdoptShown(screen_);
  keyboard_.Adopt(state.decoder_held);
  TakeUpHandOver(state, texts_);
}

void WebRun::ActOnBreak() {
  keyboard_.DiscardTypedAhead();
  ProgramEnd();
}

void WebRun::TerminalGone() { ProgramEnd(); }

void WebRun::ProgramEnd() {
  console_.DrainTones();
  console_.Finish();
  // The host says beside the box that the run has ended; nothing of this program runs again.
  for (;;) tokos_host_end(0);
}

ErrorNumber WebRun::HandOver(const WebModule& module) {
  // The tones still queued go on in a next program of the set, which takes them up with the
  // state; a foreign one has no way to, and they are dropped.
  if (const int error = tokos_host_prepare_next(static_cast<double>(module.image.loader_at),
                                                static_cast<double>(module.image.loader_size),
                                                static_cast<double>(module.image.wasm_at),
                                                static_cast<double>(module.image.wasm_size));
      error != 0) {
    return static_cast<ErrorNumber>(error);
  }
  const bool ours = module.built_on_runtime && module.image.takes_hand_over;
  console_.PrepareHandOver(!ours);
  std::string state;
  if (ours) {
    TakeBreakFromHost();  // a break made after the last wait goes to the next program
    state = EncodeHandOff(StateToPass(keyboard_.Decoder().Held(), module.data, module.texts));
  }
  for (;;) tokos_host_hand_over(state.data(), state.size());
}

namespace {

// The fetched file, as far as the host holds it: its first bytes, and of a file read to its end
// the last ones; a read of any other part finds nothing there.
class FetchedFile final : public ByteSource {
 public:
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    return tokos_host_fetched_read(static_cast<double>(offset), into, count);
  }
};

std::optional<std::uint64_t> KnownSize() {
  const double size = tokos_host_fetched_size();
  if (size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// The module's file fetched and held only as far as the checks read it, every size held against
// its limit before the host takes memory for it: the header first; then the parts it declares,
// or of a file that begins with no header its end. 0 with the file's size for the checks, or
// the number of the failure.
ErrorNumber FetchModule(const std::string& file_name, const ModuleLimits& limits,
                        std::uint64_t& size) {
  auto error = static_cast<ErrorNumber>(tokos_host_fetch(file_name.data(), file_name.size()));
  if (error == kNoError)
    error = static_cast<ErrorNumber>(tokos_host_fetch_hold(module::kHeaderSize));
  if (error != kNoError) return error;
  std::array<std::uint8_t, module::kHeaderSize> first{};
  const FetchedFile fetched;
  const long got = fetched.ReadAt(0, first.data(), first.size());
  const auto extent = ModuleExtent(
      std::span(first.data(), static_cast<std::size_t>(std::max(0L, got))), KnownSize(), limits);
  if (extent) {
    error = static_cast<ErrorNumber>(tokos_host_fetch_hold(static_cast<double>(*extent)));
    // A body that goes on past the extent: nothing there is read, so it may as well end there.
    size = KnownSize().value_or(*extent);
  } else {
    error = static_cast<ErrorNumber>(tokos_host_fetch_to_end(
        static_cast<double>(StandaloneTail()), static_cast<double>(MostStandaloneFile(limits))));
    size = KnownSize().value_or(0);
  }
  return error;
}

std::uint64_t MemoryHeld() { return emscripten_get_heap_max(); }

}  // namespace

void PrepareProgramChain(Run& /*run*/) {}

void ProgramChain(Run& run, std::string_view name, Position at) {
  WebRun& web = WebRun::Of(run);
  web.GetConsole().Present();  // fetching and checking the module takes a while: show the page
  ModuleLimits limits;
  limits.stamp = RunningStamp();
  limits.coprocessor = g_coprocessor;
  limits.memory_held = MemoryHeld();
  std::uint64_t size = 0;
  ErrorNumber error = FetchModule(CompleteFileName(name), limits, size);
  if (error == kNoError) {
    WebImageCode code(limits.memory_held);
    CheckedModule checked;
    error = CheckModule(FetchedFile(), static_cast<long long>(size), limits, code, checked);
    if (error == kNoError) {
      WebModule module;
      module.built_on_runtime = checked.header.BuiltOnRuntime();
      module.image = code.Facts();
      module.data = std::move(checked.data);
      module.texts = std::move(checked.texts);
      error = web.HandOver(module);
    }
  }
  web.RunTimeError(error, at);
}

}  // namespace tokos
