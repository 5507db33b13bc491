#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/executable_image.hpp"

namespace tokos::fuzz {

class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (offset >= size_) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, size_ - offset);
    std::memcpy(into, data_ + offset, n);
    return static_cast<long>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Interpreters without files: a name of even length is the input itself (so that the checks of
// an interpreter run on fuzzed bytes too), one of odd length is missing.
class FakeInterpreters final : public InterpreterFiles {
 public:
  FakeInterpreters(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  InterpreterFile Open(const std::string& path) override {
    InterpreterFile file;
    if (path.size() % 2 == 1) {
      file.error = kNoSuchFile;
      return file;
    }
    file.bytes = std::make_unique<MemoryBytes>(data_, size_);
    file.size = size_;
    return file;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace tokos::fuzz
