#include "platform/linux/terminfo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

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

using EntryPrefix = std::array<char, kLargestPrefix>;

// A regular file's first kLargestPrefix bytes; empty for anything else. Opened without
// blocking, so that a fifo put where an entry should be cannot hold up the start.
std::string_view ReadEntry(const char* path, EntryPrefix& bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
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

// Calls `visit` with each folder the terminal library searches, in its order, until it returns
// true; true when one did. Nothing is allocated but the one path that needs joining.
template <typename Visit>
bool ForEachFolder(Visit visit) {
  const auto system_folders = [&visit] {
    return std::any_of(kSystemFolders.begin(), kSystemFolders.end(),
                       [&visit](const char* folder) { return visit(std::string_view(folder)); });
  };
  const char* terminfo = std::getenv("TERMINFO");
  if (terminfo != nullptr && *terminfo != '\0' && visit(std::string_view(terminfo))) return true;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && visit(std::string(home) + "/.terminfo")) return true;
  const char* dirs = std::getenv("TERMINFO_DIRS");
  if (dirs == nullptr) return system_folders();
  const std::string_view list(dirs);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(':', start);
    const std::string_view member = list.substr(start, end - start);
    if (member.empty() ? system_folders() : visit(member)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Whether `term` is a name that stays inside a folder.
bool PlainName(std::string_view term) {
  return !term.empty() && term.find('/') == std::string_view::npos && term != "." && term != "..";
}

// The entry of `term` in `folder`, where entries stand in a folder named by the name's first
// character, or by its code in hex; none when neither holds a readable one.
std::optional<bool> LookUpIn(std::string_view folder, std::string_view term, std::string& path) {
  const auto first = static_cast<unsigned char>(term.front());
  constexpr std::string_view kHex = "0123456789abcdef";
  const std::array<char, 2> hex{kHex[first >> 4], kHex[first & 15]};
  EntryPrefix bytes;
  for (const std::string_view subfolder :
       {std::string_view(&term.front(), 1), std::string_view(hex.data(), hex.size())}) {
    path.assign(folder).append("/").append(subfolder).append("/").append(term);
    const std::string_view entry = ReadEntry(path.c_str(), bytes);
    if (!entry.empty()) return EntryHasBackColorErase(entry);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> TerminfoFolders() {
  std::vector<std::string> folders;
  ForEachFolder([&folders](std::string_view folder) {
    folders.emplace_back(folder);
    return false;
  });
  return folders;
}

bool EntryHasBackColorErase(std::string_view entry) {
  if (entry.size() < kHeaderSize) return false;
  const std::uint16_t magic = Little16(entry, 0);
  if (magic != kMagic && magic != kMagic32Bits) return false;
  // The five counts are signed: one below zero marks a damaged entry, which gets the safe
  // answer even where its booleans would say bce.
  for (std::size_t at = 2; at < kHeaderSize; at += 2) {
    if (Little16(entry, at) >= 0x8000) return false;
  }
  const std::size_t names = Little16(entry, 2);
  const std::size_t booleans = Little16(entry, 4);
  if (booleans <= kBackColorErase) return false;
  const std::size_t at = kHeaderSize + names + kBackColorErase;
  return at < entry.size() && entry[at] == 1;
}

bool TerminalHasBackColorErase(std::string_view term, std::span<const std::string> folders) {
  if (!PlainName(term)) return false;
  std::string path;
  for (const std::string& folder : folders) {
    // The first entry found decides, whatever it says: not a search for a true one.
    // cppcheck-suppress useStlAlgorithm
    if (const std::optional<bool> bce = LookUpIn(folder, term, path)) return *bce;
  }
  return false;
}

EraseColours EraseColoursOfTerminal() {
  const char* term = std::getenv("TERM");
  bool bce = false;
  if (term != nullptr && PlainName(term)) {
    std::string path;
    ForEachFolder([&](std::string_view folder) {
      const std::optional<bool> found = LookUpIn(folder, term, path);
      bce = found.value_or(false);
      return found.has_value();
    });
  }
  return bce ? EraseColours::kCurrentBackground : EraseColours::kTerminalDefault;
}

}  // namespace tokos
