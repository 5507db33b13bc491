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
};

}  // namespace tokos
