/*
 * Finds the module in a program file, checks it and reads it into memory, giving either the loaded
 * module or one error number. LoadModuleFile opens the file, turns away what is not a regular file
 * and lends the descriptor to a FileSource; LoadModule does the rest through the ModuleSource
 * interface alone. The sections are read one behind the other (code, data, texts, relocations),
 * and the order of the checks decides which number a module with several faults gets. Data and
 * texts enter the result only when every check has passed.
 */
#include "lifecycle/module_loader.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "console/terminal.hpp"
#include "console/text_space.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/file_errors.hpp"
#include "lifecycle/handoff.hpp"

namespace tokos {

std::string CompleteFileName(std::string_view name) {
  std::string used(name.substr(0, 255));
  // Keeps the index below inside short names; an empty name skips the loop and becomes ".CHN".
  const std::size_t examined = std::min<std::size_t>(used.size(), 4);
  for (std::size_t i = 1; i <= examined; ++i) {
    // Looks from the end backwards: "A.B" is kept, "PROG.DATA" gets ".CHN" as its full stop is
    // fifth from the end, and "A.B\C" gets it because the backslash is met first.
    const char c = used[used.size() - i];
    if (c == '.') return used;
    if (c == '\\') break;
  }
  return used + ".CHN";
}

std::uint64_t MemoryHeld() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell; the machine's memory then sets no bound, and only
  // the address-space limit counts.
  std::uint64_t held = pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) *
                                                        static_cast<std::uint64_t>(page_size)
                                                  : std::numeric_limits<std::uint64_t>::max();
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    held = std::min<std::uint64_t>(held, limit.rlim_cur);
  }
  return held;
}

namespace {

// Reads exactly `count` bytes from `offset`, in steps, so that a size claimed by a header is
// never allocated before the file shows it has the bytes.
struct Read {
  // What arrived before an error or the end stays here, so error and ended are to be looked at
  // first.
  std::string bytes;
  int error = 0;       // errno of a failed read
  bool ended = false;  // the file ended first
};

Read ReadExactly(ModuleSource& source, std::uint64_t offset, std::uint64_t count) {
  Read read;
  constexpr std::size_t kStep = 1 << 20;
  while (read.bytes.size() < count) {
    // At most 1 MiB a step: 2.5 MiB are asked for as 1, 1 and 0.5. A count of zero reads nothing
    // and succeeds.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kStep, count - read.bytes.size()));
    const std::size_t at = read.bytes.size();
    read.bytes.resize(at + want);
    long got = 0;
    do {
      got =
          source.ReadAt(offset + at, reinterpret_cast<std::uint8_t*>(read.bytes.data()) + at, want);
    } while (got == -EINTR);
    // Must come before the resize below, where a negative number would turn into a huge size.
    if (got < 0) {
      read.error = static_cast<int>(-got);
      return read;
    }
    // Cuts off the part of the step that was not filled; after a short read the loop asks for the
    // remainder.
    read.bytes.resize(at + static_cast<std::size_t>(got));
    if (got == 0) {
      read.ended = true;
      return read;
    }
  }
  return read;
}

// The code, straight into the memory file it will run from when there is one.
Read ReadCode(ModuleSource& source, std::uint64_t offset, std::uint64_t size,
              const char* image_name, CodeImage& image) {
  std::optional<CodeImage> in_file;
  if (image_name != nullptr) in_file = CodeImage::InMemoryFile(image_name);
  if (!in_file) {
    // The bytes move into the image even when the read failed, so the caller learns only error and
    // ended from what is returned.
    Read read = ReadExactly(source, offset, size);
    image = CodeImage::InMemory(std::move(read.bytes));
    return read;
  }
  Read read;
  std::uint64_t have = 0;
  while (have < size) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - have, 1 << 30));
    // A copy may be shorter than the step; the next one goes on from the bytes already copied.
    const long got = source.CopyTo(in_file->Descriptor(), offset + have, step);
    if (got == -EINTR) continue;
    if (got < 0) {
      read.error = static_cast<int>(-got);
      break;
    }
    if (got == 0) {
      read.ended = true;
      break;
    }
    have += static_cast<std::uint64_t>(got);
  }
  // The size is what was really copied, not what the header claimed, also after a failure.
  in_file->SetFileSize(have);
  image = std::move(*in_file);
  return read;
}

bool IsExecutableImage(std::string_view code) {
  // The literal is split because a hex escape takes every hex digit after it, and the E of ELF is
  // one.
  return code.starts_with(
             "\x7f"
             "ELF") ||
         code.starts_with("#!");
}

