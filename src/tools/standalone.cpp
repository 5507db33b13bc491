// tokos-standalone: the start-up part of the older standalone form, for a code that cannot be
// the start-up part itself (a #! script). Its module stands behind it in the same file; it finds
// it by the trailer, checks it as the hand-over does, and starts it.
#include <cstdio>

#include "platform/linux/coprocessor.hpp"
#include "platform/linux/execute.hpp"
#include "platform/linux/module_loader.hpp"

int main(int /*argc*/, char** argv) {
  tokos::SettleCoprocessor();
  tokos::LoadResult loaded = tokos::LoadModuleFile("/proc/self/exe", argv[0]);
  tokos::ErrorNumber error = loaded.error;
  // A code that stands before its module is this start-up part itself: started, it would start
  // itself again, for ever.
  if (error == tokos::kNoError && loaded.module.header.CodeBeforeHeader())
    error = tokos::kBadModule;
  if (error == tokos::kNoError) {
    error = tokos::ExecuteImage(
        loaded.module.code, argv[0], loaded.module.facts.script, [](const tokos::CodeImage& copy) {
          return tokos::CheckExecutableImage(tokos::CodeImageBytes(copy), copy.Size(),
                                             tokos::SystemInterpreters())
              .error;
        });
  }
  std::fprintf(stderr, "%s: cannot start the program it carries: error %d\n", argv[0], error);
  return 1;
}
