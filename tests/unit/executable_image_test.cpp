/*
 * Builds small ELF images and scripts in memory and compares what CheckExecutableImage finds in
 * them with a table of expected results. Program lays out an image's bytes, StringBytes serves
 * them as a file would, and Files stands in for the file system when an image or script names an
 * interpreter. The main test passes each row's image with the same Files to the check, then
 * compares the error and, for images accepted, the memory needs and the two flags.
 */
#include "platform/linux/executable_image.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lifecycle/handoff_state.hpp"
#include "platform/linux/runtime_note.hpp"

namespace tokos {
namespace {

#if defined(__x86_64__)
// The images are made for the machine the test is built for, so that the other rows are not
// refused for the reason the EM_S390 row is.
constexpr std::uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = EM_AARCH64;
#endif

constexpr std::uint64_t kPage = 4096;

class StringBytes final : public ByteSource {
 public:
  explicit StringBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    // Comes before the subtraction below, which is unsigned and would wrap for an offset past the
    // end. A read that crosses the end is short: of ten bytes, four asked for at offset 8 give
    // two.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, n);
    return static_cast<long>(n);
  }

 private:
  std::string bytes_;
};

// A small ELF program made field by field: a code segment that is the whole file, the entry in
// it, and a writable segment of memory only, two pages above it, that ends on a page boundary. Its
// span is three pages, its writable part one. An interpreter's name and a note stand behind the
// program headers when asked for.
struct Program {
  std::uint64_t base = 0x400000;
  std::uint16_t type = ET_EXEC;
  std::string interpreter;            // a PT_INTERP, unless empty
  std::string note_name;              // a PT_NOTE with the runtime's type and marker, unless empty
  std::size_t descriptor_before = 0;  // a note of another kind ahead of the marker, with this
                                      // many bytes of descriptor, unless 0
  std::vector<Elf64_Phdr> before;     // segments ahead of the two
  // Called last, when every offset and size is set, so a row can spoil a single field of an
  // otherwise valid image. The bytes behind the program headers are no longer affected by it.
  std::function<void(Elf64_Ehdr&, std::vector<Elf64_Phdr>&)> change;

