#pragma once

#include <optional>
#include <string_view>

namespace tokos {

// The size of the device the renderer draws on, in character cells.
struct TerminalSize {
  int columns = 80;
  int rows = 25;
};

// Where the renderer's bytes go: the terminal, or a buffer in tests and benchmarks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Delivers all of `bytes`, in one write where the device allows it.
  virtual void Write(std::string_view bytes) = 0;
  // The new size of a device that was resized since it was last asked.
  virtual std::optional<TerminalSize> TakeResize() { return std::nullopt; }
};

}  // namespace tokos
