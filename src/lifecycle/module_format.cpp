/*
 * Turns a module's header, trailer, texts and relocations into little-endian bytes and back,
 * through PutLe and GetLe. Each encoder and its decoder must keep the same offsets and widths, or
 * modules already packed can no longer be read. Header and trailer numbers come out as they stand
 * in the bytes, so the caller has to hold them against the file and the memory. Nothing is kept
 * between calls.
 */
#include "lifecycle/module_format.hpp"

#include <algorithm>

#include "lifecycle/bytes.hpp"

namespace tokos::module {

bool HasSignature(std::span<const std::uint8_t> bytes) {
  // The length goes first: std::equal reads eight bytes of the span without knowing where it ends.
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& header) {
  // Zeroed as a whole, so bytes 56 to 127, which no field covers, are written as zeros.
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::copy(kSignature.begin(), kSignature.end(), bytes.begin());
  PutLe(&bytes[offset::kVersion], header.version, 2);
  PutLe(&bytes[offset::kRevision], header.revision, 2);
  PutLe(&bytes[offset::kFlags], header.flags, 2);
  PutLe(&bytes[offset::kStamp], header.stamp, 2);
  PutLe(&bytes[offset::kCodeSize], header.code_size, 8);
  PutLe(&bytes[offset::kDataSize], header.data_size, 8);
  PutLe(&bytes[offset::kTextsSize], header.texts_size, 8);
  PutLe(&bytes[offset::kRelocationsSize], header.relocations_size, 8);
  PutLe(&bytes[offset::kStackNeed], header.stack_need, 8);
  return bytes;
}

Header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
  Header header;
  header.version = static_cast<std::uint16_t>(GetLe(&bytes[offset::kVersion], 2));
  header.revision = static_cast<std::uint16_t>(GetLe(&bytes[offset::kRevision], 2));
  header.flags = static_cast<std::uint16_t>(GetLe(&bytes[offset::kFlags], 2));
  header.stamp = static_cast<std::uint16_t>(GetLe(&bytes[offset::kStamp], 2));
  header.code_size = GetLe(&bytes[offset::kCodeSize], 8);
  header.data_size = GetLe(&bytes[offset::kDataSize], 8);
  header.texts_size = GetLe(&bytes[offset::kTextsSize], 8);
  header.relocations_size = GetLe(&bytes[offset::kRelocationsSize], 8);
  header.stack_need = GetLe(&bytes[offset::kStackNeed], 8);
  return header;
}

std::array<std::uint8_t, kTrailerSize> EncodeTrailer(std::uint64_t module_offset) {
  std::array<std::uint8_t, kTrailerSize> trailer{};
  PutLe(trailer.data(), module_offset, 8);
  std::copy(kTrailerMagic.begin(), kTrailerMagic.end(), trailer.begin() + 8);
  return trailer;
}

std::optional<std::uint64_t> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> trailer) {
  // The magic in bytes 8 to 15 decides; the offset before it may still point outside the file.
  if (!std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), trailer.begin() + 8))
    return std::nullopt;
  return GetLe(trailer.data(), 8);
}

std::string EncodeTexts(const std::vector<std::string>& texts) {
  ByteWriter out;
  for (const std::string& text : texts) {
    // An empty text is just its two length bytes. A text above kMaxTextLength makes a list that
    // CountTexts refuses.
    out.Number(text.size(), 2);
    out.Bytes(text);
  }
  return out.Result();
}

std::optional<std::size_t> CountTexts(std::span<const std::uint8_t> bytes) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < bytes.size(); ++count) {
    if (bytes.size() - at < 2) return std::nullopt;
    const auto length = static_cast<std::size_t>(GetLe(&bytes[at], 2));
    at += 2;
    // Compared with what is left, so nothing can wrap: a length of 3 with two bytes left gives
    // none. An empty list counts as zero texts.
    if (length > kMaxTextLength || length > bytes.size() - at) return std::nullopt;
    at += length;
  }
  return count;
}

std::optional<std::vector<std::string>> DecodeTexts(std::span<const std::uint8_t> bytes) {
  // This walk proves every length, so the loop below reads without checks of its own.
  if (!CountTexts(bytes)) return std::nullopt;
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto length = static_cast<std::size_t>(GetLe(&bytes[at], 2));
    texts.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 2), length);
    at += 2 + length;
  }
  return texts;
}

std::string EncodeRelocations(const std::vector<std::uint32_t>& fields) {
  ByteWriter out;
  for (const std::uint32_t field : fields) out.Number(field, kRelocationSize);
  return out.Result();
}

bool ApplyRelocations(std::span<const std::uint8_t> relocations, std::uint32_t base,
                      std::string& data) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
  for (std::size_t i = 0; i + kRelocationSize <= relocations.size(); i += kRelocationSize) {
    const auto field = GetLe(&relocations[i], kRelocationSize);
    // The first test keeps the subtraction from wrapping. In 10 bytes of data, field 6 fits and
    // field 7 does not.
    if (field > data.size() || data.size() - field < 4) return false;
    const auto value = static_cast<std::uint32_t>(GetLe(bytes + field, 4));
    // The sum is taken modulo 2^32, and a field named twice gets the base twice.
    PutLe(bytes + field, static_cast<std::uint32_t>(value + base), 4);
  }
  return true;
}

}  // namespace tokos::module
