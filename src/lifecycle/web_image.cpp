/*
 * Builds and checks the image that holds a loader and a wasm module. TakeCode cuts the image out
 * of a module file and passes it to CheckWebImage, which settles the header and sizes before
 * WalkWasm goes through the wasm section by section. TakeSection adds what it finds to the facts
 * and page count of that walk. Beneath them WasmReader keeps reads inside its range, and a
 * malformed length or early end comes back as an empty optional or false.
 */
#include "lifecycle/web_image.hpp"

#include <algorithm>
#include <optional>

#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_state.hpp"
#include "lifecycle/module_format.hpp"

namespace tokos {

std::string EncodeWebImage(std::string_view loader, std::string_view wasm) {
  ByteWriter out;
  out.Bytes(std::string_view(reinterpret_cast<const char*>(web_image::kMagic.data()),
                             web_image::kMagic.size()));
  out.Number(web_image::kVersion, 2);
  // The reserved bytes bring the header to 8 + 2 + 6 + 8 + 8 = 32 bytes, so the loader starts at
  // kHeaderSize.
  out.Number(0, 6);
  out.Number(loader.size(), 8);
  out.Number(wasm.size(), 8);
  out.Bytes(loader);
  out.Bytes(wasm);
  return out.Result();
}

namespace {

constexpr std::array<std::uint8_t, 8> kWasmStart = {0x00, 'a', 's', 'm', 1, 0, 0, 0};
constexpr std::uint8_t kCustomSection = 0;
constexpr std::uint8_t kImportSection = 2;
constexpr std::uint8_t kMemorySection = 5;
constexpr std::uint8_t kLastSectionId = 13;  // the tag section
constexpr std::uint8_t kMemoryImport = 2;
constexpr std::uint64_t kWasmPage = 64 * 1024;

// Reads a wasm module through a window of a source, a byte at a time where it must: section
// headers and the few sections looked into are small.
class WasmReader {
 public:
  // The range is half open, and `at` must not exceed `end`: the bytes left are computed as an
  // unsigned `end_ - at_`, which would wrap to a huge count.
  WasmReader(const ByteSource& source, std::uint64_t at, std::uint64_t end)
      : source_(source), at_(at), end_(end) {}

