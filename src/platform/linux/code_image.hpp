#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lifecycle/byte_source.hpp"

namespace tokos {

// The code the hand-over executes, where it is checked and from where it runs: the module file
// itself (a standalone program), a memory file sealed against every change (a copy), or plain
// memory (the fuzz targets, which execute nothing).
class CodeImage final {
 public:
  enum class Form { kMemory, kModuleFile, kSealedCopy };

  CodeImage() = default;
  CodeImage(CodeImage&& other) noexcept;
  CodeImage& operator=(CodeImage&& other) noexcept;
  CodeImage(const CodeImage&) = delete;
  CodeImage& operator=(const CodeImage&) = delete;
  ~CodeImage();

  static CodeImage InMemory(std::string bytes);
  // Takes the descriptor of the module file, whose first `size` bytes are the code.
  static CodeImage InModuleFile(int fd, std::uint64_t size);
  // A memory file that may be executed where memory files may be, holding the first `size`
  // bytes of `from` (copied by the kernel when `from` is a descriptor), sealed against write,
  // grow and shrink; none, with errno, when it cannot be made or written.
  static std::optional<CodeImage> SealedCopy(const char* name, int from, std::uint64_t offset,
                                             std::uint64_t size);
  static std::optional<CodeImage> SealedCopy(const char* name, const CodeImage& from);

  Form GetForm() const { return form_; }
  // The descriptor to execute; -1 for plain memory.
  int Descriptor() const { return fd_; }
  std::uint64_t Size() const { return size_; }
  // As ByteSource::ReadAt.
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const;
  // All of it, as bytes.
  std::string Bytes() const;
  // Lets the descriptor go; the image is then empty.
  void Close();

 private:
  std::string bytes_;
  std::uint64_t size_ = 0;
  int fd_ = -1;
  Form form_ = Form::kMemory;
};

// A code image as bytes to check. (The image itself has no virtual functions: it is moved where
// the sanitizers cannot check a dynamic type, with every descriptor taken.)
class CodeImageBytes final : public ByteSource {
 public:
  explicit CodeImageBytes(const CodeImage& image) : image_(image) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    return image_.ReadAt(offset, into, count);
  }

 private:
  const CodeImage& image_;
};

}  // namespace tokos
