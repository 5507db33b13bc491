/*
 * Carries a run's state from one program to the next and ends a run that fails. StateToPass fills
 * a HandOffState from the console, the break flag and the caller's module data and texts.
 * TakeUpHandOver, in the program that follows, puts the break, tones, data and texts back; it
 * leaves the screen, cursor and decoder fields to its caller.
 */
#include "lifecycle/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "console/break_request.hpp"
#include "lifecycle/error_report.hpp"
#include "lifecycle/handoff_state.hpp"

namespace tokos {

void Run::RunTimeError(ErrorNumber number, Position at) {
  console_.DrainTones();
  WriteErrorReport(console_, number, at);
  ProgramEnd();
  // ProgramEnd does not return, but the compiler cannot know it of a virtual call; should a
  // platform's return, the process must not go on either.
  // cppcheck-suppress unreachableCode
  std::abort();
}

void Run::TakeUpHandOver(HandOffState& state, TextSpace& texts) {
  handed_over_ = true;
  if (state.break_request) BreakRequest::Set();
  console_.TakeUpTones({state.tones_pending, std::chrono::milliseconds(state.tone_playing_ms)});
  // This empties `state.data`, so the caller must not read it afterwards.
  module_data_ = std::move(state.data);
  // Appends in the order of `state.texts`, so a text keeps its index across the hand-over.
  std::transform(state.texts.begin(), state.texts.end(), std::back_inserter(module_texts_),
                 [&texts](const std::string& text) { return std::move(texts.Make(text).text); });
}

HandOffState Run::StateToPass(std::string_view decoder_held, const std::string& data,
                              const std::vector<std::string>& texts) const {
  const TextScreen& screen = console_.Screen();
  HandOffState state;
  state.columns = screen.Width();
  state.cells = screen.Cells();
  state.cursor = screen.Cursor();
  state.wrap_pending = screen.WrapPending();
  state.break_request = BreakRequest::IsSet();
  state.decoder_held = std::string(decoder_held);
  const ToneQueue::Left tones = console_.TonesLeft();
  state.tones_pending = tones.pending;
  // Whole milliseconds, the unit TakeUpHandOver turns back into a duration.
  state.tone_playing_ms = static_cast<int>(tones.playing.count());
  state.erase = console_.Erase();
  state.data = data;
  state.texts = texts;
  return state;
}

}  // namespace tokos
