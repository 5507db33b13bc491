#include "lifecycle/module_checks.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>

#include "console/text_space.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_state.hpp"

namespace tokos {

std::string CompleteFileName(std::string_view name) {
  std::string used(name.substr(0, 255));
  const std::size_t examined = std::min<std::size_t>(used.size(), 4);
  for (std::size_t i = 1; i <= examined; ++i) {
    const char c = used[used.size() - i];
    if (c == '.') return used;
    if (c == '\\') break;
  }
  return used + ".CHN";
}

long ByteWindow::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  if (offset >= size_) return 0;
  return source_.ReadAt(offset_ + offset, into,
                        static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
}

namespace {

// a + b + c, or none when it overflows.
std::optional<std::uint64_t> Sum(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t total = 0;
  for (const std::uint64_t part : parts) {
    if (part > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
    total += part;
  }
  return total;
}

// Bytes of a section whose size has been checked against its limit and against the file.
struct Section {
  std::string bytes;
  ErrorNumber error = kNoError;
};

Section ReadSection(const ByteSource& source, const CodeCheck& code, std::uint64_t offset,
                    std::uint64_t size, ErrorNumber at_end) {
  Section section;
  section.bytes.resize(static_cast<std::size_t>(size));
  section.error = ReadOutcomeNumber(
      ReadFully(source, offset, reinterpret_cast<std::uint8_t*>(section.bytes.data()),
                section.bytes.size()),
      at_end, [&code](int error) { return code.ReadError(error); });
  return section;
}

struct Located {
  ErrorNumber error = kNoError;
  ModuleLocation location;
};

// The header: at the start of a module, or where a standalone program's trailer says.
Located LocateHeader(const ByteSource& source, const CodeCheck& code, std::uint64_t file_size) {
  Located located;
  std::array<std::uint8_t, module::kHeaderSize> header{};
  const auto read = [&](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > file_size || count > file_size - offset) return kBadModule;
    return ReadOutcomeNumber(ReadFully(source, offset, into, count), kBadModule,
                             [&code](int error) { return code.ReadError(error); });
  };
  located.error = read(0, header.data(), header.size());
  if (located.error != kNoError) return located;
  if (!module::HasSignature(header)) {
    std::array<std::uint8_t, module::kTrailerSize> trailer{};
    if (file_size < module::kHeaderSize + module::kTrailerSize) {
      located.error = kBadModule;
      return located;
    }
    located.error = read(file_size - trailer.size(), trailer.data(), trailer.size());
    if (located.error != kNoError) return located;
    const auto begins = module::DecodeTrailer(trailer);
    if (!begins || *begins == 0 ||
        *begins > file_size - module::kTrailerSize - module::kHeaderSize) {
      located.error = kBadModule;
      return located;
    }
    located.location.base = *begins;
    located.error = read(located.location.base, header.data(), header.size());
    if (located.error != kNoError) return located;
    if (!module::HasSignature(header)) {
      located.error = kBadModule;
      return located;
    }
  }
  located.location.header = module::DecodeHeader(header);
  return located;
}

// The texts go into the text space: more than it can hold is refused before reading.
ErrorNumber TakeTexts(const ByteSource& file, const CodeCheck& code, const module::Header& header,
                      std::uint64_t texts_at, std::uint64_t file_size,
                      std::vector<std::string>& taken) {
  if (header.texts_size > MaxTextsSize()) return kTextSpaceFull;
  if (header.texts_size > file_size - texts_at) return kBadModule;
  Section texts = ReadSection(file, code, texts_at, header.texts_size, kBadModule);
  if (texts.error != kNoError) return texts.error;
  const auto text_bytes = AsBytes(texts.bytes);
  const auto count = module::CountTexts(text_bytes);
  if (!count) return kBadModule;
  if (*count > static_cast<std::size_t>(TextSpace::kSlots) ||
      text_bytes.size() - 2 * *count > TextSpace::kCapacity) {
    return kTextSpaceFull;
  }
  taken = *module::DecodeTexts(text_bytes);
  return kNoError;
}

// The relocation table's size before it is read: a whole number of fields (206), at most the
// most there can be (7).
ErrorNumber CheckRelocationsSize(const module::Header& header) {
  if (header.relocations_size % module::kRelocationSize != 0) return kBadModule;
  if (header.relocations_size / module::kRelocationSize > module::kMaxRelocations) return kNoRoom;
  return kNoError;
}

// The relocation table read and applied to the data: each field gets the data's place in the
// hand-over state added.
ErrorNumber Relocate(const ByteSource& file, const CodeCheck& code, std::uint64_t relocations_at,
                     const module::Header& header, std::uint64_t file_size, std::string& data) {
  if (const ErrorNumber error = CheckRelocationsSize(header); error != kNoError) return error;
  if (header.relocations_size > file_size - relocations_at) return kBadModule;
  const Section relocations =
      ReadSection(file, code, relocations_at, header.relocations_size, kBadModule);
  if (relocations.error != kNoError) return relocations.error;
  const auto base = static_cast<std::uint32_t>(HandOffDataOffset());
  return module::ApplyRelocations(AsBytes(relocations.bytes), base, data) ? kNoError : kBadModule;
}

// Where the code and the data stand in a module's file, and where the data ends (none when
// that is past every offset).
struct Places {
  std::uint64_t code_at = 0;
  std::uint64_t data_at = 0;
  std::optional<std::uint64_t> data_end;
};

Places PlacesOf(const module::Header& header, std::uint64_t base) {
  Places places;
  places.code_at = header.CodeBeforeHeader() ? 0 : base + module::kHeaderSize;
  places.data_at = base + module::kHeaderSize + (header.CodeBeforeHeader() ? 0 : header.code_size);
  places.data_end = Sum({places.data_at, header.data_size});
  return places;
}

// Whether the file holds the code and the data (else 5), before any of them is read.
bool HoldsCodeAndData(const module::Header& header, const Places& places, std::uint64_t size) {
  return places.data_end && *places.data_end <= size && places.code_at <= size &&
         header.code_size <= size - places.code_at;
}

}  // namespace

std::uint64_t MaxTextsSize() {
  return TextSpace::kCapacity + 2 * static_cast<std::uint64_t>(TextSpace::kSlots);
}

std::uint64_t StandaloneTail() {
  return module::kHeaderSize + module::kMaxDataSize + MaxTextsSize() +
         module::kMaxRelocations * module::kRelocationSize + module::kTrailerSize;
}

std::uint64_t MostStandaloneFile(const ModuleLimits& limits) {
  // The code, the data and the stack together within the memory held; the rest within its
  // limits.
  return Sum({limits.memory_held, StandaloneTail()}).value_or(UINT64_MAX);
}

ErrorNumber CheckHeader(const module::Header& header, const ModuleLimits& limits) {
  if (header.version != module::kFormatVersion) return kBadModule;
  if (header.revision != limits.revision) return kOtherRevision;
  if (header.NeedsCoprocessor() && !limits.coprocessor) return kNoCoprocessor;
  if (header.stamp != limits.stamp) return kOtherStamp;
  // From here on nothing of the running program is needed again.
  const auto need = Sum({header.code_size, header.data_size, header.stack_need});
  if (!need || *need > limits.memory_held || header.data_size > module::kMaxDataSize)
    return kTooBigForMemory;
  // The shared variables with their texts go behind the module's own areas (7). The
  // introduction declares none, so nothing more is checked for them.
  return kNoError;
}

std::optional<std::uint64_t> ModuleExtent(std::span<const std::uint8_t> first,
                                          std::optional<std::uint64_t> size,
                                          const ModuleLimits& limits) {
  if (first.size() < module::kHeaderSize) return first.size();  // the whole file
  const auto header_bytes = first.first<module::kHeaderSize>();
  if (!module::HasSignature(header_bytes)) return std::nullopt;
  const module::Header header = module::DecodeHeader(header_bytes);
  const Places places = PlacesOf(header, 0);
  const auto code_end = Sum({places.code_at, header.code_size});
  // Past a failed check of the header, or parts no file can hold (5), nothing more is read.
  if (CheckHeader(header, limits) != kNoError || !places.data_end || !code_end ||
      (size && !HoldsCodeAndData(header, places, *size))) {
    return module::kHeaderSize;
  }
  const std::uint64_t parts_end = std::max(*places.data_end, *code_end);
  const auto texts_end = Sum({*places.data_end, header.texts_size});
  if (header.texts_size > MaxTextsSize() || !texts_end) return parts_end;
  const auto relocations_end = Sum({*texts_end, header.relocations_size});
  if (CheckRelocationsSize(header) != kNoError || !relocations_end)
    return std::max(parts_end, *texts_end);
  return std::max(parts_end, *relocations_end);
}

ErrorNumber CheckModule(const ByteSource& file, long long size, const ModuleLimits& limits,
                        CodeCheck& code, CheckedModule& module) {
  if (size < 0) return code.ReadError(static_cast<int>(-size));
  const auto file_size = static_cast<std::uint64_t>(size);
  const Located located = LocateHeader(file, code, file_size);
  if (located.error != kNoError) return located.error;
  const module::Header& header = located.location.header;
  const std::uint64_t base = located.location.base;

  if (const ErrorNumber error = CheckHeader(header, limits); error != kNoError) return error;

  // Where each section stands in the file, which must hold the code and data (5) before any of
  // them is read.
  const Places places = PlacesOf(header, base);
  if (!HoldsCodeAndData(header, places, file_size)) return kBadArgument;

  // A plain module's code is copied and every section read: past a mebibyte, about a
  // millisecond's work, that is a slow step.
  constexpr std::uint64_t kSlowWork = std::uint64_t{1} << 20;
  const auto work = Sum({header.CodeBeforeHeader() ? 0 : header.code_size, header.data_size,
                         header.texts_size, header.relocations_size});
  if (!work || *work > kSlowWork) code.BeforeSlowWork();

  const CodeNeed code_need = code.TakeCode(file, located.location);
  if (code_need.error != kNoError) return code_need.error;
  const auto image_need = Sum({code_need.memory, header.stack_need, header.data_size});
  if (!image_need || *image_need > limits.memory_held || code_need.writable > limits.writable_held)
    return kTooBigForMemory;
  Section data = ReadSection(file, code, places.data_at, header.data_size, kBadArgument);
  if (data.error != kNoError) return data.error;

  const std::uint64_t texts_at = *places.data_end;
  if (const ErrorNumber error = TakeTexts(file, code, header, texts_at, file_size, module.texts);
      error != kNoError) {
    return error;
  }
  if (const ErrorNumber error =
          Relocate(file, code, texts_at + header.texts_size, header, file_size, data.bytes);
      error != kNoError) {
    return error;
  }
  module.header = header;
  module.data = std::move(data.bytes);
  return kNoError;
}

}  // namespace tokos