  std::string Bytes() const {
    std::vector<Elf64_Phdr> segments = before;
    const std::size_t code = segments.size();
    // Room for the code and the writable segment, filled in only after the loop, since both depend
    // on the size of the whole file. The index stays good when the push_backs below move the
    // vector's elements.
    segments.resize(code + 2);
    if (!interpreter.empty()) segments.push_back(Elf64_Phdr{.p_type = PT_INTERP});
    if (!note_name.empty()) segments.push_back(Elf64_Phdr{.p_type = PT_NOTE});
    // Needs the final number of segments: the tail begins right behind the last program header,
    // and the offsets below count from there.
    const std::size_t headers = sizeof(Elf64_Ehdr) + segments.size() * sizeof(Elf64_Phdr);
    std::string tail;
    // Rounds the tail up to a multiple of four, as note fields need: the 11 bytes of "/lib/ld.so"
    // and its NUL become 12. The headers are 64 and 56 bytes each, so a multiple of four in the
    // tail is one in the file too.
    const auto padded = [&](std::string_view bytes) {
      tail.append(bytes);
      tail.resize((tail.size() + 3) & ~std::size_t{3}, '\0');
    };
    for (Elf64_Phdr& segment : segments) {
      if (segment.p_type == PT_INTERP) {
        segment.p_offset = headers + tail.size();
        segment.p_filesz = interpreter.size() + 1;
        padded(std::string(interpreter) + '\0');
      } else if (segment.p_type == PT_NOTE) {
        segment.p_offset = headers + tail.size();
        // Both sizes count the closing NUL but not the padding behind it; a reader has to round
        // them up itself.
        const Elf64_Nhdr note{static_cast<Elf64_Word>(note_name.size() + 1),
                              static_cast<Elf64_Word>(kRuntimeMarker.size() + 1), kRuntimeNoteType};
        // With a descriptor of 5 this puts 12 + 4 + 8 = 24 bytes ahead of the marker's note. A
        // reader that steps over the 5 bytes without their padding looks for the next note at 21
        // and misses it.
        if (descriptor_before != 0) {
          const Elf64_Nhdr other{4, static_cast<Elf64_Word>(descriptor_before), 0x7e57};
          padded(std::string_view(reinterpret_cast<const char*>(&other), sizeof other));
          padded(std::string("GNU", 4));
          padded(std::string(descriptor_before, '\x5a'));
        }
        padded(std::string_view(reinterpret_cast<const char*>(&note), sizeof note));
        padded(note_name + '\0');
        padded(std::string(kRuntimeMarker) + '\0');
        segment.p_filesz = headers + tail.size() - segment.p_offset;
      }
    }
    const std::uint64_t size = headers + tail.size();
    segments[code] = {.p_type = PT_LOAD,
                      .p_flags = PF_R | PF_X,
                      .p_offset = 0,
                      .p_vaddr = base,
                      .p_paddr = base,
                      .p_filesz = size,
                      .p_memsz = size,
                      .p_align = kPage};
    // Offset and address are both `size` past a page boundary, because ELF wants them equal modulo
    // the alignment. The plain program has 64 + 2 * 56 = 176 bytes, so this segment takes 4096 -
    // 176 = 3920 and ends exactly three pages above the base. The file has to stay shorter than a
    // page, or the subtraction wraps.
    segments[code + 1] = {.p_type = PT_LOAD,
                          .p_flags = PF_R | PF_W,
                          .p_offset = size,
                          .p_vaddr = base + 2 * kPage + size,
                          .p_paddr = base + 2 * kPage + size,
                          .p_filesz = 0,
                          .p_memsz = kPage - size,
                          .p_align = kPage};
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = type;
    header.e_machine = kThisMachine;
    header.e_version = EV_CURRENT;
    // The first byte behind the ELF header: it holds no instructions, but lies inside the
    // executable segment, which is what the check looks at.
    header.e_entry = base + sizeof(Elf64_Ehdr);
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(segments.size());
    if (change) change(header, segments);
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(reinterpret_cast<const char*>(segments.data()),
                 segments.size() * sizeof(Elf64_Phdr));
    return bytes + tail;
  }
};

// The interpreters the images name, as files that need not exist on this machine.
class Files final : public InterpreterFiles {
 public:
  Files() {
    const std::string loader = Program{.base = 0, .type = ET_DYN}.Bytes();
    files_["/lib/ld.so"] = loader;
    // The same loader under a relative name, so that the row naming it is refused for the name and
    // not because the file is missing.
    files_["lib/ld.so"] = loader;
    // Needs the loader besides itself, which makes it valid for a script but not as another
    // program's interpreter.
    files_["/bin/sh"] = Program{.interpreter = "/lib/ld.so"}.Bytes();
    files_["/lib/runtime"] = Program{.note_name = std::string(kRuntimeNoteName)}.Bytes();
    files_["/lib/script-ld"] = "#!/bin/sh\n";
    // /s/1 to /s/5: each a script whose interpreter is the one before, /s/1's /bin/sh.
    files_["/s/1"] = "#!/bin/sh\n";
    for (int i = 2; i <= 5; ++i)
      files_["/s/" + std::to_string(i)] = "#!/s/" + std::to_string(i - 1) + "\n";
  }
  InterpreterFile Open(const std::string& path) override {
    InterpreterFile file;
    const auto found = files_.find(path);
    if (found == files_.end()) {
      file.error = kNoSuchFile;
      return file;
    }
    // Each opening gets its own copy of the bytes, independent of the map and of other openings.
    file.bytes = std::make_unique<StringBytes>(found->second);
    file.size = found->second.size();
    return file;
  }

