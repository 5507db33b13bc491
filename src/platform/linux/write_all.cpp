#include "platform/linux/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/signals.hpp"

namespace tokos {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A terminal that has stopped reading: sleep until it reads again, or until a signal
      // comes, which does not wait for it.
      WaitWatchingSignals(fd, POLLOUT, nullptr);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tokos