  std::optional<std::uint8_t> Byte() {
    std::uint8_t byte = 0;
    if (at_ >= end_ || ReadFully(source_, at_, &byte, 1) != 0) return std::nullopt;
    ++at_;
    return byte;
  }
  // An unsigned LEB128 number of at most 32 bits.
  std::optional<std::uint32_t> Number() {
    std::uint64_t value = 0;
    // Five bytes at most, seven bits each, lowest first: 0x80 0x02 gives 0 + (2 << 7) = 256. A
    // fifth byte that still has its top bit set is refused.
    for (int shift = 0; shift < 35; shift += 7) {
      const auto byte = Byte();
      if (!byte) return std::nullopt;
      value |= static_cast<std::uint64_t>(*byte & 0x7F) << shift;
      if ((*byte & 0x80) == 0) {
        // The fifth byte reaches bits 28 to 34, so the sum is kept in 64 bits and can be tested
        // before it is narrowed.
        if (value > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(value);
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> Bytes(std::uint64_t count) {
    // Comparing with the bytes left, not `at_ + count` with the end, cannot overflow. It also
    // comes before the allocation, so a false length cannot ask for more than the range holds.
    if (count > end_ - at_) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (ReadFully(source_, at_, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()) != 0)
      return std::nullopt;
    at_ += count;
    return bytes;
  }
  bool Skip(std::uint64_t count) {
    if (count > end_ - at_) return false;
    at_ += count;
    return true;
  }
  std::optional<std::string> Name() {
    const auto length = Number();
    if (!length) return std::nullopt;
    return Bytes(*length);
  }
  // The initial size of a memory's limits, in pages.
  std::optional<std::uint32_t> InitialPages() {
    const auto flags = Byte();
    if (!flags || *flags > 3) return std::nullopt;  // bit 0: a maximum follows; bit 1: shared
    const auto initial = Number();
    // The maximum is read only to move past it; left unread, it would be taken for the start of
    // the next entry.
    if (!initial || ((*flags & 1) != 0 && !Number())) return std::nullopt;
    return initial;
  }
  std::uint64_t At() const { return at_; }
  std::uint64_t End() const { return end_; }

 private:
  const ByteSource& source_;
  std::uint64_t at_;
  std::uint64_t end_;
};

// The initial pages of the memories an import section brings in.
std::optional<std::uint64_t> ImportedPages(WasmReader& in) {
  const auto count = in.Number();
  if (!count) return std::nullopt;
  std::uint64_t pages = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // An import has two names, its module's and its own, before the kind byte.
    if (!in.Name() || !in.Name()) return std::nullopt;
    const auto kind = in.Byte();
    if (!kind) return std::nullopt;
    bool ok = false;
    switch (*kind) {
      case 0:  // a function: its type
        ok = in.Number().has_value();
        break;
      case 1:  // a table: its element type, its limits
        // The optionals are tested for presence, not value, so a byte of 0 counts as read. Table
        // limits have the same form as a memory's but add nothing to `pages`.
        ok = in.Byte() && in.InitialPages();
        break;
      case kMemoryImport:
        if (const auto initial = in.InitialPages()) {
          pages += *initial;
          ok = true;
        }
        break;
      case 3:  // a global: its type and mutability
        ok = in.Byte() && in.Byte();
        break;
      case 4:  // a tag: its attribute and type
        ok = in.Byte() && in.Number();
        break;
      default:
        break;
    }
    if (!ok) return std::nullopt;
  }
  return pages;
}

// Entries here are bare limits, without the names and kind byte of an import.
std::optional<std::uint64_t> DefinedPages(WasmReader& in) {
  const auto count = in.Number();
  if (!count) return std::nullopt;
  std::uint64_t pages = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto initial = in.InitialPages();
    if (!initial) return std::nullopt;
    pages += *initial;
  }
  return pages;
}

// One section: the marker found by its custom section, the memory added up from the sections
// that declare it; false when it is malformed.
bool TakeSection(std::uint8_t id, WasmReader& section, WebImageFacts& facts, std::uint64_t& pages) {
  if (id == kCustomSection) {
    const auto name = section.Name();
    if (!name) return false;
    if (*name == web_image::kMarkerSection) {
      const auto marker = section.Bytes(section.End() - section.At());
      // Once a matching marker is found, a later section of the same name with other contents does
      // not undo it.
      facts.takes_hand_over = facts.takes_hand_over || (marker && *marker == kRuntimeMarker);
    }
    return true;
  }
  if (id != kImportSection && id != kMemorySection) return true;
  const auto declared = id == kImportSection ? ImportedPages(section) : DefinedPages(section);
  // The entries must use up the section exactly; leftover bytes mean its count and its length
  // disagree.
  if (!declared || section.At() != section.End()) return false;
  pages += *declared;
  return true;
}

// Walks the sections of the wasm, each within the module.
bool WalkWasm(const ByteSource& image, std::uint64_t at, std::uint64_t size, WebImageFacts& facts) {
  WasmReader in(image, at, at + size);
  const auto start = in.Bytes(kWasmStart.size());
  if (!start || !std::equal(kWasmStart.begin(), kWasmStart.end(), start->begin())) return false;
  std::uint64_t pages = 0;
  while (in.At() < in.End()) {
    const auto id = in.Byte();
    const auto length = id ? in.Number() : std::nullopt;
    // `length` is empty when `id` is, so testing it first makes both safe to dereference.
    if (!length || *id > kLastSectionId || *length > in.End() - in.At()) return false;
    WasmReader section(image, in.At(), in.At() + *length);
    // The outer reader moves on by the declared length, whatever TakeSection leaves unread; the
    // check above ensures that the skip succeeds.
    in.Skip(*length);
    if (!TakeSection(*id, section, facts, pages)) return false;
  }
  // Imported and defined memories together: 1 imported page and 16 defined ones need 17 * 65536 =
  // 1114112 bytes.
  facts.memory_need = pages * kWasmPage;
  return true;
}

}  // namespace

WebImageFacts CheckWebImage(const ByteSource& image, std::uint64_t size,
                            std::uint64_t memory_held) {
  WebImageFacts facts;
  // Set first so that each early return reports a bad module; only the last step replaces it.
  facts.error = kBadModule;
  std::array<std::uint8_t, web_image::kHeaderSize> header{};
  if (size < header.size() || ReadFully(image, 0, header.data(), header.size()) != 0 ||
      !std::equal(web_image::kMagic.begin(), web_image::kMagic.end(), header.begin()) ||
      GetLe(&header[8], 2) != web_image::kVersion) {
    return facts;
  }
  const std::uint64_t loader = GetLe(&header[16], 8);
  const std::uint64_t wasm = GetLe(&header[24], 8);
  const std::uint64_t room = size - header.size();
  // `loader > room` is tested before the subtraction, which could otherwise wrap. With 132 bytes
  // in all, room is 100; a loader of 40 needs a wasm of exactly 60, placed at 72.
  if (loader == 0 || loader > room || wasm != room - loader) return facts;
  facts.loader_at = header.size();
  facts.loader_size = loader;
  facts.wasm_at = header.size() + loader;
  facts.wasm_size = wasm;
  if (!WalkWasm(image, facts.wasm_at, wasm, facts)) return facts;
  // A need equal to `memory_held` still fits.
  facts.error = facts.memory_need > memory_held ? kTooBigForMemory : kNoError;
  return facts;
}

CodeNeed WebImageCode::TakeCode(const ByteSource& file, const ModuleLocation& location) {
  const module::Header& header = location.header;
  if (!header.WebImage() || header.CodeBeforeHeader() || location.base != 0) return {kBadModule};
  const std::uint64_t at = module::kHeaderSize;
  facts_ = CheckWebImage(ByteWindow(file, at, header.code_size), header.code_size, memory_held_);
  // CheckWebImage counts from the start of the window, so both places are moved by the module
  // header's size to count from the start of the file.
  facts_.loader_at += at;
  facts_.wasm_at += at;
  return {facts_.error, facts_.memory_need, 0};
}

}  // namespace tokos
