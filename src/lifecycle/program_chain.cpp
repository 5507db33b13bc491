#include "lifecycle/program_chain.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "console/terminal.hpp"
#include "lifecycle/coprocessor.hpp"
#include "lifecycle/file_errors.hpp"
#include "lifecycle/module_format.hpp"
#include "lifecycle/module_loader.hpp"

namespace tokos {

namespace {

int ExecuteFrom(int fd, const char* name) {
  char* argv[] = {const_cast<char*>(name), nullptr};
  ::fexecve(fd, argv, environ);
  return errno;
}

// Where memory files may not be executed: a temporary file, written, closed, opened again for
// reading only and removed, so that nothing is left behind and no writer makes it busy.
int ExecuteFromTemporaryFile(std::string_view image, const char* name, bool script) {
  const char* directory = std::getenv("TMPDIR");
  std::string path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                     "/tokos-XXXXXX";
  const int writer = ::mkostemp(path.data(), O_CLOEXEC);
  if (writer < 0) return errno;
  const bool written = WriteAll(writer, image) && ::fchmod(writer, 0500) == 0;
  int error = written ? 0 : errno;
  ::close(writer);
  int reader = -1;
  if (written) {
    reader = ::open(path.c_str(), O_RDONLY | (script ? 0 : O_CLOEXEC));
    if (reader < 0) error = errno;
  }
  ::unlink(path.c_str());
  if (reader < 0) return error;
  error = ExecuteFrom(reader, name);
  ::close(reader);
  return error;
}

std::string ReadWhole(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

}  // namespace

int ExecuteImage(CodeImage& image, const char* name) {
  const bool script = image.Prefix(2) == "#!";
  if (image.Descriptor() < 0) {  // plain memory: into a memory file now
    std::optional<CodeImage> in_file = CodeImage::InMemoryFile(name);
    if (!in_file) return errno;
    if (!WriteAll(in_file->Descriptor(), image.Bytes())) return errno;
    image = std::move(*in_file);
  }
  const int fd = image.TakeDescriptor();
  // A script's interpreter opens it again through /dev/fd, so its descriptor must stay open
  // across the exec; an ELF image needs no such thing and keeps close-on-exec.
  if (script) ::fcntl(fd, F_SETFD, 0);
  int error = ExecuteFrom(fd, name);
  if (error == EACCES || error == EPERM)
    error = ExecuteFromTemporaryFile(ReadWhole(fd), name, script);
  ::close(fd);
  return error;
}

ErrorNumber ExecErrorNumber(int error) {
  switch (error) {
    case ENOEXEC:
      return kBadModule;
    case EACCES:
    case EPERM:
    case ETXTBSY:
      return kAccessDenied;
    case ENOMEM:
      return kTooBigForMemory;
    case E2BIG:
      return kNoRoom;
    case ENOENT:
      return kNoSuchFile;
    default:
      return kPlatformError;
  }
}

void ProgramChain(Run& run, std::string_view name, Position at) {
  const std::string file_name = CompleteFileName(name);
  LoaderLimits limits;
  limits.stamp = module::RunningStamp();
  limits.coprocessor = CoprocessorPresent();
  limits.memory_held = MemoryHeld();
  const std::string program_name(name.substr(0, 255));
  limits.image_name = program_name.c_str();
  run.GetConsole().Present();  // opening and checking the module takes a while: show the page
  LoadResult loaded = LoadModuleFile(file_name, limits);
  if (loaded.error != kNoError) run.RunTimeError(loaded.error, at);
  const int error = run.HandOver(loaded.module, program_name.c_str());
  run.RunTimeError(ExecErrorNumber(error), at);
}

}  // namespace tokos
