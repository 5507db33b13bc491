#pragma once

#include <string_view>

namespace tokos {

// Where the renderer's frames go: the terminal, or a buffer in tests and benchmarks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Delivers all of `bytes`, in one write where the device allows it.
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace tokos
