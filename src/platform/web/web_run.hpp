#pragma once

#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/renderer.hpp"
#include "console/text_screen.hpp"
#include "console/text_space.hpp"
#include "lifecycle/run.hpp"
#include "lifecycle/web_image.hpp"
#include "platform/web/web_devices.hpp"
#include "platform/web/web_keyboard.hpp"

namespace tokos {

struct HandOffState;

// What the page's loader found in a module: its header's word on the runtime, the web image's
// facts, the fixed data and texts; the code stays in the host's fetched bytes.
struct WebModule {
  bool built_on_runtime = false;
  WebImageFacts image;
  std::string data;
  std::vector<std::string> texts;
};

// A run in the web page: xterm.js is the display, the host's queue of typed bytes the keyboard,
// WebAudio the tone; the hand-over instantiates the next program in the same page.
class WebRun final : public Run {
 public:
  // The run Run::Start made: in the page every Run is a WebRun.
  static WebRun& Of(Run& run) { return static_cast<WebRun&>(run); }

  explicit WebRun(HandOffState* handed_over);

  [[noreturn]] void ActOnBreak() override;
  [[noreturn]] void TerminalGone() override;
  [[noreturn]] void ProgramEnd() override;
  // The next program compiled and instantiated (its constructors run), then this program lets
  // go of the screen and the state passes to it. Returns only when the next program could not be
  // made ready, with the number, nothing handed over.
  ErrorNumber HandOver(const WebModule& module);

 private:
  WebScreen display_;
  WebTones tones_;
  TextScreen screen_;
  Renderer renderer_;
  TextSpace& texts_;
  WebKeyboard keyboard_;
  Console console_;
};

}  // namespace tokos
