#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/byte_sink.hpp"
#include "console/error_number.hpp"
#include "console/key_source.hpp"
#include "console/key_wait.hpp"
#include "console/renderer.hpp"
#include "console/text_screen.hpp"
#include "console/text_space.hpp"
#include "console/tone_device.hpp"
#include "console/tone_queue.hpp"

namespace tokos {

// The ends of a run that the console can reach: a failure by number, a break acted on, or the
// terminal gone. None returns.
class RunEnds {
 public:
  virtual ~RunEnds() = default;
  [[noreturn]] virtual void RunTimeError(ErrorNumber number, Position at) = 0;
  [[noreturn]] virtual void ActOnBreak() = 0;
  [[noreturn]] virtual void TerminalGone() = 0;
};

// The text screen and its keyboard as the program uses them. Every operation changes the model;
// the terminal is brought in line with one write, a frame, whenever the program is about to wait
// (for a key, a tone, the end, the hand-over, or a slow step, which calls Present first). Nothing
// but the program runs between two operations with no wait between them, so each wait finds the
// terminal showing exactly what the operations made. Failures go to RunTimeError.
class Console final : public KeySource {
 public:
  Console(TextScreen& screen, Renderer& renderer, ByteSink& sink, ToneDevice& tones,
          KeyWait& keyboard, TextSpace& texts, RunEnds& ends);

  void Clear();
  void PlaceCursor(std::optional<std::int16_t> row, std::optional<std::int16_t> column,
                   Position at);
  // A text at the cursor, after the look at BreakRequest; by the fit rule, a text that would run
  // past the right edge but fits on a row of its own starts on the next row (unless a wrap is
  // already owed).
  void WriteText(std::string_view text);
  // The same bytes without either: no look at the break, no fit rule, the text wraps where it
  // meets the edge.
  void EmitText(std::string_view text);
  void EmitChar(std::uint8_t byte);
  void NewLine();
  void TabTo(std::int16_t column);
  Text RepeatChar(std::int16_t count, std::string_view text, Position at);

  // The cursor is shown only while a line is read.
  void ShowCursor();
  void HideCursor();
  bool CursorHidden() const { return !cursor_wanted_; }

  // Looks at BreakRequest before every look at the keyboard, and sends the frame before it
  // sleeps; while it waits it starts the tones that come due and redraws after a resize.
  Key WaitForKey() override;
  // Sends what the operations made since the last frame: before a slow step.
  void Present();
  // Waits until every queued tone has played.
  void DrainTones();
  // The tones still queued, and the one playing, as a next program takes them up.
  ToneQueue::Left TonesLeft() const { return queue_.LeftAt(tones_.Now()); }
  void TakeUpTones(const ToneQueue::Left& left) { queue_.TakeUp(left, tones_.Now()); }
  // The last frame of the run: what the renderer set is put back and the cursor shown, at
  // column 1 of a row of its own for what writes next.
  void Finish();
  // The last frame before the next program takes over the screen.
  void PrepareHandOver(bool foreign);

  const TextScreen& Screen() const { return screen_; }
  EraseColours Erase() const { return renderer_.Erase(); }
  TextSpace& Texts() { return texts_; }
  RunEnds& Ends() { return ends_; }

 private:
  void QueueTones();
  void StartDueTone();
  std::optional<ToneQueue::TimePoint> NextToneStart() const;
  void BuildFrame();
  void Send();

  TextScreen& screen_;
  Renderer& renderer_;
  ByteSink& sink_;
  ToneDevice& tones_;
  KeyWait& keyboard_;
  TextSpace& texts_;
  RunEnds& ends_;
  ToneQueue queue_;
  bool cursor_wanted_ = false;
  std::string frame_;
  std::string sounds_;  // bells started since the last frame, sent after what it draws
};

}  // namespace tokos
