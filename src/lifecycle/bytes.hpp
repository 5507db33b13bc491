#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tokos {

// Little-endian numbers in and out of byte strings, for the module and the hand-over state.
inline void PutLe(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t GetLe(const std::uint8_t* at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return value;
}

class ByteWriter {
 public:
  ByteWriter() = default;
  // Room for `expected` bytes from the start: no copy as the bytes grow.
  explicit ByteWriter(std::size_t expected) { bytes_.reserve(expected); }
  void Number(std::uint64_t value, std::size_t width) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + width);
    PutLe(reinterpret_cast<std::uint8_t*>(bytes_.data()) + at, value, width);
  }
  void Bytes(std::string_view bytes) { bytes_ += bytes; }
  void Sized(std::string_view bytes) {
    Number(bytes.size(), 8);
    Bytes(bytes);
  }
  const std::string& Result() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads what a ByteWriter wrote; every read past the end fails, and stays failed.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Number(std::size_t width) {
    if (!Has(width)) return 0;
    const std::uint64_t value = GetLe(bytes_.data() + at_, width);
    at_ += width;
    return value;
  }
  std::string_view Bytes(std::size_t count) {
    if (!Has(count)) return {};
    const std::string_view view(reinterpret_cast<const char*>(bytes_.data()) + at_, count);
    at_ += count;
    return view;
  }
  std::string_view Sized() { return Bytes(static_cast<std::size_t>(Number(8))); }
  bool Ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  bool Has(std::size_t count) {
    if (!ok_ || count > bytes_.size() - at_) ok_ = false;
    return ok_;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tokos
