// The page's checks on any bytes: as a web image, and as a module file held as far as its extent
// says. Every input ends in a number of the hand-over's table or in facts that hold; the checks
// over the part the page holds give what they give over the whole file and read nothing past it;
// never a crash, a hang or a read out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "check_errors.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/module_checks.hpp"
#include "lifecycle/module_format.hpp"
#include "lifecycle/web_image.hpp"

namespace {

using tokos::ErrorNumber;

// Less than the page's 2 GiB, so that a wasm's memory is refused at a size a mutation reaches.
constexpr std::uint64_t kMemoryHeld = std::uint64_t{1} << 24;

// The first `held` bytes of the input; a read past them is noted, and finds nothing.
class HeldBytes final : public tokos::ByteSource {
 public:
  HeldBytes(const std::uint8_t* data, std::size_t size, std::uint64_t held)
      : data_(data), end_(std::min<std::uint64_t>(size, held)), held_(held) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (count > held_ || offset > held_ - count) read_past_ = true;
    if (offset >= end_) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, end_ - offset);
    std::memcpy(into, data_ + offset, n);
    return static_cast<long>(n);
  }
  bool ReadPast() const { return read_past_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t end_;
  std::uint64_t held_;
  mutable bool read_past_ = false;
};

void CheckAsImage(const std::uint8_t* data, std::size_t size) {
  const HeldBytes image(data, size, size);
  const tokos::WebImageFacts facts = tokos::CheckWebImage(image, size, kMemoryHeld);
  if (image.ReadPast()) std::abort();
  switch (facts.error) {
    case tokos::kNoError:
      // Exactly the header, a loader that is there and the wasm, within the memory held.
      if (facts.loader_at != tokos::web_image::kHeaderSize || facts.loader_size == 0 ||
          facts.wasm_at != facts.loader_at + facts.loader_size ||
          facts.wasm_at + facts.wasm_size != size || facts.memory_need > kMemoryHeld)
        std::abort();
      break;
    case tokos::kTooBigForMemory:
      if (facts.memory_need <= kMemoryHeld) std::abort();
      break;
    case tokos::kBadModule:
      break;
    default:
      std::abort();
  }
}

struct Outcome {
  ErrorNumber error;
  tokos::WebImageFacts facts;
  std::size_t data_size;
};

Outcome CheckHeld(const tokos::ByteSource& file, std::uint64_t size,
                  const tokos::ModuleLimits& limits) {
  tokos::WebImageCode code(limits.memory_held);
  tokos::CheckedModule checked;
  const ErrorNumber error =
      tokos::CheckModule(file, static_cast<long long>(size), limits, code, checked);
  return {error, code.Facts(), checked.data.size()};
}

void CheckAsModule(const std::uint8_t* data, std::size_t size) {
  tokos::ModuleLimits limits;
  limits.stamp = tokos::RunningStamp();
  limits.memory_held = kMemoryHeld;
  limits.coprocessor = size % 2 == 0;
  const Outcome whole = CheckHeld(HeldBytes(data, size, size), size, limits);
  switch (whole.error) {
    case tokos::kNoError: {
      const tokos::WebImageFacts& facts = whole.facts;
      if (facts.loader_at + facts.loader_size > size || facts.wasm_at + facts.wasm_size > size)
        std::abort();
      break;
    }
    default:
      if (!tokos::fuzz::IsACheckError(whole.error)) std::abort();
  }
  const std::span<const std::uint8_t> first(data, std::min(size, tokos::module::kHeaderSize));
  for (const bool size_known : {true, false}) {
    const auto extent = tokos::ModuleExtent(
        first, size_known ? std::optional<std::uint64_t>(size) : std::nullopt, limits);
    if (!extent) {
      // Only a file that begins with no header is read to its end.
      if (size >= tokos::module::kHeaderSize && tokos::module::HasSignature(first)) std::abort();
      continue;
    }
    if (*extent > tokos::module::kHeaderSize + kMemoryHeld + tokos::MaxTextsSize() +
                      tokos::module::kMaxRelocations * tokos::module::kRelocationSize)
      std::abort();
    const HeldBytes held(data, size, *extent);
    const std::uint64_t held_size = size_known ? size : std::min<std::uint64_t>(*extent, size);
    if (CheckHeld(held, held_size, limits).error != whole.error || held.ReadPast()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckAsImage(data, size);
  CheckAsModule(data, size);
  return 0;
}
