#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "console/error_number.hpp"

namespace tokos {

// Bytes read at an offset: a file, a memory file, or memory in the fuzz targets.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `count` bytes from `offset`: how many, 0 at the end, or -errno.
  virtual long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const = 0;
};

// A source whose small reads are served from reads of the whole blocks around them: the checks
// read a header, then each table it points to, a few bytes at a time and mostly in the first
// and last blocks of a file, and a read of the file costs far more than a copy. Reads larger than
// a block go straight through.
class ReadAhead final : public ByteSource {
 public:
  explicit ReadAhead(const ByteSource& source) : source_(source) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (count == 0 || count > kBlock) return source_.ReadAt(offset, into, count);
    // Not zeroed first, as make_unique would: a block is only ever looked at as far as read.
    if (!blocks_) blocks_.reset(new Blocks);  // NOLINT(modernize-make-unique)
    const Block* held = Holding(offset);
    if (held == nullptr) {
      Block& block = (*blocks_)[next_];
      next_ = (next_ + 1) % kBlocks;
      block.at = offset / kBlock * kBlock;
      const long got = source_.ReadAt(block.at, block.bytes.data(), kBlock);
      block.held = got > 0 ? static_cast<std::size_t>(got) : 0;
      held = Holding(offset);
      // A failure, or a short read that stopped before `offset`: asked for as it is, so that
      // only what was asked for can fail.
      if (held == nullptr) return source_.ReadAt(offset, into, count);
    }
    const auto from = static_cast<std::size_t>(offset - held->at);
    const std::size_t taken = std::min(count, held->held - from);
    std::memcpy(into, held->bytes.data() + from, taken);
    return static_cast<long>(taken);
  }

 private:
  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kBlocks = 2;  // the first and the last, read in turns
  struct Block {
    std::uint64_t at = 0;
    std::size_t held = 0;  // none yet
    std::array<std::uint8_t, kBlock> bytes;
  };
  using Blocks = std::array<Block, kBlocks>;

 public:
  // What one takes of the heap once it has read.
  static constexpr std::size_t kHeapTaken = sizeof(Blocks);

 private:
  const Block* Holding(std::uint64_t offset) const {
    const auto* const found =
        std::find_if(blocks_->cbegin(), blocks_->cend(), [offset](const Block& block) {
          return offset >= block.at && offset - block.at < block.held;
        });
    return found == blocks_->cend() ? nullptr : found;
  }

  const ByteSource& source_;
  mutable std::unique_ptr<Blocks> blocks_;  // on the heap: the checks nest
  mutable std::size_t next_ = 0;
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
