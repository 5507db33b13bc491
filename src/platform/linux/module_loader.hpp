#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/error_number.hpp"
#include "lifecycle/byte_source.hpp"
#include "lifecycle/module_checks.hpp"
#include "lifecycle/module_format.hpp"
#include "platform/linux/code_image.hpp"
#include "platform/linux/executable_image.hpp"

namespace tokos {

// What the running program offers a module, and how its code is made ready for the exec.
struct LoaderLimits : ModuleLimits {
  // The name of the memory file a module's code is copied into, ready for the exec; none: plain
  // memory (the fuzz target).
  const char* image_name = nullptr;
  // Where the interpreters an image names are found; none: this machine's files.
  InterpreterFiles* interpreters = nullptr;
  // Called before a load that takes a while (CodeCheck::BeforeSlowWork); none: nothing to do.
  std::function<void()> before_slow_work;
};

// The memory the program holds: its address-space limit, or the machine's memory without one;
// and of the memory held the writable memory, its data limit.
std::uint64_t MemoryHeld();
std::uint64_t WritableMemoryHeld(std::uint64_t memory_held);
// The limits of this program, as the hand-over and a standalone program check a module.
LoaderLimits RunningLimits(const char* image_name);

// A module file to read from: the opened file, or bytes in memory for the fuzz target.
class ModuleSource : public ByteSource {
 public:
  // The size of the file, or -errno.
  virtual long long Size() const = 0;
  // The first `size` bytes as the code to execute: the file itself, which it then no longer
  // owns; for memory, a copy.
  virtual CodeImage CodeInPlace(std::uint64_t size) = 0;
  // `size` bytes from `offset` copied into a sealed memory file named `name`; none, with
  // errno, when that cannot be done.
  virtual std::optional<CodeImage> SealedCopy(const char* name, std::uint64_t offset,
                                              std::uint64_t size) = 0;
};

struct LoadedModule {
  module::Header header;
  CodeImage code;
  ImageFacts facts;
  std::string data;  // relocated
  std::vector<std::string> texts;
};

struct LoadResult {
  ErrorNumber error = kNoError;
  LoadedModule module;
};

// Every check of the hand-over before the exec (CheckModule), the code checked as an ELF program
// or a #! script: 206, a file number, 258.
LoadResult LoadModule(ModuleSource& source, const LoaderLimits& limits);

// Opens the file (relative to the current directory, never along a search path), loads it and
// closes it again, unless the module's code is the file itself (a standalone program), which
// then stays open to be executed; the number is that of the first failure.
LoadResult LoadModuleFile(const std::string& file_name, const LoaderLimits& limits);
// The same with the limits of this running program (RunningLimits), read once the file is open,
// and `before_slow_work` called before a load that takes a while.
LoadResult LoadModuleFile(const std::string& file_name, const char* image_name,
                          const std::function<void()>& before_slow_work = {});

}  // namespace tokos
