/*
 * An image is either a string or a memory file, and a descriptor of 0 or more selects the file.
 * One image owns the descriptor and closes it unless TakeDescriptor has given it away.
 */
#include "lifecycle/code_image.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // Linux 6.3: executable even where memory files are not by default
#endif

namespace tokos {

CodeImage::CodeImage(CodeImage&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      file_size_(std::exchange(other.file_size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

CodeImage& CodeImage::operator=(CodeImage&& other) noexcept {
  // The temporary leaves with this image's earlier descriptor and closes it; a self-move gets its
  // own contents back.
  CodeImage taken(std::move(other));
  std::swap(bytes_, taken.bytes_);
  std::swap(file_size_, taken.file_size_);
  std::swap(fd_, taken.fd_);
  return *this;
}

CodeImage::~CodeImage() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<CodeImage> CodeImage::InMemoryFile(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_EXEC);
  // Older kernels reject the unknown flag with EINVAL; other errors are not retried.
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name, MFD_CLOEXEC);  // before Linux 6.3
  if (fd < 0) return std::nullopt;
  CodeImage image;
  image.fd_ = fd;
  return image;
}

CodeImage CodeImage::InMemory(std::string bytes) {
  CodeImage image;
  image.bytes_ = std::move(bytes);
  return image;
}

std::string CodeImage::Prefix(std::size_t count) const {
  if (fd_ < 0) return bytes_.substr(0, count);
  std::string prefix(count, '\0');
  // Reading at offset 0 leaves the file position alone; a failed read gives an empty string.
  const ssize_t got = ::pread(fd_, prefix.data(), count, 0);
  prefix.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return prefix;
}

std::string CodeImage::Bytes() const {
  if (fd_ < 0) return bytes_;
  return Prefix(static_cast<std::size_t>(file_size_));
}

// From here the caller must close the descriptor.
int CodeImage::TakeDescriptor() {
  file_size_ = 0;
  return std::exchange(fd_, -1);
}

}  // namespace tokos
