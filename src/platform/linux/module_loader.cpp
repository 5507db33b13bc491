#include "platform/linux/module_loader.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "console/text_space.hpp"
#include "lifecycle/bytes.hpp"
#include "platform/linux/coprocessor.hpp"
#include "platform/linux/file_errors.hpp"
#include "platform/linux/handoff.hpp"

namespace tokos {

std::string CompleteFileName(std::string_view name) {
  std::string used(name.substr(0, 255));
  const std::size_t examined = std::min<std::size_t>(used.size(), 4);
  for (std::size_t i = 1; i <= examined; ++i) {
    const char c = used[used.size() - i];
    if (c == '.') return used;
    if (c == '\\') break;
  }
  return used + ".CHN";
}

namespace {

std::uint64_t SoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return limit.rlim_cur;
  return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

std::uint64_t MemoryHeld() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t machine =
      pages > 0 && page_size > 0
          ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
          : std::numeric_limits<std::uint64_t>::max();
  return std::min(machine, SoftLimit(RLIMIT_AS));
}

std::uint64_t WritableMemoryHeld(std::uint64_t memory_held) {
  return std::min(memory_held, SoftLimit(RLIMIT_DATA));
}

LoaderLimits RunningLimits(const char* image_name) {
  LoaderLimits limits;
  limits.stamp = RunningStamp();
  limits.coprocessor = CoprocessorPresent();
  limits.memory_held = MemoryHeld();
  limits.writable_held = WritableMemoryHeld(limits.memory_held);
  limits.image_name = image_name;
  return limits;
}

namespace {

// A part of a source, as an image of its own.
class Window final : public ByteSource {
 public:
  Window(const ByteSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), size_(size) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (offset >= size_) return 0;
    return source_.ReadAt(offset_ + offset, into,
                          static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
  }

