/*
 * Builds web images in memory, each a header, a loader text and a wasm module, and checks what
 * CheckWebImage reports about them. Small encoders assemble a module section by section,
 * EncodeWebImage wraps it with a loader, and the result is read back through an in-memory
 * ByteSource. The tests compare the reported error, marker, memory need and part offsets; the
 * malformed images each differ from a good one by a small change.
 */
#include "lifecycle/web_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "lifecycle/handoff_state.hpp"

namespace tokos {
namespace {

class StringBytes final : public ByteSource {
 public:
  explicit StringBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  // Returns a short count at the end of the bytes and 0 at or past it: with 10 bytes, a read of 4
  // at offset 8 copies 2. The first test also keeps the subtraction below from wrapping.
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, n);
    return static_cast<long>(n);
  }

 private:
  std::string bytes_;
};

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 200 becomes
// C8 01.
std::string Leb(std::uint64_t value) {
  std::string bytes;
  // The body runs before the test, so that 0 still yields one byte.
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    bytes += static_cast<char>(byte);
  } while (value != 0);
  return bytes;
}

std::string Section(std::uint8_t id, const std::string& payload) {
  return std::string(1, static_cast<char>(id)) + Leb(payload.size()) + payload;
}

// Only the name carries its own length; the payload runs to the end of the section, so one extra
// byte there changes the marker.
std::string Custom(const std::string& name, const std::string& payload) {
  return Section(0, Leb(name.size()) + name + payload);
}

// A wasm module of the sections given: a memory of `pages` and the runtime's marker by default.
struct Wasm {
  // The minimum of the defined memory; its maximum is written as twice this.
  std::uint32_t pages = 16;
  std::string marker = std::string(kRuntimeMarker);
  std::function<void(std::string&)> change;

  std::string Bytes() const {
    // The length is given because the text starts with a NUL byte, which would otherwise end it at
    // once.
    std::string bytes("\0asm\1\0\0\0", 8);
    bytes += Section(1, Leb(1) + "\x60\x00\x00");  // one type: () -> ()
    // An imported function and an imported memory of one page, as an emscripten build may have.
    bytes += Section(2, Leb(2) + Leb(3) + "env" + Leb(1) + "f" + '\0' + Leb(0) + Leb(3) + "env" +
                            Leb(6) + "memory" + '\2' + '\0' + Leb(1));
    bytes += Section(5, Leb(1) + '\1' + Leb(pages) + Leb(pages * 2));
    if (!marker.empty()) bytes += Custom("tokos", marker);
    bytes += Custom("name", "anything");
    // Runs last, so a change sees the whole module and whatever it appends follows the other
    // sections.
    if (change) change(bytes);
    return bytes;
  }
};

WebImageFacts Check(const std::string& image, std::uint64_t memory = web_image::kPageMemory) {
  return CheckWebImage(StringBytes(image), image.size(), memory);
}

TEST(WebImage, AGoodImageIsFoundWithItsMarkerItsMemoryAndItsParts) {
  const std::string loader = "var TokosProgram = function() {};";
  const std::string wasm = Wasm{}.Bytes();
  const WebImageFacts facts = Check(EncodeWebImage(loader, wasm));
  EXPECT_EQ(facts.error, kNoError);
  EXPECT_TRUE(facts.takes_hand_over);
  // The minimum counts, not the maximum of 32 pages: 1 + 16 = 17.
  EXPECT_EQ(facts.memory_need, 17 * 65536U) << "the imported page and the 16 defined";
  EXPECT_EQ(facts.loader_at, web_image::kHeaderSize);
  EXPECT_EQ(facts.loader_size, loader.size());
  EXPECT_EQ(facts.wasm_at, web_image::kHeaderSize + loader.size());
  EXPECT_EQ(facts.wasm_size, wasm.size());
}

// A missing or different marker is no error; it only leaves takes_hand_over false. The match is
// exact, down to a trailing NUL.
TEST(WebImage, TheMarkerDecidesWhetherTheProgramTakesTheState) {
  const struct {
    const char* name;
    std::string marker;
  } cases[] = {
      {"none", ""},
      {"another version's", "tokos runtime: takes the hand-over state 1"},
      {"with its end byte", std::string(kRuntimeMarker) + '\0'},
  };
  for (const auto& c : cases) {
    const WebImageFacts facts = Check(EncodeWebImage("x", Wasm{.marker = c.marker}.Bytes()));
    EXPECT_EQ(facts.error, kNoError) << c.name;
    EXPECT_FALSE(facts.takes_hand_over) << c.name;
  }
}

TEST(WebImage, MoreMemoryThanThePageGivesIs258) {
  const std::string image = EncodeWebImage("x", Wasm{.pages = 100}.Bytes());
  // 100 defined pages and the imported one need exactly 101 pages; an equal limit passes and one
  // byte less fails.
  EXPECT_EQ(Check(image, 101 * 65536).error, kNoError);
  EXPECT_EQ(Check(image, 101 * 65536 - 1).error, kTooBigForMemory);
}

TEST(WebImage, AMalformedImageIs206) {
  const std::string wasm = Wasm{}.Bytes();
  const std::string good = EncodeWebImage("x", wasm);
  const auto changed = [&](std::size_t at, char byte) {
    std::string image = good;
    image[at] = byte;
    return image;
  };
  // Changes the module before it is wrapped, so the image is encoded around the changed bytes and
  // the fault lies in the wasm alone.
  const auto with_wasm = [](const std::function<void(std::string&)>& change) {
    return EncodeWebImage("x", Wasm{.change = change}.Bytes());
  };
  const struct {
    const char* name;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"shorter than its header", good.substr(0, web_image::kHeaderSize - 1)},
      {"another magic", changed(7, 'X')},
      {"another version", changed(8, 2)},
      {"without a loader", EncodeWebImage("", wasm)},
      {"a byte short", good.substr(0, good.size() - 1)},
      {"a byte over", good + '\0'},
      {"a loader size past the end", changed(16 + 5, 1)},
      {"a wasm without its magic", with_wasm([](std::string& b) { b[1] = 'A'; })},
      {"a wasm of another version", with_wasm([](std::string& b) { b[4] = 2; })},
      {"a section past the end",
       with_wasm([](std::string& b) { b += Section(11, "abc").substr(0, 3); })},
      {"an unknown section", with_wasm([](std::string& b) { b += Section(14, ""); })},
      {"a number of six bytes",
       with_wasm([](std::string& b) { b += "\x0b\x80\x80\x80\x80\x80\x00"; })},
      {"a memory section with bytes left",
       with_wasm([](std::string& b) { b += Section(5, Leb(1) + '\0' + Leb(1) + 'x'); })},
      {"a memory of unknown limits",
       with_wasm([](std::string& b) { b += Section(5, Leb(1) + '\7' + Leb(1)); })},
      {"an import of an unknown kind", with_wasm([](std::string& b) {
         // One import, "b" from "a", with kind byte 5; the good module uses 0 for its function and
         // 2 for its memory.
         b += Section(2, Leb(1) + Leb(1) + "a" + Leb(1) + "b" + '\5');
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.image).error, kBadModule) << c.name;
}

}  // namespace
}  // namespace tokos
