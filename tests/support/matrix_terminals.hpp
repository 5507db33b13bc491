#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokos::test {

// A colour as a terminal reports it: its default, a palette entry, or a colour of its own.
struct Colour {
  enum class Kind { kDefault, kIndexed, kRgb } kind = Kind::kDefault;
  int index = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct ShownCell {
  char32_t character = U' ';
  Colour foreground;
  Colour background;
};

// What a terminal shows, read back cell by cell.
struct ShownScreen {
  int rows = 0;
  int columns = 0;
  std::vector<ShownCell> cells;
  int cursor_row = 1;
  int cursor_column = 1;
  std::optional<bool> cursor_visible;  // empty where the terminal does not tell
  const ShownCell& At(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
  }
};

// A key as typed: the bytes a terminal sends for it, and its name for a real keyboard.
struct TypedKey {
  std::string bytes;
  std::string key_name;  // an X keysym for xdotool; empty for text typed as it stands
};

// What a terminal of the matrix runs, and how it looks.
struct Launch {
  std::string program;
  std::string directory;  // the program's working directory
  int rows = 25;
  int columns = 80;
  bool light = false;  // the default colours of a light theme: black on white
};

// One real terminal with the program running in it.
class MatrixTerminal {
 public:
  virtual ~MatrixTerminal() = default;
  virtual void Type(const TypedKey& key) = 0;
  virtual void Resize(int rows, int columns) = 0;
  // What the terminal shows now.
  virtual ShownScreen Read() = 0;
  // Waits at most `wait` for the terminal to change.
  virtual void Wait(std::chrono::milliseconds wait) = 0;
  // What the terminal runs the program with, for messages.
  virtual std::string Term() const = 0;
};

// The terminals: each says why it cannot run here (empty when it can) and starts one.
std::string LibvtermMissing();
std::unique_ptr<MatrixTerminal> StartLibvterm(const Launch& launch);
std::string XtermJsMissing();
std::unique_ptr<MatrixTerminal> StartXtermJs(const Launch& launch);
std::string TmuxMissing();
std::unique_ptr<MatrixTerminal> StartTmux(const Launch& launch);
std::string ScreenMissing();
std::unique_ptr<MatrixTerminal> StartScreen(const Launch& launch);
std::string XtermMissing();
std::unique_ptr<MatrixTerminal> StartXterm(const Launch& launch);

}  // namespace tokos::test