 private:
  const ByteSource& source_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

// a + b + c, or none when it overflows.
std::optional<std::uint64_t> Sum(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t total = 0;
  for (const std::uint64_t part : parts) {
    if (part > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
    total += part;
  }
  return total;
}

// Bytes of a section whose size has been checked against its limit and against the file.
struct Section {
  std::string bytes;
  ErrorNumber error = kNoError;
};

Section ReadSection(const ByteSource& source, std::uint64_t offset, std::uint64_t size,
                    ErrorNumber at_end) {
  Section section;
  section.bytes.resize(static_cast<std::size_t>(size));
  const int outcome = ReadFully(
      source, offset, reinterpret_cast<std::uint8_t*>(section.bytes.data()), section.bytes.size());
  if (outcome != 0) section.error = outcome > 0 ? at_end : FileErrorNumber(-outcome);
  return section;
}

struct Located {
  ErrorNumber error = kNoError;
  std::uint64_t base = 0;  // where the header begins
  module::Header header;
};

// The header: at the start of a module, or where a standalone program's trailer says.
Located LocateHeader(const ModuleSource& source, std::uint64_t file_size) {
  Located located;
  std::array<std::uint8_t, module::kHeaderSize> header{};
  const auto read = [&](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > file_size || count > file_size - offset) return kBadModule;
    const int outcome = ReadFully(source, offset, into, count);
    return outcome == 0 ? kNoError : outcome > 0 ? kBadModule : FileErrorNumber(-outcome);
  };
  located.error = read(0, header.data(), header.size());
  if (located.error != kNoError) return located;
  if (!module::HasSignature(header)) {
    std::array<std::uint8_t, module::kTrailerSize> trailer{};
    if (file_size < module::kHeaderSize + module::kTrailerSize) {
      located.error = kBadModule;
      return located;
    }
    located.error = read(file_size - trailer.size(), trailer.data(), trailer.size());
    if (located.error != kNoError) return located;
    const auto begins = module::DecodeTrailer(trailer);
    if (!begins || *begins == 0 ||
        *begins > file_size - module::kTrailerSize - module::kHeaderSize) {
      located.error = kBadModule;
      return located;
    }
    located.base = *begins;
    located.error = read(located.base, header.data(), header.size());
    if (located.error != kNoError) return located;
    if (!module::HasSignature(header)) {
      located.error = kBadModule;
      return located;
    }
  }
  located.header = module::DecodeHeader(header);
  return located;
}

LoadResult Fail(ErrorNumber error) {
  LoadResult failed;
  failed.error = error;
  return failed;
}

// The code: checked where it stands, then copied into a sealed memory file and checked again
// there, since the copy is what runs; a standalone program's code is its own file and is
// checked once, in the file that is executed.
ErrorNumber TakeCode(ModuleSource& source, const Located& located, const LoaderLimits& limits,
                     InterpreterFiles& interpreters, LoadedModule& module) {
  const module::Header& header = located.header;
  if (header.WebImage()) return kBadModule;  // the page's code: only the page runs it
  if (header.CodeBeforeHeader()) {
    if (header.code_size != located.base) return kBadModule;
    module.code = source.CodeInPlace(header.code_size);
  } else {
    const std::uint64_t at = located.base + module::kHeaderSize;
    const ImageFacts where_it_stands =
        CheckExecutableImage(Window(source, at, header.code_size), header.code_size, interpreters);
    if (where_it_stands.error != kNoError) return where_it_stands.error;
    if (limits.image_name != nullptr) {
      std::optional<CodeImage> copy = source.SealedCopy(limits.image_name, at, header.code_size);
      if (!copy) return errno == ENODATA ? kBadArgument : FileErrorNumber(errno);
      module.code = std::move(*copy);
    } else {
      Section code = ReadSection(source, at, header.code_size, kBadArgument);
      if (code.error != kNoError) return code.error;
      module.code = CodeImage::InMemory(std::move(code.bytes));
    }
  }
  module.facts =
      CheckExecutableImage(CodeImageBytes(module.code), module.code.Size(), interpreters);
  return module.facts.error;
}

LoadResult Load(ModuleSource& source, const LoaderLimits& limits) {
  const long long size = source.Size();
  if (size < 0) return Fail(FileErrorNumber(static_cast<int>(-size)));
  const auto file_size = static_cast<std::uint64_t>(size);
  const Located located = LocateHeader(source, file_size);
  if (located.error != kNoError) return Fail(located.error);
  const module::Header& header = located.header;

  if (header.version != module::kFormatVersion) return Fail(kBadModule);
  if (header.revision != limits.revision) return Fail(kOtherRevision);
  if (header.NeedsCoprocessor() && !limits.coprocessor) return Fail(kNoCoprocessor);
  if (header.stamp != limits.stamp) return Fail(kOtherStamp);

  // From here on nothing of the running program is needed again.
  const auto need = Sum({header.code_size, header.data_size, header.stack_need});
  if (!need || *need > limits.memory_held || header.data_size > module::kMaxDataSize)
    return Fail(kTooBigForMemory);
  // The shared variables with their texts go behind the module's own areas (7). The
  // introduction declares none, so nothing more is checked for them.

  // Where each section stands in the file, which must hold the code and data (5) before any of
  // them is read.
  const std::uint64_t code_at = header.CodeBeforeHeader() ? 0 : located.base + module::kHeaderSize;
  const std::uint64_t data_at =
      located.base + module::kHeaderSize + (header.CodeBeforeHeader() ? 0 : header.code_size);
  const auto data_end = Sum({data_at, header.data_size});
  if (!data_end || *data_end > file_size || code_at > file_size ||
      header.code_size > file_size - code_at) {
    return Fail(kBadArgument);
  }

  LoadResult result;
  LoadedModule& module = result.module;
  module.header = header;
  InterpreterFiles& interpreters =
      limits.interpreters != nullptr ? *limits.interpreters : SystemInterpreters();
  if (const ErrorNumber error = TakeCode(source, located, limits, interpreters, module);
      error != kNoError) {
    return Fail(error);
  }
  const auto image_need = Sum({module.facts.memory_need, header.stack_need, header.data_size});
  if (!image_need || *image_need > limits.memory_held ||
      module.facts.writable_need > limits.writable_held) {
    return Fail(kTooBigForMemory);
  }
  Section data = ReadSection(source, data_at, header.data_size, kBadArgument);
  if (data.error != kNoError) return Fail(data.error);

  // The texts go into the text space: more than it can hold is refused before reading.
  const std::uint64_t texts_at = *data_end;
  constexpr std::uint64_t kMaxTextsSize =
      TextSpace::kCapacity + 2 * static_cast<std::uint64_t>(TextSpace::kSlots);
  if (header.texts_size > kMaxTextsSize) return Fail(kTextSpaceFull);
  if (header.texts_size > file_size - texts_at) return Fail(kBadModule);
  Section texts = ReadSection(source, texts_at, header.texts_size, kBadModule);
  if (texts.error != kNoError) return Fail(texts.error);
  const auto text_bytes = AsBytes(texts.bytes);
  const auto count = module::CountTexts(text_bytes);
  if (!count) return Fail(kBadModule);
  if (*count > static_cast<std::size_t>(TextSpace::kSlots) ||
      text_bytes.size() - 2 * *count > TextSpace::kCapacity) {
    return Fail(kTextSpaceFull);
  }

  const std::uint64_t relocations_at = texts_at + header.texts_size;
  if (header.relocations_size % 4 != 0) return Fail(kBadModule);
  if (header.relocations_size / 4 > module::kMaxRelocations) return Fail(kNoRoom);
  if (header.relocations_size > file_size - relocations_at) return Fail(kBadModule);
  const Section relocations =
      ReadSection(source, relocations_at, header.relocations_size, kBadModule);
  if (relocations.error != kNoError) return Fail(relocations.error);
  const auto base_offset = static_cast<std::uint32_t>(HandOffDataOffset());
  auto* data_bytes = reinterpret_cast<std::uint8_t*>(data.bytes.data());
  for (std::size_t i = 0; i < relocations.bytes.size(); i += 4) {
    const auto field =
        GetLe(reinterpret_cast<const std::uint8_t*>(relocations.bytes.data()) + i, 4);
    if (field > data.bytes.size() || data.bytes.size() - field < 4) return Fail(kBadModule);
    const auto value = static_cast<std::uint32_t>(GetLe(data_bytes + field, 4));
    PutLe(data_bytes + field, static_cast<std::uint32_t>(value + base_offset), 4);
  }

  for (std::size_t i = 0; i < text_bytes.size();) {
    const auto length = static_cast<std::size_t>(GetLe(&text_bytes[i], 2));
    module.texts.emplace_back(texts.bytes.substr(i + 2, length));
    i += 2 + length;
  }
  module.data = std::move(data.bytes);
  return result;
}

class FileSource final : public ModuleSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    const ssize_t got = ::pread(fd_, into, count, static_cast<off_t>(offset));
    return got < 0 ? -errno : got;
  }
  long long Size() const override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -errno;
    return info.st_size;
  }
  CodeImage CodeInPlace(std::uint64_t size) override {
    given_away_ = true;
    return CodeImage::InModuleFile(fd_, size);
  }
  std::optional<CodeImage> SealedCopy(const char* name, std::uint64_t offset,
                                      std::uint64_t size) override {
    return CodeImage::SealedCopy(name, fd_, offset, size);
  }
  bool GivenAway() const { return given_away_; }

