#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tokos {

// A module's code read into memory: plain memory, or a memory file that the exec starts
// directly, so that the image is copied once, from the module file to where it runs.
class CodeImage {
 public:
  CodeImage() = default;
  CodeImage(CodeImage&& other) noexcept;
  CodeImage& operator=(CodeImage&& other) noexcept;
  CodeImage(const CodeImage&) = delete;
  CodeImage& operator=(const CodeImage&) = delete;
  ~CodeImage();

  // An empty memory file named `name`, for the module file to copy the code into; none when
  // one cannot be made.
  static std::optional<CodeImage> InMemoryFile(const char* name);
  static CodeImage InMemory(std::string bytes);

  // The memory file, -1 for plain memory.
  int Descriptor() const { return fd_; }
  std::uint64_t Size() const { return fd_ >= 0 ? file_size_ : bytes_.size(); }
  void SetFileSize(std::uint64_t size) { file_size_ = size; }
  // The first `count` bytes, whichever form the image has.
  std::string Prefix(std::size_t count) const;
  // All of it, as bytes (read back from the memory file if need be).
  std::string Bytes() const;
  // Hands the memory file to the exec; the image is then empty.
  int TakeDescriptor();

 private:
  std::string bytes_;
  std::uint64_t file_size_ = 0;
  int fd_ = -1;
};

}  // namespace tokos
