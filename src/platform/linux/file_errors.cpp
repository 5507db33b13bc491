#include "platform/linux/file_errors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tokos {

namespace {

// By number; each errno once. The columns: a file, the state's file, the exec.
constexpr auto kTable = std::to_array<ErrnoRow>({
    // 53: no such file (a dangling link, a loop of links, a name too long included)
    {ENOENT, kNoSuchFile, kNoSuchFile, kNoSuchFile},
    {ENAMETOOLONG, kNoSuchFile, kNoSuchFile, kPlatformError},
    // 53 for a file; 206 for the exec: an image the kernel refuses, or interpreters in a loop
    {ELOOP, kNoSuchFile, kNoSuchFile, kBadModule},
    {ENOEXEC, kPlatformError, kPlatformError, kBadModule},
    // 76: a folder on the way is missing or is no folder
    {ENOTDIR, kNoSuchDirectory, kNoSuchDirectory, kPlatformError},
    // 67: too many files open
    {EMFILE, kTooManyFiles, kTooManyFiles, kTooManyFiles},
    {ENFILE, kTooManyFiles, kTooManyFiles, kTooManyFiles},
    // 75: access denied, or the name is a directory
    {EACCES, kAccessDenied, kAccessDenied, kAccessDenied},
    {EPERM, kAccessDenied, kAccessDenied, kAccessDenied},
    {EISDIR, kAccessDenied, kAccessDenied, kPlatformError},
    {EROFS, kAccessDenied, kAccessDenied, kPlatformError},
    {ETXTBSY, kAccessDenied, kAccessDenied, kAccessDenied},
    // 71: not ready: no medium, or the file is busy (a lease held on it)
    {ENOMEDIUM, kNotReady, kNotReady, kPlatformError},
    {EBUSY, kNotReady, kNotReady, kPlatformError},
    {EAGAIN, kNotReady, kNotReady, kPlatformError},
    // 72: a read error: the device reports an I/O or data error
    {EIO, kDataError, kDataError, kPlatformError},
    {EMEDIUMTYPE, kDataError, kDataError, kPlatformError},
    {EBADMSG, kDataError, kDataError, kPlatformError},
    {EUCLEAN, kDataError, kDataError, kPlatformError},
    {ENODATA, kDataError, kDataError, kPlatformError},
    {ESPIPE, kDataError, kDataError, kPlatformError},
    // 57: the device failed, or is not a file (a device, a FIFO, a socket)
    {ENXIO, kDeviceFailure, kDeviceFailure, kPlatformError},
    {ENODEV, kDeviceFailure, kDeviceFailure, kPlatformError},
    {ESTALE, kDeviceFailure, kDeviceFailure, kPlatformError},
    {ENOTCONN, kDeviceFailure, kDeviceFailure, kPlatformError},
    {ETIMEDOUT, kDeviceFailure, kDeviceFailure, kPlatformError},
    {EHOSTDOWN, kDeviceFailure, kDeviceFailure, kPlatformError},
    {EREMOTEIO, kDeviceFailure, kDeviceFailure, kPlatformError},
    {ECONNRESET, kDeviceFailure, kDeviceFailure, kPlatformError},
    {ENOLINK, kDeviceFailure, kDeviceFailure, kPlatformError},
    // 7: no room for the state passed on; for the exec, its arguments and environment
    {ENOSPC, kPlatformError, kNoRoom, kPlatformError},
    {E2BIG, kPlatformError, kPlatformError, kNoRoom},
    // 7 for the state; 258 for the exec: too large for the memory the program holds
    {ENOMEM, kPlatformError, kNoRoom, kTooBigForMemory},
});

// 51: any other error the system reports.
constexpr ErrnoRow kOther{0, kPlatformError, kPlatformError, kPlatformError};

const ErrnoRow& RowOf(int error) {
  const auto* row = std::find_if(kTable.begin(), kTable.end(),
                                 [&](const ErrnoRow& r) { return r.error == error; });
  return row != kTable.end() ? *row : kOther;
}

}  // namespace

std::span<const ErrnoRow> ErrnoTable() { return kTable; }

ErrorNumber FileErrorNumber(int error) { return RowOf(error).file; }
ErrorNumber StateFileErrorNumber(int error) { return RowOf(error).state; }
ErrorNumber ExecErrorNumber(int error) { return RowOf(error).exec; }

int OpenFile(const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ErrorNumber OpenErrorNumber(const std::string& name, int error) {
  if (error != ENOENT && error != ELOOP && error != ENAMETOOLONG) return FileErrorNumber(error);
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return kNoSuchFile;
  const std::string directory = slash == 0 ? "/" : name.substr(0, slash);
  const int fd = OpenFile(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return kNoSuchFile;
  }
  return errno == EACCES || errno == EPERM ? kAccessDenied : kNoSuchDirectory;
}

}  // namespace tokos
