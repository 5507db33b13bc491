#pragma once

namespace tokos {

// The size of the device the renderer draws on, in character cells.
struct TerminalSize {
  int columns = 80;
  int rows = 25;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

}  // namespace tokos
