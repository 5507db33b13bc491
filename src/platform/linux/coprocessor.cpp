#include "platform/linux/coprocessor.hpp"

#include <cstdlib>
#include <optional>

#if defined(__i386__)
#include <cpuid.h>
#endif

#include "lifecycle/coprocessor_setting.hpp"

namespace tokos {

namespace {

bool g_present = true;

bool MachineHasCoprocessor() {
#if defined(__x86_64__)
  // Every x86-64 processor has the x87 unit (long double lives in it). Asking cpuid would trap
  // to the hypervisor on a virtual machine, at a cost of microseconds on every start.
  return true;
#elif defined(__i386__)
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (d & 1U) != 0;  // an on-chip x87 unit
#else
  return true;  // hard-float targets have their floating point unit by definition
#endif
}

}  // namespace

void SettleCoprocessor() {
  const std::optional<bool> setting = CoprocessorFromSetting(std::getenv("87"));
  g_present = setting ? *setting : MachineHasCoprocessor();
}

bool CoprocessorPresent() { return g_present; }

}  // namespace tokos
