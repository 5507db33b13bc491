#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "console/error_number.hpp"

namespace tokos {

// Bytes read at an offset: a file, a memory file, or memory in the fuzz targets.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `count` bytes from `offset`: how many, 0 at the end, or -errno.
  virtual long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const = 0;
};

// Exactly `count` bytes from `offset`, across short reads and interruptions: 0 when they are
// all there, 1 when the source ends first, or -errno.
inline int ReadFully(const ByteSource& source, std::uint64_t offset, std::uint8_t* into,
                     std::size_t count) {
  std::size_t have = 0;
  while (have < count) {
    const long got = source.ReadAt(offset + have, into + have, count - have);
    if (got == -EINTR) continue;
    if (got < 0) return static_cast<int>(got);
    if (got == 0) return 1;
    have += static_cast<std::size_t>(got);
  }
  return 0;
}

// The number of what ReadFully said: none for 0, `at_end` for a source that ended first, and
// for a failure what `numbered` makes of its errno.
template <typename Numbered>
ErrorNumber ReadOutcomeNumber(int outcome, ErrorNumber at_end, const Numbered& numbered) {
  if (outcome == 0) return kNoError;
  return outcome > 0 ? at_end : numbered(-outcome);
}

}  // namespace tokos
