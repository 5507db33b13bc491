#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/error_number.hpp"
#include "lifecycle/code_image.hpp"
#include "lifecycle/module_format.hpp"

namespace tokos {

inline constexpr ErrorNumber kBadModule = 206;
inline constexpr ErrorNumber kOtherRevision = 205;
inline constexpr ErrorNumber kNoCoprocessor = 204;
inline constexpr ErrorNumber kOtherStamp = 203;
inline constexpr ErrorNumber kTooBigForMemory = 258;
inline constexpr ErrorNumber kNoRoom = 7;
inline constexpr ErrorNumber kEndsInsideCode = 5;

// The name of the next program's file: its first 255 characters, and ".CHN" unless a full stop
// stands among its last four characters before any backslash.
std::string CompleteFileName(std::string_view name);

// What the running program offers a module: the checks of its header and the memory it holds.
struct LoaderLimits {
  std::uint16_t revision = module::kServicesRevision;
  std::uint16_t stamp = 0;
  bool coprocessor = true;
  std::uint64_t memory_held = 0;
  // The name of the memory file the code is read into, ready for the exec; none: plain memory.
  const char* image_name = nullptr;
};

// The memory the program holds: its address-space limit, or the machine's memory without one.
std::uint64_t MemoryHeld();

// A module file to read from: the opened file, or bytes in memory for the fuzz target.
class ModuleSource {
 public:
  virtual ~ModuleSource() = default;
  // Up to `count` bytes from `offset`: how many, 0 at the end, or -errno.
  virtual long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) = 0;
  // The size of the file, or -errno.
  virtual long long Size() = 0;
  // Copies up to `count` bytes from `offset` to the end of the file `to`, as ReadAt counts.
  virtual long CopyTo(int to, std::uint64_t offset, std::size_t count);
};

struct LoadedModule {
  module::Header header;
  CodeImage code;
  std::string data;  // relocated
  std::vector<std::string> texts;
};

struct LoadResult {
  ErrorNumber error = kNoError;
  LoadedModule module;
};

// Every check of the hand-over before the exec, in its order: the header (206, 205, 204, 203),
// the memory (258, 7), the code and data (5), the texts (206, 14), the relocations (7).
LoadResult LoadModule(ModuleSource& source, const LoaderLimits& limits);

// Opens the file (relative to the current directory, never along a search path), loads it and
// closes it again; the number is that of the first failure.
LoadResult LoadModuleFile(const std::string& file_name, const LoaderLimits& limits);

}  // namespace tokos
