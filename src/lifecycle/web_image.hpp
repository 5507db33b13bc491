#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/error_number.hpp"
#include "lifecycle/byte_source.hpp"
#include "lifecycle/module_checks.hpp"

namespace tokos {

// The code of a module made for the page: the next program's loader (the JavaScript that
// instantiates it) and its WebAssembly module, behind a small header of their own.
//
//   0  magic "TOKOSWEB"     8  version (2 bytes), 1     10  reserved (6 bytes), 0
//   16 loader size (8)      24 wasm size (8)            32  the loader, then the wasm
//
// Every number is little-endian; the image is exactly the two parts long.
namespace web_image {
inline constexpr std::array<std::uint8_t, 8> kMagic = {'T', 'O', 'K', 'O', 'S', 'W', 'E', 'B'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;
// The custom section of the wasm that carries the runtime's marker.
inline constexpr std::string_view kMarkerSection = "tokos";
// What a page gives a program at most: the 2 GiB a 32-bit wasm memory can grow to.
inline constexpr std::uint64_t kPageMemory = std::uint64_t{2} << 30;
}  // namespace web_image

std::string EncodeWebImage(std::string_view loader, std::string_view wasm);

struct WebImageFacts {
  ErrorNumber error = kNoError;
  // The wasm carries the runtime's marker: a program built on this runtime, which takes the
  // state.
  bool takes_hand_over = false;
  // The memory the wasm starts with.
  std::uint64_t memory_need = 0;
  std::uint64_t loader_at = 0;
  std::uint64_t loader_size = 0;
  std::uint64_t wasm_at = 0;
  std::uint64_t wasm_size = 0;
};

// What the page can check before it compiles: the header, a loader that is there, and a wasm
// module whose sections all lie within it, the marker among them, its memory within
// `memory_held` (else 258). A malformed image is 206; the page's compile checks the rest.
WebImageFacts CheckWebImage(const ByteSource& image, std::uint64_t size, std::uint64_t memory_held);

// The page's check of a module's code: it runs only a web image, in a plain module; an ELF
// program, a script and the standalone form are code it cannot start (206).
class WebImageCode final : public CodeCheck {
 public:
  explicit WebImageCode(std::uint64_t memory_held) : memory_held_(memory_held) {}
  ErrorNumber ReadError(int /*error*/) const override { return kPlatformError; }
  CodeNeed TakeCode(const ByteSource& file, const ModuleLocation& location) override;
  // What the check found of the image, its places counted from the start of the file.
  const WebImageFacts& Facts() const { return facts_; }

 private:
  std::uint64_t memory_held_;
  WebImageFacts facts_;
};

}  // namespace tokos
