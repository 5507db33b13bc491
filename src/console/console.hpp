#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/byte_sink.hpp"
#include "console/error_number.hpp"
#include "console/renderer.hpp"
#include "console/text_screen.hpp"
#include "console/text_space.hpp"
#include "console/tone_queue.hpp"

namespace tokos {

// How a tone is made on this display, and the clock that spaces tones.
class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  // Starts one tone of ToneQueue::kLength; a terminal bell goes into the frame being built.
  virtual void Sound(std::string& frame) = 0;
  virtual void Silence() = 0;
  virtual ToneQueue::TimePoint Now() = 0;
  virtual void SleepUntil(ToneQueue::TimePoint when) = 0;
};

// The ends of a run that the console can reach: a failure by number, or a break acted on.
// Neither returns.
class RunEnds {
 public:
  virtual ~RunEnds() = default;
  [[noreturn]] virtual void RunTimeError(ErrorNumber number, Position at) = 0;
  [[noreturn]] virtual void ActOnBreak() = 0;
};

// The text screen as the program uses it: every operation changes the model, then brings the
// terminal in line with one write before it returns. Failures go to RunTimeError.
class Console {
 public:
  Console(TextScreen& screen, Renderer& renderer, ByteSink& sink, ToneDevice& tones,
          TextSpace& texts, RunEnds& ends);

  void Clear();
  void PlaceCursor(std::optional<std::int16_t> row, std::optional<std::int16_t> column,
                   Position at);
  void WriteText(std::string_view text);
  void EmitText(std::string_view text);
  void EmitChar(std::uint8_t byte);
  void NewLine();
  void TabTo(std::int16_t column);
  Text RepeatChar(std::int16_t count, std::string_view text, Position at);

  // The cursor is shown only while a line is read.
  void ShowCursor();
  void HideCursor();
  bool CursorHidden() const { return !renderer_.CursorShown(); }
  // Draws the whole screen again, as after the terminal was resized.
  void Repaint(TerminalSize size);
  // Brings the terminal in line when nothing changed but the terminal itself (a resize).
  void Refresh();
  // Starts a tone that is due; the key wait calls it, and wakes up for the next one.
  void PlayDueTones();
  std::optional<ToneQueue::TimePoint> NextToneStart() const;
  void DrainTones();
  // The last frame of the run: what the renderer set is put back and the cursor shown.
  void Finish();
  // The last frame before the next program takes over the screen.
  void PrepareHandOver(bool foreign);

  const TextScreen& Screen() const { return screen_; }
  TextSpace& Texts() { return texts_; }
  RunEnds& Ends() { return ends_; }

 private:
  void Commit();
  void StartDueTone();
  void Flush();

  TextScreen& screen_;
  Renderer& renderer_;
  ByteSink& sink_;
  ToneDevice& tones_;
  TextSpace& texts_;
  RunEnds& ends_;
  ToneQueue queue_;
  std::string frame_;
};

}  // namespace tokos