 private:
  std::map<std::string, std::string> files_;
};

struct Expected {
  ErrorNumber error = kNoError;
  std::uint64_t memory = 0;
  std::uint64_t writable = 0;
  bool script = false;
  bool takes_hand_over = false;
};

TEST(ExecutableImage, WhatTheKernelWouldStartAndTheMemoryItTakes) {
  const Expected program{.memory = 3 * kPage, .writable = kPage};
  // The loader has the same shape as the program, so both needs double: 3 + 3 pages, of which 1 +
  // 1 are writable.
  const Expected with_loader{.memory = 6 * kPage, .writable = 2 * kPage};
  // The same number ExecErrorNumber gives for ENOEXEC.
  const Expected refused{.error = 206};
  struct Row {
    const char* what;
    std::string image;
    Expected expected;
  };
  // A script's needs are those of the program at the end of its chain: /bin/sh and its loader give
  // six pages, /lib/runtime alone three. The image itself counts as a script, so "#!/s/4" makes
  // five with /s/4 down to /s/1, and "#!/s/5" makes six. The empty segment lies at address 0; were
  // it counted, the span would be 0x403000 bytes, 1027 pages instead of three. In the rows that
  // change a segment, s[0] is the code and s[1] the writable memory, as nothing stands before
  // them.
  const Row rows[] = {
      {"a static program, its code segment ending where the file ends", Program{}.Bytes(), program},
      {"a position-independent program linked at 0", Program{.base = 0, .type = ET_DYN}.Bytes(),
       program},
      {"a program linked below the lowest address the kernel maps", Program{.base = 0x8000}.Bytes(),
       refused},
      {"a program with an interpreter, which takes memory of its own",
       Program{.interpreter = "/lib/ld.so"}.Bytes(), with_loader},
      {"a program with the runtime's marker",
       Program{.note_name = std::string(kRuntimeNoteName)}.Bytes(),
       {.memory = 3 * kPage, .writable = kPage, .takes_hand_over = true}},
      {"the marker behind a note whose descriptor of five bytes is padded to eight",
       Program{.note_name = std::string(kRuntimeNoteName), .descriptor_before = 5}.Bytes(),
       {.memory = 3 * kPage, .writable = kPage, .takes_hand_over = true}},
      {"a note whose name only begins with the marker's",
       Program{.note_name = "tokos-like"}.Bytes(), program},
      {"an empty segment below the program takes nothing",
       Program{.before = {{.p_type = PT_LOAD, .p_flags = PF_R, .p_align = kPage}}}.Bytes(),
       program},
      {"a program for another machine",
       Program{.change = [](Elf64_Ehdr& h, auto&) { h.e_machine = EM_S390; }}.Bytes(), refused},
      {"a segment with more bytes in the file than in memory",
       Program{.change = [](Elf64_Ehdr&,
                            std::vector<Elf64_Phdr>& s) { s[0].p_memsz = s[0].p_filesz - 1; }}
           .Bytes(),
       refused},
      {"an entry just past the end of its code",
       Program{
           .change = [](Elf64_Ehdr& h,
                        std::vector<Elf64_Phdr>& s) { h.e_entry = s[0].p_vaddr + s[0].p_memsz; }}
           .Bytes(),
       refused},
      {"an entry in memory that may not be executed",
       Program{
           .change = [](Elf64_Ehdr& h, std::vector<Elf64_Phdr>& s) { h.e_entry = s[1].p_vaddr; }}
           .Bytes(),
       refused},
      {"an interpreter named relative to the current directory",
       Program{.interpreter = "lib/ld.so"}.Bytes(), refused},
      {"a script as a program's interpreter", Program{.interpreter = "/lib/script-ld"}.Bytes(),
       refused},
      {"a program's interpreter with an interpreter of its own",
       Program{.interpreter = "/bin/sh"}.Bytes(), refused},
      {"a script",
       "#!/bin/sh\nexit 0\n",
       {.memory = 6 * kPage, .writable = 2 * kPage, .script = true}},
      {"a tab before the interpreter and before its argument",
       "#!\t/bin/sh\t-e\n",
       {.memory = 6 * kPage, .writable = 2 * kPage, .script = true}},
      {"a script whose interpreter has the marker: the script is what runs",
       "#!/lib/runtime\n",
       {.memory = 3 * kPage, .writable = kPage, .script = true}},
      {"five scripts in a row, as many as the kernel starts",
       "#!/s/4\n",
       {.memory = 6 * kPage, .writable = 2 * kPage, .script = true}},
      {"six scripts in a row", "#!/s/5\n", refused},
  };
  Files files;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ImageFacts facts = CheckExecutableImage(StringBytes(row.image), row.image.size(), files);
    EXPECT_EQ(facts.error, row.expected.error);
    // For a refused image only the error number is compared; the row leaves the other fields at
    // their defaults.
    if (row.expected.error != kNoError) continue;
    EXPECT_EQ(facts.memory_need, row.expected.memory);
    EXPECT_EQ(facts.writable_need, row.expected.writable);
    EXPECT_EQ(facts.script, row.expected.script);
    EXPECT_EQ(facts.takes_hand_over, row.expected.takes_hand_over);
  }
}

}  // namespace
}  // namespace tokos
