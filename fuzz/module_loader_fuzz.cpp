// Whole module files, plain and standalone: every input ends in a number of the hand-over's
// table or in a module whose parts are consistent; never a crash, a hang or a read out of bounds.
#include <cstdint>
#include <cstdlib>

#include "check_errors.hpp"
#include "fake_interpreters.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "platform/linux/module_loader.hpp"

namespace {

class MemorySource final : public tokos::ModuleSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : bytes_(data, size), size_(size) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    return bytes_.ReadAt(offset, into, count);
  }
  long long Size() const override { return static_cast<long long>(size_); }
  tokos::CodeImage CodeInPlace(std::uint64_t size) override {
    std::string code(static_cast<std::size_t>(size), '\0');
    bytes_.ReadAt(0, reinterpret_cast<std::uint8_t*>(code.data()), code.size());
    return tokos::CodeImage::InMemory(std::move(code));
  }
  std::optional<tokos::CodeImage> SealedCopy(const char*, std::uint64_t, std::uint64_t) override {
    std::abort();  // no memory file is asked for without an image name
  }

 private:
  tokos::fuzz::MemoryBytes bytes_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(data, size);
  tokos::fuzz::FakeInterpreters interpreters(data, size);
  tokos::LoaderLimits limits;
  limits.stamp = tokos::RunningStamp();
  limits.memory_held = std::uint64_t{1} << 30;
  limits.writable_held = std::uint64_t{1} << 29;
  limits.coprocessor = size % 2 == 0;
  limits.interpreters = &interpreters;
  const tokos::LoadResult result = tokos::LoadModule(source, limits);
  switch (result.error) {
    case tokos::kNoError: {
      const auto& header = result.module.header;
      if (result.module.code.Size() != header.code_size ||
          result.module.data.size() != header.data_size || result.module.code.Size() > size)
        std::abort();
      break;
    }
    case 53:  // a script whose interpreter the fake set lacks
      break;
    default:
      if (!tokos::fuzz::IsACheckError(result.error)) std::abort();
  }
  return 0;
}
