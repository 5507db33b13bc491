#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/error_number.hpp"
#include "lifecycle/byte_source.hpp"
#include "lifecycle/module_format.hpp"

namespace tokos {

// The name of the next program's file: its first 255 characters, and ".CHN" unless a full stop
// stands among its last four characters before any backslash.
std::string CompleteFileName(std::string_view name);

// What the running program offers a module: the checks of its header and the memory it holds.
struct ModuleLimits {
  std::uint16_t revision = module::kServicesRevision;
  std::uint16_t stamp = 0;
  bool coprocessor = true;
  std::uint64_t memory_held = 0;
  // Of which writable memory (the data limit).
  std::uint64_t writable_held = UINT64_MAX;
};

// Where a module's header stands in its file, and what it says.
struct ModuleLocation {
  std::uint64_t base = 0;
  module::Header header;
};

// What a module's code needs once it runs, or the number of why it cannot.
struct CodeNeed {
  ErrorNumber error = kNoError;
  std::uint64_t memory = 0;
  std::uint64_t writable = 0;
};

// The one check that differs between platforms: the code, as what this platform can start (an
// ELF program or a #! script on Linux, a web image in the page), checked and taken.
class CodeCheck {
 public:
  virtual ~CodeCheck() = default;
  // The number of a read of the file that failed with this errno.
  virtual ErrorNumber ReadError(int error) const = 0;
  // The module's code, which lies within the file: checked, taken, and what it needs.
  virtual CodeNeed TakeCode(const ByteSource& file, const ModuleLocation& location) = 0;
  // Told, once the header is checked, that the rest of the checks copy or read much of the file
  // (a plain module's code, large sections) and take a while: what the screen owes can go first.
  virtual void BeforeSlowWork() {}
};

// A part of a source, as a source of its own.
class ByteWindow final : public ByteSource {
 public:
  ByteWindow(const ByteSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), size_(size) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override;

 private:
  const ByteSource& source_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

struct CheckedModule {
  module::Header header;
  std::string data;  // relocated
  std::vector<std::string> texts;
};

// The fixed texts go into the text space: a list longer than it can hold is refused unread.
std::uint64_t MaxTextsSize();

// The checks of a module's header that need nothing but the header and the limits, in their
// order: the format (206), the revision (205), the coprocessor (204), the stamp (203), the
// memory its code, data and stack need (258).
ErrorNumber CheckHeader(const module::Header& header, const ModuleLimits& limits);

// How far into a module's file the checks read, known from its first bytes and, where it is
// known, its size: to the end of every part the header declares, each part only while its size
// passes its limit and the file holds it, and no further than the header once a check of the
// header fails. None when the file begins with no header, whose module the checks then look for
// by the trailer at the file's end.
std::optional<std::uint64_t> ModuleExtent(std::span<const std::uint8_t> first,
                                          std::optional<std::uint64_t> size,
                                          const ModuleLimits& limits);

// Of a file whose module stands behind its code (the standalone form): the most the checks read
// of its end when every part of the module is within its limit, and the largest such a file can
// be whose code fits the memory held.
std::uint64_t StandaloneTail();
std::uint64_t MostStandaloneFile(const ModuleLimits& limits);

// Every check of the hand-over before the next program starts, in its order, the same on every
// platform: the header (206, 205, 204, 203), the memory (258, 7), the code and data (5, then the
// code check's own numbers, then the memory the code needs: 258), the texts (14, 206), the
// relocations (206, 7). Every size is held against its limit before memory is taken for it or
// bytes are read. `size` is the file's, or -errno.
ErrorNumber CheckModule(const ByteSource& file, long long size, const ModuleLimits& limits,
                        CodeCheck& code, CheckedModule& module);

}  // namespace tokos
