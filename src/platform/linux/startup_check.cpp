#include "platform/linux/startup_check.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "console/text_space.hpp"
#include "platform/linux/signals.hpp"

// The linker's own marks of where the program image begins and ends.
extern "C" const char
    __executable_start[];  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char _end[];

namespace tokos {

bool StackIsShort() {
  rlimit stack{};
  return ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
         stack.rlim_cur < kStackBudget;
}

bool MemoryIsShort() {
  if (StackIsShort()) return true;
  // Without a limit on the address space or on the data the probe below asks the kernel for
  // nothing it could refuse this program alone (it reserves addresses, not memory): its mapping
  // and unmapping, the dearest calls of the check, are left out.
  rlimit space{};
  rlimit data{};
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur == RLIM_INFINITY &&
      ::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur == RLIM_INFINITY) {
    return false;
  }
  // The two marks belong to no one object: their distance is taken as addresses.
  const std::size_t image =
      reinterpret_cast<std::uintptr_t>(_end) - reinterpret_cast<std::uintptr_t>(__executable_start);
  const std::size_t need = image + kStackBudget + TextSpace::kCapacity;
  void* probe = ::mmap(nullptr, need, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return true;
  ::munmap(probe, need);
  return false;
}

void RefuseToStart() {
  constexpr std::string_view kRefusal = "Program too big to fit in memory";
  [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, kRefusal.data(), kRefusal.size());
  EndWithStatus(0);
}

}  // namespace tokos
