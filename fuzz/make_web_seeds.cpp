// Writes the seeds of the page's fuzz targets at build time, by this build's own encoders and
// stamp: a web image, and modules for the page with and without the runtime's marker.
#include <fstream>
#include <string>

#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/handoff_state.hpp"
#include "lifecycle/module_format.hpp"
#include "lifecycle/web_image.hpp"

namespace {

std::string Leb(std::size_t value) {
  std::string bytes;
  do {
    char byte = static_cast<char>(value & 0x7F);
    value >>= 7;
    if (value != 0) byte = static_cast<char>(byte | 0x80);
    bytes += byte;
  } while (value != 0);
  return bytes;
}

std::string Section(char id, const std::string& payload) {
  return std::string(1, id) + Leb(payload.size()) + payload;
}

// A wasm module as an emscripten build has its parts: a type, an imported function and memory,
// a memory of its own, and the marker when it is given.
std::string Wasm(const std::string& marker) {
  std::string bytes("\0asm\1\0\0\0", 8);
  bytes += Section(1, Leb(1) + "\x60\x00\x00");
  bytes += Section(2, Leb(2) + Leb(3) + "env" + Leb(1) + "f" + '\0' + Leb(0) + Leb(3) + "env" +
                          Leb(6) + "memory" + '\2' + '\0' + Leb(1));
  bytes += Section(5, Leb(1) + '\1' + Leb(2) + Leb(4));
  if (!marker.empty()) bytes += Section(0, Leb(5) + "tokos" + marker);
  return bytes;
}

std::string Module(const std::string& image) {
  const std::string data = "abcdefgh";
  const std::string texts = tokos::module::EncodeTexts({"first", "second"});
  const std::string relocations = tokos::module::EncodeRelocations({0});
  tokos::module::Header header;
  header.flags = tokos::module::kWebImage | tokos::module::kBuiltOnRuntime;
  header.stamp = tokos::RunningStamp();
  header.code_size = image.size();
  header.data_size = data.size();
  header.texts_size = texts.size();
  header.relocations_size = relocations.size();
  const auto head = tokos::module::EncodeHeader(header);
  return std::string(head.begin(), head.end()) + image + data + texts + relocations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  const std::string loader = "var TokosProgram = function() {};";
  const std::string image = tokos::EncodeWebImage(loader, Wasm(std::string(tokos::kRuntimeMarker)));
  std::ofstream(folder + "/image", std::ios::binary) << image;
  std::ofstream(folder + "/module", std::ios::binary) << Module(image);
  std::ofstream(folder + "/foreign", std::ios::binary)
      << Module(tokos::EncodeWebImage(loader, Wasm("")));
  return 0;
}
