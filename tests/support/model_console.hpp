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
  [[noreturn]] void RunTimeError(ErrorNumber number, Position at) override { throw Ended{number, at}; }
  [[noreturn]] void ActOnBreak() override { throw Broke{}; }
};

// A console over the model alone: what it would send is captured, not written anywhere.
struct ModelConsole {
  explicit ModelConsole(TerminalSize size = {}) : screen(TextScreen::ColumnsFor(size.columns)), renderer(size) {}
  TextScreen screen;
  Renderer renderer;
  CaptureSink sink;
  FakeTones tones;
  std::unique_ptr<TextSpace> texts = std::make_unique<TextSpace>();
  ThrowingEnds ends;
  Console console{screen, renderer, sink, tones, *texts, ends};
};

// A row's characters with trailing blanks dropped.
inline std::string Trimmed(const TextScreen& screen, int row) {
  std::string text = screen.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace tokos::test
