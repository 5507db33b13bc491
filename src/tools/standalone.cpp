// tokos-standalone: the start-up part of a standalone program. Its module stands behind it in
// the same file; it finds it by the trailer, checks it as the hand-over does, and starts it.
#include <cstdio>
#include <string>

#include "lifecycle/coprocessor.hpp"
#include "lifecycle/module_loader.hpp"
#include "lifecycle/program_chain.hpp"

int main(int /*argc*/, char** argv) {
  tokos::SettleCoprocessor();
  tokos::LoaderLimits limits;
  limits.stamp = tokos::module::RunningStamp();
  limits.coprocessor = tokos::CoprocessorPresent();
  limits.memory_held = tokos::MemoryHeld();
  limits.image_name = argv[0];
  tokos::LoadResult loaded = tokos::LoadModuleFile("/proc/self/exe", limits);
  int error = loaded.error;
  if (error == tokos::kNoError)
    error = tokos::ExecErrorNumber(tokos::ExecuteImage(loaded.module.code, argv[0]));
  std::fprintf(stderr, "%s: cannot start the program it carries: error %d\n", argv[0], error);
  return 1;
}
