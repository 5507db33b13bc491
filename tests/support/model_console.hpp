#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "console/console.hpp"

namespace tokos::test {

struct CaptureSink final : ByteSink {
  std::string bytes;
  int writes = 0;
  bool Write(std::string_view sent) override {
    bytes += sent;
    ++writes;
    return true;
  }
};

// Tones on a clock that moves only when something sleeps.
struct FakeTones final : ToneDevice {
  ToneQueue::TimePoint now{};
  int sounded = 0;
  int sleeps = 0;
  void Sound(std::string& frame) override {
    ++sounded;
    frame += '\a';
  }
  void Silence() override {}
  ToneQueue::TimePoint Now() override { return now; }
  void SleepUntil(ToneQueue::TimePoint when) override {
    ++sleeps;
    now = std::max(now, when);
  }
};

// A keyboard that answers each wait from a script, then with Enter; `on_wait` runs at every
// wait, when the frame before it has been sent.
struct ScriptedKeyboard final : KeyWait {
  std::deque<WaitOutcome> outcomes;
  std::function<void()> on_wait;
  int waits = 0;
  WaitOutcome Wait(std::optional<TimePoint> /*tone_due*/) override {
    ++waits;
    if (on_wait) on_wait();
    if (outcomes.empty()) return {WaitOutcome::What::kKey, Key{13, 0}};
    const WaitOutcome next = outcomes.front();
    outcomes.pop_front();
    return next;
  }
};

struct Ended {
  ErrorNumber number;
  Position at;
};
struct Broke {};
struct Gone {};

// The ends of a run as exceptions, so a test can look at the screen they leave.
struct ThrowingEnds final : RunEnds {
  [[noreturn]] void RunTimeError(ErrorNumber number, Position at) override {
    throw Ended{number, at};
  }
  [[noreturn]] void ActOnBreak() override { throw Broke{}; }
  [[noreturn]] void TerminalGone() override { throw Gone{}; }
};

// A console over the model alone: what it would send is captured, not written anywhere.
struct ModelConsole {
  explicit ModelConsole(TerminalSize size = {},
                        EraseColours erase = EraseColours::kCurrentBackground,
                        LineFeed line_feed = LineFeed::kDown)
      : screen(TextScreen::ColumnsFor(size.columns)), renderer(size, erase, line_feed) {}
  TextScreen screen;
  Renderer renderer;
  CaptureSink sink;
  FakeTones tones;
  ScriptedKeyboard keyboard;
  std::unique_ptr<TextSpace> texts = std::make_unique<TextSpace>();
  ThrowingEnds ends;
  Console console{screen, renderer, sink, tones, keyboard, *texts, ends};
};

// The bytes sent for one scroll of a full 24-row window on an 80 x 25 terminal: the first time,
// which sets the scroll region, and the next.
struct ScrollBytes {
  std::size_t first;
  std::size_t next;
};
inline ScrollBytes BytesForOneScroll(EraseColours erase = EraseColours::kCurrentBackground) {
  ModelConsole model({}, erase);
  model.console.Clear();
  for (int row = 1; row <= 24; ++row) {
    model.console.PlaceCursor(static_cast<std::int16_t>(row), 1, Position{1});
    model.console.EmitText(std::string(80, static_cast<char>('A' + row % 26)));
  }
  model.console.PlaceCursor(24, 1, Position{1});
  model.console.Present();
  model.sink.bytes.clear();
  model.console.NewLine();
  model.console.Present();
  const std::size_t first = model.sink.bytes.size();
  model.sink.bytes.clear();
  model.console.NewLine();
  model.console.Present();
  return {first, model.sink.bytes.size()};
}

// A row's characters with trailing blanks dropped.
inline std::string Trimmed(const TextScreen& screen, int row) {
  std::string text = screen.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace tokos::test
