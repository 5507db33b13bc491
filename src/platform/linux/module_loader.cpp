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
#include "lifecycle/handoff_stamp.hpp"
#include "platform/linux/coprocessor.hpp"
#include "platform/linux/file_errors.hpp"
#include "platform/linux/read_at.hpp"

namespace tokos {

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

LoadResult Fail(ErrorNumber error) {
  LoadResult failed;
  failed.error = error;
  return failed;
}

// The code: checked where it stands, then copied into a sealed memory file and checked again
// there, since the copy is what runs; a standalone program's code is its own file and is
// checked once, in the file that is executed.
class ExecutableCode final : public CodeCheck {
 public:
  ExecutableCode(ModuleSource& source, const LoaderLimits& limits, LoadedModule& module)
      : source_(source),
        limits_(limits),
        interpreters_(limits.interpreters != nullptr ? *limits.interpreters : SystemInterpreters()),
        module_(module) {}

  ErrorNumber ReadError(int error) const override { return FileErrorNumber(error); }

  void BeforeSlowWork() override {
    if (limits_.before_slow_work) limits_.before_slow_work();
  }

  CodeNeed TakeCode(const ByteSource& /*file*/, const ModuleLocation& location) override {
    const ErrorNumber error = Take(location);
    if (error != kNoError) return {error};
    return {module_.facts.error, module_.facts.memory_need, module_.facts.writable_need};
  }

 private:
  ErrorNumber Take(const ModuleLocation& location) {
    const module::Header& header = location.header;
    if (header.WebImage()) return kBadModule;  // the page's code: only the page runs it
    if (header.CodeBeforeHeader()) {
      if (header.code_size != location.base) return kBadModule;
      module_.code = source_.CodeInPlace(header.code_size);
      // Through the file's own reads: the search for the header began with the first block, and
      // they hold it still unless the header stands apart from the file's last block.
      module_.facts = CheckExecutableImage(ByteWindow(source_, 0, header.code_size),
                                           header.code_size, interpreters_);
      return kNoError;
    }
    const std::uint64_t at = location.base + module::kHeaderSize;
    const ImageFacts where_it_stands = CheckExecutableImage(
        ByteWindow(source_, at, header.code_size), header.code_size, interpreters_);
    if (where_it_stands.error != kNoError) return where_it_stands.error;
    if (limits_.image_name != nullptr) {
      std::optional<CodeImage> copy = source_.SealedCopy(limits_.image_name, at, header.code_size);
      if (!copy) return errno == ENODATA ? kBadArgument : FileErrorNumber(errno);
      module_.code = std::move(*copy);
    } else {
      std::string code(static_cast<std::size_t>(header.code_size), '\0');
      const int outcome =
          ReadFully(source_, at, reinterpret_cast<std::uint8_t*>(code.data()), code.size());
      if (outcome != 0) return ReadOutcomeNumber(outcome, kBadArgument, FileErrorNumber);
      module_.code = CodeImage::InMemory(std::move(code));
    }
    module_.facts =
        CheckExecutableImage(CodeImageBytes(module_.code), module_.code.Size(), interpreters_);
    return kNoError;
  }

  ModuleSource& source_;
  const LoaderLimits& limits_;
  InterpreterFiles& interpreters_;
  LoadedModule& module_;
};

LoadResult Load(ModuleSource& source, const LoaderLimits& limits) {
  LoadResult result;
  ExecutableCode code(source, limits, result.module);
  CheckedModule checked;
  const ErrorNumber error = CheckModule(source, source.Size(), limits, code, checked);
  if (error != kNoError) return Fail(error);
  result.module.header = checked.header;
  result.module.data = std::move(checked.data);
  result.module.texts = std::move(checked.texts);
  return result;
}

class FileSource final : public ModuleSource {
 public:
  explicit FileSource(int fd) : fd_(fd), file_(fd), ahead_(file_) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    return ahead_.ReadAt(offset, into, count);
  }
  // Its size as the open file's status gave it a moment before, read again only when not.
  void KnowSize(long long size) { size_ = size; }
  long long Size() const override {
    if (size_ >= 0) return size_;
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
  FileBytesAt file_;
  ReadAhead ahead_;  // the header and the trailer, read in few calls
  long long size_ = -1;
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
  const int fd = OpenFile(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
    ::fcntl(fd, F_SETFL, 0);  // of the flags it sets, the open gave only O_NONBLOCK
    source.KnowSize(info.st_size);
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

LoadResult LoadModuleFile(const std::string& file_name, const char* image_name,
                          const std::function<void()>& before_slow_work) {
  return LoadFile(file_name, [image_name, &before_slow_work] {
    LoaderLimits limits = RunningLimits(image_name);
    limits.before_slow_work = before_slow_work;
    return limits;
  });
}

}  // namespace tokos
