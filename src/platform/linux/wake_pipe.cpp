#include "platform/linux/wake_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tokos {

namespace {

std::array<int, 2> g_pipe{-1, -1};

}  // namespace

void WakePipe::Open() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe.data(), O_NONBLOCK | O_CLOEXEC) != 0) g_pipe = {-1, -1};
}

void WakePipe::Notify() {
  if (g_pipe[1] < 0) return;
  const int saved = errno;
  const char byte = 0;
  // A full pipe already wakes the wait: the byte that did not fit is not missed.
  [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

int WakePipe::Descriptor() { return g_pipe[0]; }

void WakePipe::Drain() {
  if (g_pipe[0] < 0) return;
  std::array<char, 64> bytes{};
  while (::read(g_pipe[0], bytes.data(), bytes.size()) > 0) {
  }
}

}  // namespace tokos
