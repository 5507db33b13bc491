#include "platform/linux/handoff_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "lifecycle/bytes.hpp"
#include "platform/linux/memory_file.hpp"
#include "platform/linux/write_all.hpp"

#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U  // Linux 6.3: a memory file that can never be executed
#endif

namespace tokos {

std::optional<int> PlainDescriptorNumber(std::string_view text) {
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0')) return {};
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
    number = number * 10 + (c - '0');
  }
  return number;
}

namespace {

// Made ahead; -1 when not.
int g_prepared = -1;

// Never executable.
int MakeHandOffFile(unsigned int flags) {
  const int fd = ::memfd_create(kHandOffFileName, MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL | flags);
  if (fd >= 0 || errno != EINVAL) return fd;
  return ::memfd_create(kHandOffFileName, MFD_ALLOW_SEALING | flags);
}

// A memory file of the state's name, sealed against every change, of a size a state can have.
bool IsHandOffFile(int fd, std::size_t& size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) < MinHandOffSize() ||
      static_cast<std::uint64_t>(info.st_size) > MaxHandOffSize()) {
    return false;
  }
  size = static_cast<std::size_t>(info.st_size);
  if (!SealedAgainstEveryChange(fd)) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, 64> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) {
    // Without /proc the name cannot be seen; the seals, which only a memory file can carry,
    // and the checksum decide.
    return errno == ENOENT && ::access("/proc/self", F_OK) != 0;
  }
  const std::string expected = std::string("/memfd:") + kHandOffFileName + " (deleted)";
  return std::string_view(target.data(), static_cast<std::size_t>(length)) == expected;
}

}  // namespace

void PrepareHandOffFile() {
  if (g_prepared >= 0) return;
  g_prepared = MakeHandOffFile(MFD_CLOEXEC);
  // Its pages made now, beyond its end, for the state's write only to fill: some 20 us less
  // after Enter, for a seal 1 to 3 us dearer (pages made ahead may still sit in this processor's
  // page batch, which the seal empties first). The state of a run and a page for what varies.
  const auto room = static_cast<off_t>(MinHandOffSize() + 4096);
  if (g_prepared >= 0) ::fallocate(g_prepared, FALLOC_FL_KEEP_SIZE, 0, room);
}

int WriteHandOffFile(const HandOffState& state) {
  std::string bytes;
  try {
    bytes = EncodeHandOff(state);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  // Kept open across the exec.
  int fd = std::exchange(g_prepared, -1);
  if (fd < 0) {
    fd = MakeHandOffFile(0);
  } else if (::fcntl(fd, F_SETFD, 0) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (fd < 0) return -1;
  if (!WriteAll(fd, bytes) || !SealAgainstEveryChange(fd)) {
    CloseKeepingErrno(fd);
    return -1;
  }
  return fd;
}

bool TakeHandOff(HandOffState& state) {
  const char* named = std::getenv(kHandOffVariable);
  if (named == nullptr) return false;
  const std::optional<int> fd = PlainDescriptorNumber(named);
  ::unsetenv(kHandOffVariable);  // nothing passes further by mistake
  std::size_t size = 0;
  if (!fd || !IsHandOffFile(*fd, size)) return false;  // not ours to close
  bool taken = false;
  try {
    std::string bytes(size, '\0');
    taken = ::pread(*fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
            DecodeHandOff(AsBytes(bytes), state);
  } catch (const std::bad_alloc&) {
    taken = false;  // a state too big to hold is no state
  }
  ::close(*fd);
  return taken;
}

}  // namespace tokos
