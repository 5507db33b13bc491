/*
 * Drives the text screen, the tone queue and the keyboard wait, and gathers their output in
 * frame_. Writing text changes the screen and then queues the tones it counted; a tone that starts
 * leaves its bytes in sounds_. BuildFrame renders the screen's changes and appends sounds_ behind
 * them, and Send passes the result to the sink in one write. Code that sleeps or waits calls
 * Present first, so what was drawn or started is out before the pause.
 */
#include "console/console.hpp"

#include "console/break_request.hpp"

namespace tokos {

Console::Console(TextScreen& screen, Renderer& renderer, ByteSink& sink, ToneDevice& tones,
                 KeyWait& keyboard, TextSpace& texts, RunEnds& ends)
    : screen_(screen),
      renderer_(renderer),
      sink_(sink),
      tones_(tones),
      keyboard_(keyboard),
      texts_(texts),
      ends_(ends) {
  frame_.reserve(2048);  // a frame of text; a whole screen of other glyphs grows it once
}

void Console::Clear() { screen_.Clear(); }

void Console::PlaceCursor(std::optional<std::int16_t> row, std::optional<std::int16_t> column,
                          Position at) {
  if (const ErrorNumber error = screen_.PlaceCursor(row, column)) ends_.RunTimeError(error, at);
}

void Console::WriteText(std::string_view text) {
  keyboard_.LookBetweenWaits();
  // ActOnBreak does not return, so a break leaves this text unwritten and the screen model
  // unchanged.
  if (BreakRequest::Take()) ends_.ActOnBreak();
  screen_.WriteText(text);
  QueueTones();
}

void Console::EmitText(std::string_view text) {
  screen_.EmitText(text);
  QueueTones();
}

void Console::EmitChar(std::uint8_t byte) {
  screen_.EmitChar(byte);
  QueueTones();
}

void Console::NewLine() { screen_.NewLine(); }

void Console::TabTo(std::int16_t column) { screen_.TabTo(column); }

Text Console::RepeatChar(std::int16_t count, std::string_view text, Position at) {
  NewText made = tokos::RepeatChar(texts_, count, text);
  if (made.error != kNoError) ends_.RunTimeError(made.error, at);
  // A member of a local is not moved implicitly on return, hence the std::move.
  return std::move(made.text);
}

void Console::ShowCursor() { cursor_wanted_ = true; }

void Console::HideCursor() { cursor_wanted_ = false; }

Key Console::WaitForKey() {
  for (;;) {
    if (BreakRequest::Take()) ends_.ActOnBreak();
    Present();
    const WaitOutcome outcome = keyboard_.Wait(NextToneStart());
    switch (outcome.what) {
      case WaitOutcome::What::kKey:
        return outcome.key;
      case WaitOutcome::What::kToneDue:
        // Its bytes land in sounds_, and the next pass presents them before waiting again.
        StartDueTone();
        break;
      case WaitOutcome::What::kResize:
        renderer_.Resize(outcome.size);
        break;
      case WaitOutcome::What::kBreak:
        break;  // acted on at the top, as before every look at the keyboard
      case WaitOutcome::What::kTerminalGone:
        ends_.TerminalGone();
    }
  }
}

void Console::QueueTones() {
  for (int tone = screen_.TakeTones(); tone > 0; --tone) {
    if (queue_.Full(tones_.Now())) {
      // The queue holds 32 tones: the write waits for the one playing to finish.
      Present();
      tones_.SleepUntil(queue_.PlayingUntil());
    }
    queue_.Add();
    // Called after Add, so that the new tone is already in the queue when the check for a due one
    // is made.
    StartDueTone();
  }
}

void Console::StartDueTone() {
  if (queue_.StartDue(tones_.Now())) tones_.Sound(sounds_);
}

// The next pending tone can start when the one playing ends; nullopt means the wait has no tone to
// wake for.
std::optional<ToneQueue::TimePoint> Console::NextToneStart() const {
  if (!queue_.HasPending()) return std::nullopt;
  return queue_.PlayingUntil();
}

void Console::DrainTones() {
  while (!queue_.Idle(tones_.Now())) {
    Present();
    tones_.SleepUntil(queue_.PlayingUntil());
    StartDueTone();
  }
  tones_.Silence();
}

void Console::BuildFrame() {
  // Hidden before the rows are drawn, shown after, so that it never travels over them.
  if (!cursor_wanted_ && renderer_.CursorShown()) renderer_.HideCursor(frame_);
  renderer_.Render(screen_, screen_.TakeChanges(), frame_);
  if (cursor_wanted_ && !renderer_.CursorShown()) renderer_.ShowCursor(screen_, frame_);
  frame_ += sounds_;
  sounds_.clear();
}

void Console::Send() {
  if (frame_.empty()) return;
  const bool taken = sink_.Write(frame_);
  // Cleared before the result is looked at, because TerminalGone does not return: a refused frame
  // would otherwise stay in front of whatever is built next.
  frame_.clear();
  if (!taken) ends_.TerminalGone();
  sink_.NoteEndRow(renderer_.EndRowAfterThisFrame(screen_));
}

void Console::Present() {
  BuildFrame();
  Send();
}

void Console::Finish() {
  BuildFrame();
  renderer_.Finish(screen_, frame_);
  Send();
}

void Console::PrepareHandOver(bool foreign) {
  BuildFrame();
  renderer_.PrepareHandOver(screen_, foreign, frame_);
  Send();
}

}  // namespace tokos
