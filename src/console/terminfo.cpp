#include "console/terminfo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace tokos {

namespace {

// The compiled entry: six little-endian 16-bit numbers (magic, then the sizes of the names, the
// booleans, the numbers, the string offsets and the string table), the names, the booleans.
constexpr std::uint16_t kMagic = 0432;         // numbers of 16 bits
constexpr std::uint16_t kMagic32Bits = 01036;  // numbers of 32 bits; booleans as before
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kBackColorErase = 28;  // its place in the standard order of booleans
// Only the header, the names (512 bytes at most, by the format) and the booleans are looked
// at: the rest of an entry is never read, which at start saves the pages a buffer for all of it
// would cost.
constexpr std::size_t kLargestPrefix = 1024;
constexpr std::array<const char*, 4> kSystemFolders{"/etc/terminfo", "/lib/terminfo",
                                                    "/usr/share/terminfo", "/usr/lib/terminfo"};

std::uint16_t Little16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// A regular file's first kLargestPrefix bytes; empty for anything else. Opened without
// blocking, so that a fifo put where an entry should be cannot hold up the start.
std::string ReadEntry(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::array<char, kLargestPrefix> bytes{};
  std::size_t have = 0;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    while (have < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
  }
  ::close(fd);
  return {bytes.data(), have};
}

void AddSystemFolders(std::vector<std::string>& folders) {
  folders.insert(folders.end(), kSystemFolders.begin(), kSystemFolders.end());
}

}  // namespace

std::vector<std::string> TerminfoFolders() {
  std::vector<std::string> folders;
  const char* terminfo = std::getenv("TERMINFO");
  if (terminfo != nullptr && *terminfo != '\0') folders.emplace_back(terminfo);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') folders.push_back(std::string(home) + "/.terminfo");
  const char* dirs = std::getenv("TERMINFO_DIRS");
  if (dirs == nullptr) {
    AddSystemFolders(folders);
    return folders;
  }
  const std::string_view list(dirs);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(':', start);
    const std::string_view member = list.substr(start, end - start);
    if (member.empty()) {
      AddSystemFolders(folders);
    } else {
      folders.emplace_back(member);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return folders;
}

bool EntryHasBackColorErase(std::string_view entry) {
  if (entry.size() < kHeaderSize) return false;
  const std::uint16_t magic = Little16(entry, 0);
  if (magic != kMagic && magic != kMagic32Bits) return false;
  const std::size_t names = Little16(entry, 2);
  const std::size_t booleans = Little16(entry, 4);
  if (booleans <= kBackColorErase) return false;
  const std::size_t at = kHeaderSize + names + kBackColorErase;
  return at < entry.size() && entry[at] == 1;
}

bool TerminalHasBackColorErase(std::string_view term, std::span<const std::string> folders) {
  if (term.empty() || term.find('/') != std::string_view::npos || term == "." || term == "..") {
    return false;
  }
  const auto first = static_cast<unsigned char>(term.front());
  constexpr std::string_view kHex = "0123456789abcdef";
  // Entries stand in a folder named by the name's first character, or by its code in hex.
  const std::array<std::string, 2> subfolders{std::string(1, term.front()),
                                              std::string{kHex[first >> 4], kHex[first & 15]}};
  for (const std::string& folder : folders) {
    for (const std::string& subfolder : subfolders) {
      std::string path = folder;
      path.append("/").append(subfolder).append("/").append(term);
      const std::string entry = ReadEntry(path);
      if (!entry.empty()) return EntryHasBackColorErase(entry);
    }
  }
  return false;
}

EraseColours EraseColoursOfTerminal() {
  const char* term = std::getenv("TERM");
  const bool bce = term != nullptr && TerminalHasBackColorErase(term, TerminfoFolders());
  return bce ? EraseColours::kCurrentBackground : EraseColours::kTerminalDefault;
}

}  // namespace tokos
