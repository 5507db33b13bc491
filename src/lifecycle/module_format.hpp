#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokos::module {

// The one definition of a program module, shared by the packer and the loader. Every number is
// little-endian. The layout is written down in docs/module-format.md.
inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::array<std::uint8_t, 8> kSignature = {'T', 'O', 'K', 'O', 'S', 'C', 'H', 'N'};
inline constexpr std::uint16_t kFormatVersion = 1;
// The revision of the program services: a module made for another one is refused (205).
inline constexpr std::uint16_t kServicesRevision = 1;

inline constexpr std::uint16_t kNeedsCoprocessor = 1 << 0;
// Says the maker meant the code to take the hand-over state; the hand-over decides by the runtime
// marker in the image itself, never by this bit.
inline constexpr std::uint16_t kBuiltOnRuntime = 1 << 1;
// A standalone program whose start-up part is the code itself: the code is the first code-size
// bytes of the file, before the header, and the file is executed as it stands.
inline constexpr std::uint16_t kCodeBeforeHeader = 1 << 2;
// The code is a web image (lifecycle/web_image.hpp), which only the page runs: the next
// program's loader and its WebAssembly module.
inline constexpr std::uint16_t kWebImage = 1 << 3;

// A standalone program ends in a trailer that says where its module begins.
inline constexpr std::size_t kTrailerSize = 16;
inline constexpr std::array<std::uint8_t, 8> kTrailerMagic = {'T', 'O', 'K', 'O',
                                                              'S', 'E', 'N', 'D'};

// The stack a module is taken to need when its maker gives no other figure.
inline constexpr std::uint64_t kDefaultStackNeed = 256 * 1024;

// The fixed data travels in the hand-over state, read into memory three times on its way (the
// module, the state, the next program): more than this does not fit in the memory of a
// hand-over (258).
inline constexpr std::uint64_t kMaxDataSize = 16 * 1024 * 1024;

struct Header {
  std::uint16_t version = kFormatVersion;
  std::uint16_t revision = kServicesRevision;
  std::uint16_t flags = 0;
  std::uint16_t stamp = 0;
  std::uint64_t code_size = 0;
  std::uint64_t data_size = 0;
  std::uint64_t texts_size = 0;
  std::uint64_t relocations_size = 0;
  std::uint64_t stack_need = kDefaultStackNeed;

  bool NeedsCoprocessor() const { return (flags & kNeedsCoprocessor) != 0; }
  bool BuiltOnRuntime() const { return (flags & kBuiltOnRuntime) != 0; }
  bool CodeBeforeHeader() const { return (flags & kCodeBeforeHeader) != 0; }
  bool WebImage() const { return (flags & kWebImage) != 0; }
};

// Field offsets within the 128 bytes.
namespace offset {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kVersion = 8;
inline constexpr std::size_t kRevision = 10;
inline constexpr std::size_t kFlags = 12;
inline constexpr std::size_t kStamp = 14;
inline constexpr std::size_t kCodeSize = 16;
inline constexpr std::size_t kDataSize = 24;
inline constexpr std::size_t kTextsSize = 32;
inline constexpr std::size_t kRelocationsSize = 40;
inline constexpr std::size_t kStackNeed = 48;
}  // namespace offset

bool HasSignature(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& header);
// The fields of a header that begins with the signature; nothing is checked beyond that.
Header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);

std::array<std::uint8_t, kTrailerSize> EncodeTrailer(std::uint64_t module_offset);
// Where the module of a standalone program begins, if `trailer` is one.
std::optional<std::uint64_t> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> trailer);

// Fixed texts: each a 16-bit length and its bytes, of at most 32767 bytes.
inline constexpr std::size_t kMaxTextLength = 32767;
std::string EncodeTexts(const std::vector<std::string>& texts);
// How many texts `bytes` holds; none when it is not such a list.
std::optional<std::size_t> CountTexts(std::span<const std::uint8_t> bytes);
// The texts, when CountTexts says `bytes` is such a list.
std::optional<std::vector<std::string>> DecodeTexts(std::span<const std::uint8_t> bytes);

// Relocations: 32-bit offsets into the fixed data, each naming a 32-bit field that holds an
// offset from the start of the data; applying one adds the data's place in the hand-over block.
inline constexpr std::size_t kRelocationSize = 4;
inline constexpr std::size_t kMaxRelocations = 16384;
std::string EncodeRelocations(const std::vector<std::uint32_t>& fields);
// Adds `base` to every field the relocations name; false, with the data partly relocated, when
// one names a field not wholly inside it.
bool ApplyRelocations(std::span<const std::uint8_t> relocations, std::uint32_t base,
                      std::string& data);

}  // namespace tokos::module
