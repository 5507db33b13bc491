#include "platform/linux/code_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/linux/memory_file.hpp"
#include "platform/linux/read_at.hpp"
#include "platform/linux/signals.hpp"
#include "platform/linux/write_all.hpp"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // Linux 6.3: executable even where memory files are not by default
#endif

namespace tokos {

namespace {

// Where the no-exec policy forbids executable memory files (EACCES), a memory file is still
// made: the copy stays sealed, and the exec of it falls back to a temporary file.
int MemoryFile(const char* name) {
  constexpr unsigned kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  int fd = ::memfd_create(name, kFlags | MFD_EXEC);
  if (fd < 0 && (errno == EINVAL || errno == EACCES)) fd = ::memfd_create(name, kFlags);
  return fd;
}

std::optional<CodeImage> Failed(int fd) {
  CloseKeepingErrno(fd);
  return std::nullopt;
}

}  // namespace

CodeImage::CodeImage(CodeImage&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      form_(std::exchange(other.form_, Form::kMemory)) {}

CodeImage& CodeImage::operator=(CodeImage&& other) noexcept {
  CodeImage taken(std::move(other));
  std::swap(bytes_, taken.bytes_);
  std::swap(size_, taken.size_);
  std::swap(fd_, taken.fd_);
  std::swap(form_, taken.form_);
  return *this;
}

CodeImage::~CodeImage() { Close(); }

void CodeImage::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  bytes_.clear();
  form_ = Form::kMemory;
}

CodeImage CodeImage::InMemory(std::string bytes) {
  CodeImage image;
  image.size_ = bytes.size();
  image.bytes_ = std::move(bytes);
  return image;
}

CodeImage CodeImage::InModuleFile(int fd, std::uint64_t size) {
  CodeImage image;
  image.fd_ = fd;
  image.size_ = size;
  image.form_ = Form::kModuleFile;
  return image;
}

std::optional<CodeImage> CodeImage::SealedCopy(const char* name, int from, std::uint64_t offset,
                                               std::uint64_t size) {
  const int fd = MemoryFile(name);
  if (fd < 0) return std::nullopt;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EOVERFLOW;
    return Failed(fd);
  }
  auto at = static_cast<off_t>(offset);
  // In pieces of a few milliseconds each, with a look at the signals between them: an ending
  // does not wait for the copy of a large module.
  constexpr std::uint64_t kPiece = 8 << 20;
  for (std::uint64_t left = size; left > 0; ActOnEndings()) {
    const ssize_t sent =
        ::sendfile(fd, from, &at, static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      if (sent == 0) errno = ENODATA;  // the file ended early: the caller knows it by the size
      return Failed(fd);
    }
    left -= static_cast<std::uint64_t>(sent);
  }
  if (!SealAgainstEveryChange(fd)) return Failed(fd);
  CodeImage image;
  image.fd_ = fd;
  image.size_ = size;
  image.form_ = Form::kSealedCopy;
  return image;
}

std::optional<CodeImage> CodeImage::SealedCopy(const char* name, const CodeImage& from) {
  if (from.fd_ >= 0) return SealedCopy(name, from.fd_, 0, from.size_);
  const int fd = MemoryFile(name);
  if (fd < 0) return std::nullopt;
  if (!WriteAll(fd, from.bytes_) || !SealAgainstEveryChange(fd)) return Failed(fd);
  CodeImage image;
  image.fd_ = fd;
  image.size_ = from.size_;
  image.form_ = Form::kSealedCopy;
  return image;
}

long CodeImage::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  if (offset >= size_) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  if (fd_ < 0) {
    std::copy_n(bytes_.data() + offset, count, reinterpret_cast<char*>(into));
    return static_cast<long>(count);
  }
  return ReadFileAt(fd_, offset, into, count);
}

std::string CodeImage::Bytes() const {
  std::string bytes(static_cast<std::size_t>(size_), '\0');
  if (ReadFully(CodeImageBytes(*this), 0, reinterpret_cast<std::uint8_t*>(bytes.data()),
                bytes.size()) != 0)
    bytes.clear();
  return bytes;
}

}  // namespace tokos
