#include "platform/linux/executable_image.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "lifecycle/handoff_state.hpp"
#include "platform/linux/file_errors.hpp"
#include "platform/linux/read_at.hpp"
#include "platform/linux/runtime_note.hpp"

namespace tokos {

namespace {

static_assert(sizeof(void*) == 8, "the image check reads 64-bit ELF programs");
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using NoteHeader = Elf64_Nhdr;

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "name the ELF machine of this platform"
#endif

// The kernel reads a script's interpreter line from its first 256 bytes, and starts at most
// five scripts in a row, each the interpreter of the one before: a sixth is ELOOP. A program's
// own interpreter is no step of that chain.
constexpr std::size_t kInterpreterLineLimit = 256;
constexpr int kMaxScriptsInARow = 5;
// Below this the kernel maps nothing (vm.mmap_min_addr); above the lower half of the address
// space nothing a process may have. Both are far from where programs are linked.
constexpr std::uint64_t kLowestAddress = 1 << 16;
constexpr std::uint64_t kAddressLimit = std::uint64_t{1} << 46;
constexpr std::uint64_t kPage = 4096;
// The notes of a program are a few hundred bytes; a note segment larger than this is not read.
constexpr std::uint64_t kMaxNotes = 64 * 1024;

std::uint64_t PageDown(std::uint64_t at) { return at & ~(kPage - 1); }
std::uint64_t PageUp(std::uint64_t at) { return PageDown(at + kPage - 1); }

// a + b, or none when it overflows.
std::optional<std::uint64_t> Add(std::uint64_t a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
  return a + b;
}

bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

ImageFacts Malformed() {
  ImageFacts facts;
  facts.error = kBadModule;
  return facts;
}

ImageFacts Failed(ErrorNumber error) {
  ImageFacts facts;
  facts.error = error;
  return facts;
}

// An image that ends early is malformed.
ErrorNumber ReadFailure(int outcome) {
  return ReadOutcomeNumber(outcome, kBadModule, FileErrorNumber);
}

bool IsMarker(std::string_view notes) {
  while (notes.size() >= sizeof(NoteHeader)) {
    NoteHeader note{};
    std::memcpy(&note, notes.data(), sizeof note);
    notes.remove_prefix(sizeof note);
    const std::uint64_t name_room = (std::uint64_t{note.n_namesz} + 3) & ~std::uint64_t{3};
    const std::uint64_t desc_room = (std::uint64_t{note.n_descsz} + 3) & ~std::uint64_t{3};
    if (name_room > notes.size() || desc_room > notes.size() - name_room) return false;
    const std::string_view name = notes.substr(0, note.n_namesz);
    const std::string_view desc = notes.substr(name_room, note.n_descsz);
    if (note.n_type == kRuntimeNoteType &&
        name == std::string_view(kRuntimeNoteName.data(), kRuntimeNoteName.size() + 1) &&
        desc == std::string_view(kRuntimeMarker.data(), kRuntimeMarker.size() + 1)) {
      return true;
    }
    notes.remove_prefix(name_room + desc_room);
  }
  return false;
}

ImageFacts CheckImage(const ByteSource& image, std::uint64_t size, InterpreterFiles& interpreters,
                      int scripts, bool as_interpreter);

// A program interpreter (PT_INTERP) must be an ELF program without one of its own; a script's
// interpreter may be anything the kernel starts. `scripts` counts the scripts in the chain before
// the interpreter.
ImageFacts CheckInterpreter(const std::string& path, InterpreterFiles& interpreters, int scripts,
                            bool program_interpreter) {
  const InterpreterFile file = interpreters.Open(path);
  if (file.error != kNoError) return Failed(file.error);
  ImageFacts facts = CheckImage(*file.bytes, file.size, interpreters, scripts, program_interpreter);
  facts.takes_hand_over = false;
  return facts;
}

// The ELF header of a program this machine runs: 64-bit, little-endian, of this machine, an
// executable or a position-independent one, with program headers (at most a page of them) that
// lie within the image.
ErrorNumber ReadElfHeader(const ByteSource& image, std::uint64_t size, ElfHeader& header) {
  if (size < sizeof header) return kBadModule;
  if (const int got = ReadFully(image, 0, reinterpret_cast<std::uint8_t*>(&header), sizeof header);
      got != 0) {
    return ReadFailure(got);
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_machine != kMachine ||
      header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 ||
      header.e_phnum * sizeof(ProgramHeader) > kPage ||
      !Within(header.e_phoff, header.e_phnum * sizeof(ProgramHeader), size)) {
    return kBadModule;
  }
  return kNoError;
}

ErrorNumber ReadProgramHeaders(const ByteSource& image, const ElfHeader& header,
                               std::vector<ProgramHeader>& headers) {
  headers.resize(header.e_phnum);
  const int got = ReadFully(image, header.e_phoff, reinterpret_cast<std::uint8_t*>(headers.data()),
                            headers.size() * sizeof(ProgramHeader));
  return got == 0 ? kNoError : ReadFailure(got);
}

// What the program headers say, gathered segment by segment.
struct Segments {
  ImageFacts facts;
  bool loads = false;
  bool entry_runs = false;
  std::uint64_t lowest = 0;
  std::uint64_t end = 0;  // of the segments so far, which must come in address order
  std::string interpreter;
};

// A loadable segment: inside the image, aligned as it is mapped, after the one before it, at
// addresses a process may have. False when it is not.
bool TakeLoad(const ProgramHeader& segment, std::uint64_t entry, std::uint64_t size,
              Segments& seen) {
  const auto last = Add(segment.p_vaddr, segment.p_memsz);
  const bool aligned = (segment.p_align & (segment.p_align - 1)) == 0 &&
                       (segment.p_vaddr % kPage) == (segment.p_offset % kPage);
  if (!Within(segment.p_offset, segment.p_filesz, size) || segment.p_filesz > segment.p_memsz ||
      !aligned || !last || segment.p_vaddr < seen.end || *last > kAddressLimit) {
    return false;
  }
  if (segment.p_memsz == 0) return true;
  if (!seen.loads) seen.lowest = PageDown(segment.p_vaddr);
  seen.loads = true;
  seen.end = *last;
  if ((segment.p_flags & PF_W) != 0)
    seen.facts.writable_need += PageUp(*last) - PageDown(segment.p_vaddr);
  if ((segment.p_flags & PF_X) != 0 && entry >= segment.p_vaddr && entry < *last)
    seen.entry_runs = true;
  return true;
}

// The program's interpreter (PT_INTERP), one at most and none for an interpreter itself: the
// kernel opens it by this name, relative to the current directory unless absolute.
ErrorNumber TakeInterpreterName(const ByteSource& image, const ProgramHeader& segment,
                                std::uint64_t size, bool as_interpreter, Segments& seen) {
  if (as_interpreter || !seen.interpreter.empty() || segment.p_filesz < 2 ||
      segment.p_filesz > 4096 || !Within(segment.p_offset, segment.p_filesz, size)) {
    return kBadModule;
  }
  std::string& name = seen.interpreter;
  name.resize(segment.p_filesz);
  if (const int got = ReadFully(image, segment.p_offset,
                                reinterpret_cast<std::uint8_t*>(name.data()), name.size());
      got != 0) {
    return ReadFailure(got);
  }
  if (name.back() != '\0' || name.front() != '/' || name.find('\0') != name.size() - 1)
    return kBadModule;
  name.pop_back();
  return kNoError;
}

// Notes the kernel never reads: only the runtime's marker is looked for there, in a segment of
// at most kMaxNotes bytes that lies within the image.
void LookForTheMarker(const ByteSource& image, const ProgramHeader& segment, std::uint64_t size,
                      Segments& seen) {
  if (!Within(segment.p_offset, segment.p_filesz, size) || segment.p_filesz > kMaxNotes) return;
  std::string notes(segment.p_filesz, '\0');
  if (ReadFully(image, segment.p_offset, reinterpret_cast<std::uint8_t*>(notes.data()),
                notes.size()) == 0 &&
      IsMarker(notes)) {
    seen.facts.takes_hand_over = true;
  }
}

ErrorNumber TakeSegment(const ByteSource& image, const ProgramHeader& segment,
                        const ElfHeader& header, std::uint64_t size, bool as_interpreter,
                        Segments& seen) {
  switch (segment.p_type) {
    case PT_LOAD:
      return TakeLoad(segment, header.e_entry, size, seen) ? kNoError : kBadModule;
    case PT_INTERP:
      return TakeInterpreterName(image, segment, size, as_interpreter, seen);
    case PT_NOTE:
      if (!as_interpreter) LookForTheMarker(image, segment, size, seen);
      return kNoError;
    default:
      return kNoError;
  }
}

ImageFacts CheckElf(const ByteSource& image, std::uint64_t size, InterpreterFiles& interpreters,
                    int scripts, bool as_interpreter) {
  ElfHeader header{};
  if (const ErrorNumber error = ReadElfHeader(image, size, header); error != kNoError)
    return Failed(error);
  std::vector<ProgramHeader> headers;
  if (const ErrorNumber error = ReadProgramHeaders(image, header, headers); error != kNoError)
    return Failed(error);
  Segments seen;
  for (const ProgramHeader& segment : headers) {
    if (const ErrorNumber error = TakeSegment(image, segment, header, size, as_interpreter, seen);
        error != kNoError) {
      return Failed(error);
    }
  }
  if (!seen.loads || !seen.entry_runs || (header.e_type == ET_EXEC && seen.lowest < kLowestAddress))
    return Malformed();
  // A position-independent program is placed as a whole: its span is what it takes.
  ImageFacts& facts = seen.facts;
  facts.memory_need = PageUp(seen.end) - seen.lowest;
  if (!seen.interpreter.empty()) {
    const ImageFacts of_interpreter =
        CheckInterpreter(seen.interpreter, interpreters, scripts, true);
    if (of_interpreter.error != kNoError) return of_interpreter;
    if (of_interpreter.script) return Malformed();  // a program interpreter must be a program
    facts.memory_need += of_interpreter.memory_need;
    facts.writable_need += of_interpreter.writable_need;
  }
  return facts;
}

ImageFacts CheckScript(const ByteSource& image, std::uint64_t size, InterpreterFiles& interpreters,
                       int scripts) {
  if (scripts >= kMaxScriptsInARow) return Malformed();
  std::array<std::uint8_t, kInterpreterLineLimit> line{};
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size, line.size()));
  if (const int got = ReadFully(image, 0, line.data(), have); got != 0)
    return Failed(ReadFailure(got));
  const std::string_view text(reinterpret_cast<const char*>(line.data()), have);
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return Malformed();
  std::string_view rest = text.substr(2, line_end - 2);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  const std::string_view path = rest.substr(0, rest.find_first_of(" \t"));
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
    return Malformed();
  ImageFacts facts = CheckInterpreter(std::string(path), interpreters, scripts + 1, false);
  facts.script = true;
  return facts;
}

