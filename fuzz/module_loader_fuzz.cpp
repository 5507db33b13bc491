// Whole module files, plain and standalone: every input ends in a number of the hand-over's
// table or in a module whose parts are consistent; never a crash, a hang or a read out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lifecycle/module_loader.hpp"

namespace {

class MemorySource final : public tokos::ModuleSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override {
    if (offset >= size_) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, size_ - offset);
    std::memcpy(into, data_ + offset, n);
    return static_cast<long>(n);
  }
  long long Size() override { return static_cast<long long>(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(data, size);
  tokos::LoaderLimits limits;
  limits.stamp = tokos::module::RunningStamp();
  limits.memory_held = std::uint64_t{1} << 30;
  limits.coprocessor = size % 2 == 0;
  const tokos::LoadResult result = tokos::LoadModule(source, limits);
  switch (result.error) {
    case tokos::kNoError: {
      const auto& header = result.module.header;
      if (result.module.code.Size() != header.code_size ||
          result.module.data.size() != header.data_size)
        std::abort();
      if (result.module.code.Size() > size) std::abort();
      break;
    }
    case 206:
    case 205:
    case 204:
    case 203:
    case 258:
    case 7:
    case 14:
    case 5:
      break;
    default:
      std::abort();
  }
  return 0;
}
