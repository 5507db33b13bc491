#include "platform/linux/file_errors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tokos {

ErrorNumber FileErrorNumber(int error) {
  switch (error) {
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
      return kNoSuchFile;
    case ENOTDIR:
      return kNoSuchDirectory;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kAccessDenied;
    case ENOMEDIUM:
    case EBUSY:
    case EAGAIN:
      return kNotReady;
    case EIO:
    case EMEDIUMTYPE:
    case EBADMSG:
    case EUCLEAN:
    case ENODATA:
    case ESPIPE:
      return kDataError;
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EREMOTEIO:
    case ECONNRESET:
    case ENOLINK:
      return kDeviceFailure;
    default:
      return kPlatformError;
  }
}

ErrorNumber OpenErrorNumber(const std::string& name, int error) {
  if (error != ENOENT && error != ELOOP && error != ENAMETOOLONG) return FileErrorNumber(error);
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return kNoSuchFile;
  const std::string directory = slash == 0 ? "/" : name.substr(0, slash);
  int fd = -1;
  do {
    fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return kNoSuchFile;
  }
  return errno == EACCES || errno == EPERM ? kAccessDenied : kNoSuchDirectory;
}

}  // namespace tokos