ImageFacts CheckImage(const ByteSource& image, std::uint64_t size, InterpreterFiles& interpreters,
                      int scripts, bool as_interpreter) {
  std::array<std::uint8_t, 4> magic{};
  if (size < magic.size() || ReadFully(image, 0, magic.data(), magic.size()) != 0)
    return Malformed();
  if (magic[0] == ELFMAG0 && magic[1] == ELFMAG1 && magic[2] == ELFMAG2 && magic[3] == ELFMAG3)
    return CheckElf(image, size, interpreters, scripts, as_interpreter);
  if (magic[0] == '#' && magic[1] == '!' && !as_interpreter)
    return CheckScript(image, size, interpreters, scripts);
  return Malformed();
}

class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() override { ::close(fd_); }
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    return ReadFileAt(fd_, offset, into, count);
  }

 private:
  int fd_;
};

// One object, made before the start and never destroyed.
class MachineInterpreters final  // NOLINT(cppcoreguidelines-virtual-class-destructor)
    : public InterpreterFiles {
 public:
  InterpreterFile Open(const std::string& path) override {
    InterpreterFile file;
    const int fd = OpenFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      file.error = OpenErrorNumber(path, errno);
      return file;
    }
    auto bytes = std::make_unique<FileBytes>(fd);
    struct stat info {};
    struct statvfs mount {};
    if (::fstat(fd, &info) != 0 || ::fstatvfs(fd, &mount) != 0) {
      file.error = FileErrorNumber(errno);
    } else if (!S_ISREG(info.st_mode) || (mount.f_flag & ST_NOEXEC) != 0 ||
               ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
      file.error = kAccessDenied;  // as the exec would say: EACCES
    } else {
      file.size = static_cast<std::uint64_t>(info.st_size);
      file.bytes = std::move(bytes);
    }
    return file;
  }
};

// Made before the start, so that its first use, at the hand-over, reads no guard on a page of
// its own.
constinit MachineInterpreters g_machine_interpreters;

}  // namespace

InterpreterFiles& SystemInterpreters() { return g_machine_interpreters; }

ImageFacts CheckExecutableImage(const ByteSource& image, std::uint64_t size,
                                InterpreterFiles& interpreters) {
  return CheckImage(ReadAhead(image), size, interpreters, 0, false);
}

}  // namespace tokos
