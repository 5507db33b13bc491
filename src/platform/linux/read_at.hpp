#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "lifecycle/byte_source.hpp"

namespace tokos {

// pread(2) as ByteSource::ReadAt answers: how many bytes, 0 at the end (and beyond any offset
// a file can have), or -errno.
inline long ReadFileAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
  return got < 0 ? -errno : got;
}

// A file's bytes through its descriptor, which stays the caller's.
class FileBytesAt final : public ByteSource {
 public:
  explicit FileBytesAt(int fd) : fd_(fd) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    return ReadFileAt(fd_, offset, into, count);
  }

 private:
  int fd_;
};

}  // namespace tokos
