#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tokos {

// Every seal a memory file can carry: with them nothing about it changes again, its seals
// included.
inline constexpr int kEverySeal = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// False, with errno, when the seals cannot be added.
inline bool SealAgainstEveryChange(int fd) { return ::fcntl(fd, F_ADD_SEALS, kEverySeal) == 0; }

inline bool SealedAgainstEveryChange(int fd) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & kEverySeal) == kEverySeal;
}

// Closes a descriptor that failed its purpose, keeping the errno of that failure.
inline void CloseKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

}  // namespace tokos
