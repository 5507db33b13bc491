#include "platform/web/web_run.hpp"

#include <emscripten/heap.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

#include "console/break_request.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/coprocessor_setting.hpp"
#include "lifecycle/error_report.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/handoff_state.hpp"
#include "lifecycle/module_checks.hpp"
#include "lifecycle/program_chain.hpp"
#include "lifecycle/web_image.hpp"
#include "platform/web/host_imports.hpp"

// The runtime's marker, as a custom section of every program linked with this file, which every
// program of the page that takes the state is.
__asm__(
    ".section .custom_section.tokos,\"\",@\n"
    ".ascii \"tokos runtime: takes the hand-over state 2\"\n"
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
  console_.DrainTones();
  if (const int error = tokos_host_prepare_next(
          static_cast<double>(module.loader_at), static_cast<double>(module.loader_size),
          static_cast<double>(module.wasm_at), static_cast<double>(module.wasm_size));
      error != 0) {
    return static_cast<ErrorNumber>(error);
  }
  const bool ours = module.built_on_runtime && module.takes_hand_over;
  console_.PrepareHandOver(!ours);
  std::string state;
  if (ours) {
    TakeBreakFromHost();  // a break made after the last wait goes to the next program
    state = EncodeHandOff(StateToPass(keyboard_.Decoder().Held(), module.data, module.texts));
  }
  for (;;) tokos_host_hand_over(state.data(), state.size());
}

namespace {

// The fetched file, as the checks read it.
class FetchedFile final : public ByteSource {
 public:
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    return tokos_host_fetched_read(static_cast<double>(offset), into, count);
  }
};

// The page runs only a web image, in a plain module: an ELF program, a script and the standalone
// form are code it cannot start.
class WebCode final : public CodeCheck {
 public:
  explicit WebCode(WebModule& module) : module_(module) {}
  ErrorNumber ReadError(int /*error*/) const override { return kPlatformError; }
  CodeNeed TakeCode(const ByteSource& file, const ModuleLocation& location) override {
    const module::Header& header = location.header;
    if (!header.WebImage() || header.CodeBeforeHeader() || location.base != 0) return {kBadModule};
    const std::uint64_t at = module::kHeaderSize;
    const WebImageFacts facts =
        CheckWebImage(ByteWindow(file, at, header.code_size), header.code_size, MemoryHeld());
    module_.built_on_runtime = header.BuiltOnRuntime();
    module_.takes_hand_over = facts.takes_hand_over;
    module_.loader_at = at + facts.loader_at;
    module_.loader_size = facts.loader_size;
    module_.wasm_at = at + facts.wasm_at;
    module_.wasm_size = facts.wasm_size;
    return {facts.error, facts.memory_need, 0};
  }
  static std::uint64_t MemoryHeld() { return emscripten_get_heap_max(); }

 private:
  WebModule& module_;
};

}  // namespace

void ProgramChain(Run& run, std::string_view name, Position at) {
  WebRun& web = WebRun::Of(run);
  web.GetConsole().Present();  // fetching and checking the module takes a while: show the page
  const std::string file_name = CompleteFileName(name);
  auto error = static_cast<ErrorNumber>(tokos_host_fetch(file_name.data(), file_name.size()));
  if (error == kNoError) {
    ModuleLimits limits;
    limits.stamp = RunningStamp();
    limits.coprocessor = g_coprocessor;
    limits.memory_held = WebCode::MemoryHeld();
    WebModule module;
    WebCode code(module);
    CheckedModule checked;
    const FetchedFile fetched;
    error = CheckModule(fetched, static_cast<long long>(tokos_host_fetched_size()), limits, code,
                        checked);
    if (error == kNoError) {
      module.data = std::move(checked.data);
      module.texts = std::move(checked.texts);
      error = web.HandOver(module);
    }
  }
  web.RunTimeError(error, at);
}

}  // namespace tokos
