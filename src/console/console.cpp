#include "console/console.hpp"

#include "lifecycle/break_request.hpp"

namespace tokos {

Console::Console(TextScreen& screen, Renderer& renderer, ByteSink& sink, ToneDevice& tones,
                 TextSpace& texts, RunEnds& ends)
    : screen_(screen), renderer_(renderer), sink_(sink), tones_(tones), texts_(texts), ends_(ends) {
  frame_.reserve(8192);
}

void Console::Clear() {
  screen_.Clear();
  Commit();
}

void Console::PlaceCursor(std::optional<std::int16_t> row, std::optional<std::int16_t> column,
                          Position at) {
  if (const ErrorNumber error = screen_.PlaceCursor(row, column)) ends_.RunTimeError(error, at);
  Commit();
}

void Console::WriteText(std::string_view text) {
  if (BreakRequest::Take()) ends_.ActOnBreak();
  screen_.WriteText(text);
  Commit();
}

void Console::EmitText(std::string_view text) {
  screen_.EmitText(text);
  Commit();
}

void Console::EmitChar(std::uint8_t byte) {
  screen_.EmitChar(byte);
  Commit();
}

void Console::NewLine() {
  screen_.NewLine();
  Commit();
}

void Console::TabTo(std::int16_t column) {
  screen_.TabTo(column);
  Commit();
}

Text Console::RepeatChar(std::int16_t count, std::string_view text, Position at) {
  NewText made = tokos::RepeatChar(texts_, count, text);
  if (made.error != kNoError) ends_.RunTimeError(made.error, at);
  return std::move(made.text);
}

void Console::ShowCursor() {
  renderer_.ShowCursor(screen_, frame_);
  Flush();
}

void Console::HideCursor() {
  renderer_.HideCursor(frame_);
  Flush();
}

void Console::Repaint(TerminalSize size) {
  renderer_.Resize(size);
  Commit();
}

void Console::Commit() {
  if (const auto size = sink_.TakeResize()) renderer_.Resize(*size);
  const ChangeLog changes = screen_.TakeChanges();
  renderer_.Render(screen_, changes, frame_);
  StartDueTone();
  for (int tone = 0; tone < changes.tones; ++tone) {
    if (queue_.Full(tones_.Now())) {
      // The queue holds 32 tones: the write waits for the one playing to finish.
      Flush();
      tones_.SleepUntil(queue_.PlayingUntil());
      StartDueTone();
    }
    queue_.Add();
    StartDueTone();
  }
  Flush();
}

void Console::Refresh() { Commit(); }

void Console::StartDueTone() {
  if (queue_.StartDue(tones_.Now())) tones_.Sound(frame_);
}

void Console::PlayDueTones() {
  StartDueTone();
  Flush();
}

std::optional<ToneQueue::TimePoint> Console::NextToneStart() const {
  if (!queue_.HasPending()) return std::nullopt;
  return queue_.PlayingUntil();
}

void Console::DrainTones() {
  while (!queue_.Idle(tones_.Now())) {
    Flush();
    tones_.SleepUntil(queue_.PlayingUntil());
    StartDueTone();
  }
  Flush();
  tones_.Silence();
}

void Console::Finish() {
  renderer_.Finish(screen_, frame_);
  Flush();
}

void Console::PrepareHandOver(bool foreign) {
  renderer_.PrepareHandOver(screen_, foreign, frame_);
  Flush();
}

void Console::Flush() {
  if (frame_.empty()) return;
  sink_.Write(frame_);
  frame_.clear();
}

}  // namespace tokos
