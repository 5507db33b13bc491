#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "console/console.hpp"

namespace tokos::test {

struct CaptureSink final : ByteSink {
  std::string bytes;
  void Write(std::string_view sent) override { bytes += sent; }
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

struct Ended {
  ErrorNumber number;
  Position at;
};
struct Broke {};

// The ends of a run as exceptions, so a test can look at the screen they leave.
struct ThrowingEnds final : RunEnds {
  [[noreturn]] void RunTimeError(ErrorNumber number, Position at) override {
    throw Ended{number, at};
  }
  [[noreturn]] void ActOnBreak() override { throw Broke{}; }
};

// A console over the model alone: what it would send is captured, not written anywhere.
struct ModelConsole {
  explicit ModelConsole(TerminalSize size = {},
                        EraseColours erase = EraseColours::kCurrentBackground)
      : screen(TextScreen::ColumnsFor(size.columns)), renderer(size, erase) {}
  TextScreen screen;
  Renderer renderer;
  CaptureSink sink;
  FakeTones tones;
  std::unique_ptr<TextSpace> texts = std::make_unique<TextSpace>();
  ThrowingEnds ends;
  Console console{screen, renderer, sink, tones, *texts, ends};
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
  model.sink.bytes.clear();
  model.console.NewLine();
  const std::size_t first = model.sink.bytes.size();
  model.sink.bytes.clear();
  model.console.NewLine();
  return {first, model.sink.bytes.size()};
}

// A row's characters with trailing blanks dropped.
inline std::string Trimmed(const TextScreen& screen, int row) {
  std::string text = screen.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace tokos::test
