#pragma once

#include <string_view>

namespace tokos {

// Where the renderer's frames go: the terminal, or a buffer in tests and benchmarks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Delivers all of `bytes`, in one write where the device allows it; false when the device
  // has gone (a terminal hung up) and will take nothing more.
  virtual bool Write(std::string_view bytes) = 0;
  // After each write: the bytes that take the cursor from where it left the screen to column 1
  // of a row of its own, kept for an end that comes without a last frame (a signal, a fault).
  virtual void NoteEndRow(std::string_view bytes) { static_cast<void>(bytes); }
};

}  // namespace tokos
