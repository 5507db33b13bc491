#include "platform/linux/execute.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/file_errors.hpp"
#include "platform/linux/write_all.hpp"

namespace tokos {

namespace {

// The errno of an exec that returned, or 0 when a check refused the image first (`refused`).
struct Attempt {
  int error = 0;
  ErrorNumber refused = kNoError;
};

bool NotExecutableHere(int error) { return error == EACCES || error == EPERM; }

Attempt Execute(int fd, const char* name, bool script) {
  Attempt attempt;
  if (script) {
    // The interpreter opens the script by this name: without /dev/fd it would fail after the
    // exec, where nothing can report it.
    if (::fcntl(fd, F_SETFD, 0) != 0) {
      attempt.error = errno;
      return attempt;
    }
    const std::string by_name = "/dev/fd/" + std::to_string(fd);
    const int probe = ::open(by_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
      attempt.refused = FileErrorNumber(errno);
      return attempt;
    }
    ::close(probe);
  }
  char* argv[] = {const_cast<char*>(name), nullptr};
  ::execveat(fd, "", argv, environ, AT_EMPTY_PATH);
  attempt.error = errno;
  return attempt;
}

// The image's bytes written to `to`: 0, or the errno of what failed (ENODATA for an image that
// ended early).
int CopyInto(int to, const CodeImage& image) {
  std::array<std::uint8_t, 1 << 16> buffer{};
  for (std::uint64_t at = 0; at < image.Size();) {
    const long got = image.ReadAt(at, buffer.data(), buffer.size());
    if (got == -EINTR) continue;
    if (got <= 0) return got < 0 ? static_cast<int>(-got) : ENODATA;
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()),
                                 static_cast<std::size_t>(got));
    if (!WriteAll(to, bytes)) return errno;
    at += static_cast<std::uint64_t>(got);
  }
  return 0;
}

// The image copied into `writer`, which is then made read-only: 0 or the errno.
int WriteReadOnly(int writer, const CodeImage& image) {
  const int error = CopyInto(writer, image);
  if (error == 0 && ::fchmod(writer, 0500) != 0) return errno;
  return error;
}

// A file written, made read-only and opened again through its descriptor's own link, never by
// a name: the same inode, which nobody else could have named. The writer is closed, so that the
// exec does not find the file busy.
int ReopenedForReading(int writer, const CodeImage& image, int& error) {
  error = WriteReadOnly(writer, image);
  int reader = -1;
  if (error == 0) {
    reader = ::open(("/proc/self/fd/" + std::to_string(writer)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) error = errno;
  }
  ::close(writer);
  return reader;
}

// A name nobody else can guess, for a directory of this process's own.
std::optional<std::string> RandomDirectoryName(int& error) {
  std::array<std::uint8_t, 8> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    error = errno;
    return std::nullopt;
  }
  std::string leaf = "tokos-";
  for (const std::uint8_t byte : random) leaf += "0123456789abcdef"[byte & 15];
  return leaf;
}

// The directory just made in `parent`, opened and checked to be the one made: this user's,
// mode 0700; -1 with `error` else.
int OpenOwnDirectory(int parent, const std::string& leaf, int& error) {
  const int directory =
      ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) {
    error = errno;
    return -1;
  }
  struct stat info {};
  if (::fstat(directory, &info) != 0 || info.st_uid != ::geteuid() ||
      (info.st_mode & 0777) != 0700) {
    error = EACCES;  // someone put another directory in its place
    ::close(directory);
    return -1;
  }
  return directory;
}

