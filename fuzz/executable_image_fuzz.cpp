// The checks of an image before the exec, on any bytes: a number of the table or facts that
// hold (a need within the address space), never a crash, a hang or a read out of bounds.
#include <cstdint>
#include <cstdlib>

#include "fake_interpreters.hpp"
#include "platform/linux/executable_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tokos::fuzz::MemoryBytes image(data, size);
  tokos::fuzz::FakeInterpreters interpreters(data, size);
  const tokos::ImageFacts facts = tokos::CheckExecutableImage(image, size, interpreters);
  switch (facts.error) {
    case tokos::kNoError:
      // Two images at most (the program and its interpreter), each below 2^46.
      if (facts.memory_need > (std::uint64_t{1} << 47) ||
          facts.writable_need > (std::uint64_t{1} << 48))
        std::abort();
      if (facts.script && facts.takes_hand_over) std::abort();
      break;
    case tokos::kBadModule:
    case tokos::kNoSuchFile:
      break;
    default:
      std::abort();
  }
  return 0;
}