 private:
  int fd_;
  bool given_away_ = false;
};

}  // namespace

LoadResult LoadModule(ModuleSource& source, const LoaderLimits& limits) {
  try {
    return Load(source, limits);
  } catch (const std::bad_alloc&) {
    return Fail(kTooBigForMemory);  // the memory this program holds was not enough after all
  }
}

namespace {

// `limits` is asked only once there is a file to load: a missing module costs no more than the
// open that finds it missing.
template <typename Limits>
LoadResult LoadFile(const std::string& file_name, const Limits& limits) {
  if (file_name.find('\0') != std::string::npos) return Fail(kNoSuchFile);  // no file has one
  // Without O_NONBLOCK a FIFO of that name would hang the open until a writer came.
  int fd = -1;
  do {
    fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(OpenErrorNumber(file_name, errno));
  LoadResult result;
  FileSource source(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.error = FileErrorNumber(errno);
  } else if (S_ISDIR(info.st_mode)) {
    result.error = kAccessDenied;
  } else if (!S_ISREG(info.st_mode)) {
    result.error = kDeviceFailure;  // a FIFO, a device, a socket: not a file to load
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result = LoadModule(source, limits());
  }
  // The code is the file itself: the exec closes it, or the image already has, on a failure.
  if (source.GivenAway()) return result;
  // Linux releases the descriptor even when close fails; it is never retried. The first failure
  // is the one reported.
  if (::close(fd) != 0 && result.error == kNoError && errno != EINTR)
    result.error = FileErrorNumber(errno);
  return result;
}

}  // namespace

LoadResult LoadModuleFile(const std::string& file_name, const LoaderLimits& limits) {
  return LoadFile(file_name, [&limits]() -> const LoaderLimits& { return limits; });
}

LoadResult LoadModuleFile(const std::string& file_name, const char* image_name) {
  return LoadFile(file_name, [image_name] { return RunningLimits(image_name); });
}

}  // namespace tokos