// a + b + c, or none when it overflows.
std::optional<std::uint64_t> Sum(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t total = 0;
  for (const std::uint64_t part : parts) {
    // Tested before adding: sizes of 2^64 - 1 and 2 would otherwise wrap to 1 and pass for a small
    // module.
    if (part > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
    total += part;
  }
  return total;
}

}  // namespace

LoadResult LoadModule(ModuleSource& source, const LoaderLimits& limits) {
  LoadResult result;
  // A failure gives only its number: nothing of the module is kept.
  const auto fail = [](ErrorNumber error) {
    LoadResult failed;
    failed.error = error;
    return failed;
  };
  // An errno goes before the plain end of the file, whose number depends on the section: 5 in code
  // or data, 206 elsewhere.
  const auto failed_read = [&](const Read& read, ErrorNumber at_end) {
    return fail(read.error != 0 ? FileErrorNumber(read.error) : at_end);
  };

  // The header: at the start of a module, or where a standalone program's trailer says.
  std::uint64_t base = 0;
  Read header_bytes = ReadExactly(source, 0, module::kHeaderSize);
  if (header_bytes.error != 0 || header_bytes.ended) return failed_read(header_bytes, kBadModule);
  if (!module::HasSignature(AsBytes(header_bytes.bytes))) {
    const long long size = source.Size();
    if (size < 0) return fail(FileErrorNumber(static_cast<int>(-size)));
    const auto file_size = static_cast<std::uint64_t>(size);
    // With at least 144 bytes, the subtractions below cannot wrap.
    if (file_size < module::kHeaderSize + module::kTrailerSize) return fail(kBadModule);
    const Read trailer =
        ReadExactly(source, file_size - module::kTrailerSize, module::kTrailerSize);
    if (trailer.error != 0 || trailer.ended) return failed_read(trailer, kBadModule);
    const auto begins = module::DecodeTrailer(std::span<const std::uint8_t, module::kTrailerSize>(
        AsBytes(trailer.bytes).first<module::kTrailerSize>()));
    // The header must fit before the trailer: in a file of 1000 bytes the module may begin at 856
    // at the latest.
    if (!begins || *begins > file_size - module::kTrailerSize - module::kHeaderSize)
      return fail(kBadModule);
    base = *begins;
    header_bytes = ReadExactly(source, base, module::kHeaderSize);
    if (header_bytes.error != 0 || header_bytes.ended) return failed_read(header_bytes, kBadModule);
    if (!module::HasSignature(AsBytes(header_bytes.bytes))) return fail(kBadModule);
  }
  const module::Header header =
      module::DecodeHeader(std::span<const std::uint8_t, module::kHeaderSize>(
          AsBytes(header_bytes.bytes).first<module::kHeaderSize>()));
  result.module.header = header;

  // The first mismatch decides: a module with both another revision and another stamp gives 205.
  if (header.version != module::kFormatVersion) return fail(kBadModule);
  if (header.revision != limits.revision) return fail(kOtherRevision);
  if (header.NeedsCoprocessor() && !limits.coprocessor) return fail(kNoCoprocessor);
  if (header.stamp != limits.stamp) return fail(kOtherStamp);

  // From here on nothing of the running program is needed again.
  const auto need = Sum({header.code_size, header.data_size, header.stack_need});
  // Bounds code and data before either is read; the sizes of texts and relocations are not part of
  // this sum.
  if (!need || *need > limits.memory_held) return fail(kTooBigForMemory);
  // The shared variables with their texts go behind the module's own areas. The introduction
  // declares none, so this holds whenever the check above does; it stays for programs that do.
  constexpr std::uint64_t kSharedVariables = 0;
  // cppcheck-suppress knownConditionTrueFalse
  if (*need + kSharedVariables > limits.memory_held) return fail(kNoRoom);

  std::uint64_t at = base + module::kHeaderSize;
  // Moves on by the declared size even after a short read, so the caller must return on a failure,
  // and the calls must follow the order of the file.
  const auto section = [&](std::uint64_t size) {
    Read read = ReadExactly(source, at, size);
    at += size;
    return read;
  };
  // Goes round the section helper, as the code lands in the image; the next line moves the
  // position by hand.
  const Read code = ReadCode(source, at, header.code_size, limits.image_name, result.module.code);
  at += header.code_size;
  if (code.error != 0 || code.ended) return failed_read(code, kEndsInsideCode);
  Read data = section(header.data_size);
  if (data.error != 0 || data.ended) return failed_read(data, kEndsInsideCode);
  // Looked at only after the data is read, so a file cut short there gives 5 and not 206.
  if (!IsExecutableImage(result.module.code.Prefix(4))) return fail(kBadModule);

  Read texts = section(header.texts_size);
  if (texts.error != 0 || texts.ended) return failed_read(texts, kBadModule);
  // A view into texts.bytes, which must stay unchanged until the texts are copied out at the end.
  const auto text_bytes = AsBytes(texts.bytes);
  const auto count = module::CountTexts(text_bytes);
  if (!count) return fail(kBadModule);
  // Two length bytes a text do not count: a list of 30 bytes with 3 texts takes 24. CountTexts has
  // seen those bytes, so the subtraction cannot wrap.
  if (*count > static_cast<std::size_t>(TextSpace::kSlots) ||
      text_bytes.size() - 2 * *count > TextSpace::kCapacity) {
    return fail(kTextSpaceFull);
  }

  if (header.relocations_size % 4 != 0) return fail(kBadModule);
  // Refused before reading, so at most 65536 bytes of relocations are taken in.
  if (header.relocations_size / 4 > module::kMaxRelocations) return fail(kNoRoom);
  Read relocations = section(header.relocations_size);
  if (relocations.error != 0 || relocations.ended) return failed_read(relocations, kBadModule);
  const auto base_offset = static_cast<std::uint32_t>(HandOffDataOffset());
  auto* data_bytes = reinterpret_cast<std::uint8_t*>(data.bytes.data());
  for (std::size_t i = 0; i < relocations.bytes.size(); i += 4) {
    const auto field =
        GetLe(reinterpret_cast<const std::uint8_t*>(relocations.bytes.data()) + i, 4);
    // May fail with some fields already changed; that data is dropped, since fail returns a fresh
    // result.
    if (field > data.bytes.size() || data.bytes.size() - field < 4) return fail(kBadModule);
    const auto value = static_cast<std::uint32_t>(GetLe(data_bytes + field, 4));
    PutLe(data_bytes + field, static_cast<std::uint32_t>(value + base_offset), 4);
  }

  // Needs no checks: CountTexts has walked the same bytes.
  for (std::size_t i = 0; i < text_bytes.size();) {
    const auto length = static_cast<std::size_t>(GetLe(&text_bytes[i], 2));
    result.module.texts.emplace_back(texts.bytes.substr(i + 2, length));
    i += 2 + length;
  }
  result.module.data = std::move(data.bytes);
  return result;
}