// The file "code" in `directory`, written and opened again by name for reading: the same inode
// as written, or -1 with `error`. The name is removed again in either case.
int WrittenAndReopened(int directory, const CodeImage& image, int& error) {
  const int writer =
      ::openat(directory, "code", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (writer < 0) {
    error = errno;
    return -1;
  }
  error = WriteReadOnly(writer, image);
  struct stat written {};
  ::fstat(writer, &written);
  ::close(writer);
  int reader = -1;
  if (error == 0) {
    reader = ::openat(directory, "code", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (reader < 0) {
      error = errno;
    } else if (::fstat(reader, &opened) != 0 || opened.st_ino != written.st_ino ||
               opened.st_dev != written.st_dev) {
      ::close(reader);
      reader = -1;
      error = EACCES;
    }
  }
  ::unlinkat(directory, "code", 0);
  return reader;
}

// Without /proc: a directory of this process's own, made and entered relative to the folder
// already opened, which nobody else may enter; it holds the file for as long as it takes to open
// it twice, and both are removed before the exec.
int InPrivateDirectory(int parent, const CodeImage& image, int& error) {
  const std::optional<std::string> leaf = RandomDirectoryName(error);
  if (!leaf) return -1;
  if (::mkdirat(parent, leaf->c_str(), 0700) != 0) {
    error = errno;
    return -1;
  }
  const int directory = OpenOwnDirectory(parent, *leaf, error);
  int reader = -1;
  if (directory >= 0) {
    reader = WrittenAndReopened(directory, image, error);
    ::close(directory);
  }
  ::unlinkat(parent, leaf->c_str(), AT_REMOVEDIR);
  return reader;
}

// Where a temporary file may go, in order: $TMPDIR when it is absolute, then the usual places.
std::array<std::string, 4> TemporaryPlaces() {
  std::array<std::string, 4> places = {"", "/tmp", "/var/tmp", "/dev/shm"};
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/')
    places[0] = tmpdir;
  return places;
}

// The image as a temporary file in the folder `parent`, when files may be executed there: one
// without a name, or else one in a private directory. -1 with `error` when neither is made.
int TemporaryFileIn(int parent, const CodeImage& image, int& error) {
  struct statvfs mount {};
  if (::fstatvfs(parent, &mount) != 0 || (mount.f_flag & ST_NOEXEC) != 0) return -1;
  int reader = -1;
  const int writer = ::openat(parent, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
  if (writer >= 0) reader = ReopenedForReading(writer, image, error);
  if (reader < 0 && error != EMFILE && error != ENFILE)
    reader = InPrivateDirectory(parent, image, error);
  return reader;
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// A temporary file holding the image, read-only, in the first place that allows executing it.
int TemporaryFile(const CodeImage& image, int& error) {
  error = EACCES;  // no place where a file may be executed
  for (const std::string& place : TemporaryPlaces()) {
    if (place.empty()) continue;
    const int parent = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
      if (OutOfDescriptors(errno)) error = errno;
      continue;  // missing, or not ours to use: the next place
    }
    const int reader = TemporaryFileIn(parent, image, error);
    ::close(parent);
    if (reader >= 0) return reader;
    if (OutOfDescriptors(error)) return -1;
  }
  return -1;
}

}  // namespace

ErrorNumber ExecuteImage(CodeImage& image, const char* name, bool script, const ImageCheck& check) {
  // The module file itself, when it may be executed as it stands.
  if (image.GetForm() == CodeImage::Form::kModuleFile) {
    const Attempt attempt = Execute(image.Descriptor(), name, script);
    if (attempt.refused != kNoError) return attempt.refused;
    if (!NotExecutableHere(attempt.error)) return ExecErrorNumber(attempt.error);
  }
  // A sealed copy in memory.
  if (image.GetForm() != CodeImage::Form::kSealedCopy) {
    std::optional<CodeImage> copy = CodeImage::SealedCopy(name, image);
    if (!copy) return FileErrorNumber(errno);
    if (const ErrorNumber refused = check(*copy); refused != kNoError) return refused;
    image = std::move(*copy);
  }
  const Attempt attempt = Execute(image.Descriptor(), name, script);
  if (attempt.refused != kNoError) return attempt.refused;
  if (!NotExecutableHere(attempt.error)) return ExecErrorNumber(attempt.error);

  // Memory files may not be executed here: a temporary file, with nothing of the copy left open
  // beside it.
  int error = 0;
  const int reader = TemporaryFile(image, error);
  image.Close();
  if (reader < 0) return ExecErrorNumber(error);
  struct stat info {};
  const std::uint64_t size =
      ::fstat(reader, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  CodeImage written = CodeImage::InModuleFile(reader, size);
  if (const ErrorNumber refused = check(written); refused != kNoError) return refused;
  const Attempt last = Execute(written.Descriptor(), name, script);
  if (last.refused != kNoError) return last.refused;
  return ExecErrorNumber(last.error);
}

}  // namespace tokos