long ModuleSource::CopyTo(int to, std::uint64_t offset, std::size_t count) {
  // One call moves at most 1 MiB, so the caller has to repeat it until it has everything.
  std::string buffer(std::min<std::size_t>(count, 1 << 20), '\0');
  const long got = ReadAt(offset, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
  if (got <= 0) return got;
  if (!WriteAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return -errno;
  return got;
}

namespace {

// Reads from a descriptor it does not own: whoever opened it closes it, after the last read. Reads
// name their offset and leave the descriptor's own position alone.
class FileSource final : public ModuleSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override {
    // Such an offset would turn negative as an off_t; it counts as past the end.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    const ssize_t got = ::pread(fd_, into, count, static_cast<off_t>(offset));
    return got < 0 ? -errno : got;
  }
  long long Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -errno;
    return info.st_size;
  }
  // The kernel copies from file to file: no buffer, no second copy.
  long CopyTo(int to, std::uint64_t offset, std::size_t count) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    auto from = static_cast<off_t>(offset);
    // Reads from the offset in `from` and writes at the current position of `to`.
    const ssize_t got = ::sendfile(to, fd_, &from, count);
    return got < 0 ? -errno : got;
  }

 private:
  int fd_;
};

}  // namespace

LoadResult LoadModuleFile(const std::string& file_name, const LoaderLimits& limits) {
  LoadResult result;
  // open would stop at the zero byte and take the shorter name before it.
  if (file_name.find('\0') != std::string::npos) {  // no file has such a name
    result.error = kNoSuchFile;
    return result;
  }
  // Without O_NONBLOCK a FIFO of that name would hang the open until a writer came.
  int fd = -1;
  do {
    fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = OpenErrorNumber(file_name, errno);
    return result;
  }
  struct stat info {};
  // Asks about the opened descriptor, not the name, so the answer holds for the very file that is
  // read.
  if (::fstat(fd, &info) != 0) {
    result.error = FileErrorNumber(errno);
  } else if (S_ISDIR(info.st_mode)) {
    result.error = kAccessDenied;
  } else if (!S_ISREG(info.st_mode)) {
    result.error = kDeviceFailure;  // a FIFO, a device, a socket: not a file to load
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FileSource source(fd);
    result = LoadModule(source, limits);
  }
  // Linux releases the descriptor even when close fails; it is never retried. The first failure
  // is the one reported.
  if (::close(fd) != 0 && result.error == kNoError && errno != EINTR)
    result.error = FileErrorNumber(errno);
  return result;
}

}  // namespace tokos
