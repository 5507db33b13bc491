/*
 * Builds module files byte by byte, loads them and compares the outcome with an expected error
 * number or with the loaded contents. Fixture supplies a module the loader accepts, a test changes
 * the part it is about, and LoaderFiles writes the bytes to a temporary folder for loading by
 * path. Where a test must act in the middle of a load, a ModuleSource of its own takes the place
 * of the path. Tests that change a process's limits or user do so in a forked child, which passes
 * its verdict back as an exit status.
 */
#include "platform/linux/module_loader.hpp"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/handoff_state.hpp"
#include "lifecycle/module_format.hpp"
#include "platform/linux/coprocessor.hpp"
#include "platform/linux/file_errors.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

// A module made by hand: a header, a #! script as its code, and the sections given.
struct Fixture {
  module::Header header;
  std::string code = "#!/bin/sh\nexit 0\n";
  std::string data;
  std::string texts;
  std::string relocations;

  // The stamp is the one Limits() asks for, so an unchanged fixture loads and a failure comes from
  // what the test changed.
  Fixture() {
    header.stamp = RunningStamp();
    header.flags = module::kBuiltOnRuntime;
  }
  // A size left at zero is filled in from its section, and one set by the test is kept, so the
  // header can claim more than the file holds: with code_size at 1000, the 17 bytes of the default
  // script stay as they are. A section that has bytes therefore cannot be declared empty this way.
  std::string Bytes() const {
    module::Header h = header;
    h.code_size = h.code_size ? h.code_size : code.size();
    h.data_size = h.data_size ? h.data_size : data.size();
    h.texts_size = h.texts_size ? h.texts_size : texts.size();
    h.relocations_size = h.relocations_size ? h.relocations_size : relocations.size();
    const auto encoded = module::EncodeHeader(h);
    return std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size()) + code +
           data + texts + relocations;
  }
};

// Each text is a two-byte length followed by its bytes, with no terminator: "first", "" and
// "third" take 7 + 2 + 7 = 16 bytes.
std::string Texts(std::initializer_list<std::string> texts) {
  ByteWriter out;
  for (const auto& text : texts) {
    out.Number(text.size(), 2);
    out.Bytes(text);
  }
  return out.Result();
}

// The memory held is 4 GiB, which the cases below exceed on purpose. The image name is left unset;
// tests that want the code in a sealed copy set it themselves.
LoaderLimits Limits() {
  LoaderLimits limits;
  limits.stamp = RunningStamp();
  limits.memory_held = std::uint64_t{1} << 32;
  return limits;
}

class LoaderFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = directory_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is loaded. A file of the same name is replaced, which lets a test write m.CHN again
    // and again.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The count takes in ".", ".." and the descriptor of the listing itself. Two calls include the
  // same extras, so compare counts with each other and do not read one as a number of open files.
  static int OpenDescriptors() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
    return count;
  }
  // Loads and checks that the file was closed again, whatever the outcome.
  ErrorNumber Load(const std::string& path, const LoaderLimits& limits = Limits()) {
    const int before = OpenDescriptors();
    // The result is still alive at the second count, so a code image that holds a descriptor would
    // look like a file left open. Tests that expect such an image call LoadModuleFile or
    // LoadModule themselves.
    const LoadResult result = LoadModuleFile(path, limits);
    EXPECT_EQ(OpenDescriptors(), before) << "the module file was left open";
    return result.error;
  }

  // directory_ is bound to the path inside folder_, so folder_ has to be declared, and thus
  // constructed, first.
  test::TemporaryFolder folder_{"loader"};
  const std::string& directory_ = folder_.Path();
};

TEST_F(LoaderFiles, ACompleteModuleLoads) {
  Fixture fixture;
  // The length is given because the bytes contain zeros, and the literal is split because "abcd"
  // are hex digits that would otherwise be taken into the escape before them.
  fixture.data = std::string(
      "\x10\x00\x00\x00"
      "abcd",
      8);
  // The empty text in the middle shows that a length of zero is an entry like the others and does
  // not end the list.
  fixture.texts = Texts({"first", "", "third"});
  // One entry, offset 0: it names the four-byte field at the start of the data, which holds 0x10
  // before the load.
  fixture.relocations = std::string("\x00\x00\x00\x00", 4);
  const LoadResult result = LoadModuleFile(Write("tt_l.CHN", fixture.Bytes()), Limits());
  ASSERT_EQ(result.error, kNoError);
  EXPECT_EQ(result.module.code.Bytes(), fixture.code);
  EXPECT_EQ(result.module.texts, (std::vector<std::string>{"first", "", "third"}));
  // The relocated field now counts from the start of the hand-over state.
  EXPECT_EQ(GetLe(reinterpret_cast<const std::uint8_t*>(result.module.data.data()), 4),
            0x10 + HandOffDataOffset());
  EXPECT_TRUE(result.module.header.BuiltOnRuntime());
}

// A file that ends inside its code or data gives 5, but one that ends inside its texts gives 206.
// The oversized text and relocation sizes give 14 and 7 although the file holds none of the bytes
// claimed, so these sizes are judged before the sections are read.
TEST_F(LoaderFiles, EachFailureByItsNumber) {
  struct Case {
    const char* what;
    // Runs before the fixture is turned into bytes, so it can change contents, whose sizes then
    // follow, or set a size that contradicts them.
    std::function<void(Fixture&)> change;
    ErrorNumber number;
  };
  const Case cases[] = {
      {"format version 2", [](Fixture& f) { f.header.version = 2; }, 206},
      {"another revision", [](Fixture& f) { f.header.revision = 9; }, 205},
      {"another stamp", [](Fixture& f) { f.header.stamp ^= 1; }, 203},
      {"version is checked before revision",
       [](Fixture& f) {
         f.header.version = 0;
         f.header.revision = 9;
       },
       206},
      {"revision before stamp",
       [](Fixture& f) {
         f.header.revision = 9;
         f.header.stamp ^= 1;
       },
       205},
      {"a stack beyond the memory held",
       [](Fixture& f) { f.header.stack_need = std::uint64_t{1} << 40; }, 258},
      {"the memory is checked before the code is looked at",
       [](Fixture& f) {
         // 1 TiB against the 4 GiB held. The code below would give 206 by itself, so 258 shows
         // that the memory check came first.
         f.header.stack_need = std::uint64_t{1} << 40;
         f.code = "plain words";
       },
       258},
      {"sizes that overflow", [](Fixture& f) { f.header.stack_need = ~std::uint64_t{0}; }, 258},
      {"the file ends inside the code", [](Fixture& f) { f.header.code_size = 1000; }, 5},
      {"the file ends inside the data", [](Fixture& f) { f.header.data_size = 1000; }, 5},
      {"code that is no program", [](Fixture& f) { f.code = "plain words"; }, 206},
      {"the file ends inside the texts", [](Fixture& f) { f.header.texts_size = 1000; }, 206},
      {"a text running past its section",
       [](Fixture& f) {
         // The length says 9 and three bytes follow.
         f.texts = std::string(
             "\x09\x00"
             "abc",
             5);
       },
       206},
      {"texts that fill the text space exactly",
       [](Fixture& f) {
         // The contents come to 32767 + 32767 + 2 = 65536 bytes, and the next case has one more.
         // The sum leaves out the two-byte lengths, with which the section is 65542 bytes long.
         f.texts = Texts({std::string(32767, 'a'), std::string(32767, 'b'), "cc"});
       },
       0},
      {"texts that do not fit the text space",
       [](Fixture& f) {
         f.texts = Texts({std::string(32767, 'a'), std::string(32767, 'b'), "ccc"});
       },
       14},
      {"more relocations than there is room for",
       [](Fixture& f) { f.header.relocations_size = 4 * (module::kMaxRelocations + 1); }, 7},
      {"a relocation outside the data",
       [](Fixture& f) { f.relocations = std::string("\x08\x00\x00\x00", 4); }, 206},
      {"a relocated field that runs a byte past the data",
       [](Fixture& f) {
         // With 8 bytes of data the last offset a four-byte field can have is 4. At offset 5 it
         // would cover bytes 5 to 8, and byte 8 is already outside.
         f.data = std::string(8, '\0');
         f.relocations = std::string("\x05\x00\x00\x00", 4);
       },
       206},
      {"exactly as many relocations as there is room for",
       [](Fixture& f) {
         // The entries are all zero, so they relocate the same field over and over. Four bytes of
         // data are enough, and repeated offsets are accepted.
         f.data = std::string(4, '\0');
         f.relocations = std::string(4 * module::kMaxRelocations, '\0');
       },
       0},
      {"a relocation table that is not a whole number of entries",
       [](Fixture& f) {
         // Six bytes are one whole entry and half of another. The data is large enough for the
         // whole one, so the length of the table is what gets refused.
         f.data = std::string(8, '\0');
         f.relocations = std::string(6, '\0');
       },
       206},
      {"a stray byte after the last text",
       [](Fixture& f) {
         // The two texts end after 7 + 8 = 15 bytes, and the one byte left over is too short even
         // for a length.
         f.texts = Texts({"first", "second"}) + "x";
       },
       206},
      {"a text one byte longer than the limit",
       [](Fixture& f) { f.texts = Texts({std::string(32768, 'a')}); }, 206},
      {"a text exactly as long as the limit",
       [](Fixture& f) { f.texts = Texts({std::string(32767, 'a')}); }, 0},
      {"texts larger than the text space, refused before they are read",
       [](Fixture& f) { f.header.texts_size = std::uint64_t{1} << 40; }, 14},
      {"fixed data over what a hand-over carries",
       [](Fixture& f) { f.header.data_size = module::kMaxDataSize + 1; }, 258},
      {"fixed data exactly as large as a hand-over carries",
       [](Fixture& f) { f.data = std::string(module::kMaxDataSize, 'd'); }, 0},
      {"a script whose interpreter is missing",
       [](Fixture& f) { f.code = "#!/no-such-shell\nexit 0\n"; }, 53},
      {"a script whose interpreter's folder is missing",
       [](Fixture& f) { f.code = "#!/no/such/shell\n"; }, 76},
      {"a script without an interpreter line's end", [](Fixture& f) { f.code = "#!/bin/sh"; }, 206},
      {"an ELF header and nothing behind it",
       [](Fixture& f) {
         // 7 + 57 = 64 bytes, exactly a 64-bit ELF header, so it is complete but its remaining
         // fields are zero. "ELF" stands apart because E is a hex digit and would be taken into
         // the escape.
         f.code = std::string(
                      "\x7f"
                      "ELF\x02\x01\x01",
                      7) +
                  std::string(57, '\0');
       },
       206},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    c.change(fixture);
    EXPECT_EQ(Load(Write("m.CHN", fixture.Bytes())), c.number) << c.what;
  }
}

// The example next program, its segments changed: what the kernel could map but this process
// could not hold is 258 before the exec, whatever the kernel would have said.
TEST_F(LoaderFiles, TheMemoryAnImageTakesOnceMapped) {
  std::ifstream in(test::ProgramPath("tt_l"), std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A program that could not be read leaves an empty string, and the headers must not be looked
  // for in that.
  ASSERT_GT(program.size(), 4096U);
  // The pointer returned leads into the string passed in, so an edit through it changes the code
  // that fixture.Bytes() writes next. It holds until that string is assigned or resized.
  const auto last_load = [&](std::string& bytes) -> Elf64_Phdr* {
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    Elf64_Phdr* found = nullptr;
    for (std::size_t i = 0; i < header->e_phnum; ++i) {
      auto* segment = reinterpret_cast<Elf64_Phdr*>(bytes.data() + header->e_phoff) + i;
      if (segment->p_type == PT_LOAD) found = segment;
    }
    return found;
  };
  Fixture fixture;
  fixture.code = program;
  EXPECT_EQ(Load(Write("m.CHN", fixture.Bytes())), kNoError);
  Elf64_Phdr* segment = last_load(fixture.code);
  ASSERT_NE(segment, nullptr);
  // The size in the file stays as it was, so the module on disk does not grow; just the memory
  // asked for does.
  segment->p_memsz = std::uint64_t{1} << 33;  // 8 GiB of zeros
  LoaderLimits four_gibibytes = Limits();
  EXPECT_EQ(Load(Write("m.CHN", fixture.Bytes()), four_gibibytes), 258);
  // 16 GiB now, enough for the segment of 8 GiB.
  four_gibibytes.memory_held = std::uint64_t{1} << 34;
  EXPECT_EQ(Load(Write("m.CHN", fixture.Bytes()), four_gibibytes), kNoError);
  // The total is still within 16 GiB here, so it is the separate limit of 4 GiB on writable memory
  // that refuses the load.
  four_gibibytes.writable_held = std::uint64_t{1} << 32;  // the segment is writable data
  EXPECT_EQ(Load(Write("m.CHN", fixture.Bytes()), four_gibibytes), 258);
}

TEST_F(LoaderFiles, TheCoprocessorAsTheMachineOrTheSettingHasIt) {
  Fixture fixture;
  // Added to the flags the fixture already has, so the module still counts as built on the
  // runtime.
  fixture.header.flags |= module::kNeedsCoprocessor;
  const std::string path = Write("m.CHN", fixture.Bytes());
  LoaderLimits without = Limits();
  without.coprocessor = false;
  EXPECT_EQ(Load(path, without), 204);
  EXPECT_EQ(Load(path, Limits()), kNoError);
  ::setenv("87", "N", 1);
  SettleCoprocessor();
  EXPECT_FALSE(CoprocessorPresent());
  ::setenv("87", "y", 1);
  SettleCoprocessor();
  EXPECT_TRUE(CoprocessorPresent());
  ::unsetenv("87");
  // What was settled outlasts this test, so it is settled once more with the variable gone.
  SettleCoprocessor();
}

TEST_F(LoaderFiles, FilesThatAreNoModules) {
  EXPECT_EQ(Load(Write("text.CHN",
                       "just a line of text, long enough to have 144 bytes or more to it, "
                       "so that a trailer could be looked for at its end; and there is none.\n")),
            206);
  // Eight bytes and none at all: both files are too short to hold a header.
  EXPECT_EQ(Load(Write("short.CHN", "TOKOSCHN")), 206);
  EXPECT_EQ(Load(Write("empty.CHN", "")), 206);
}

TEST_F(LoaderFiles, TheStandaloneFormIsFoundByItsTrailer) {
  Fixture fixture;
  const std::string module = fixture.Bytes();
  const std::string start_up =
      "\x7f"
      "ELF and the rest of a start-up program";
  // The trailer carries the offset at which the module's header begins, here 39, the length of the
  // start-up text.
  const auto trailer = module::EncodeTrailer(start_up.size());
  const std::string bytes =
      start_up + module +
      std::string(reinterpret_cast<const char*>(trailer.data()), trailer.size());
  const LoadResult result = LoadModuleFile(Write("s.CHN", bytes), Limits());
  ASSERT_EQ(result.error, kNoError);
  EXPECT_EQ(result.module.code.Bytes(), fixture.code);
  // Offset 40 is one byte into the header, so what is found there does not read as one.
  const auto wrong = module::EncodeTrailer(start_up.size() + 1);
  EXPECT_EQ(Load(Write("w.CHN", start_up + module +
                                    std::string(reinterpret_cast<const char*>(wrong.data()), 16))),
            206);
  // A header that would run into the trailer is none, in a file long enough for both or not.
  const std::string cut_header = module.substr(0, module::kHeaderSize - module::kTrailerSize);
  EXPECT_EQ(
      Load(Write("o.CHN", start_up + cut_header +
                              std::string(reinterpret_cast<const char*>(trailer.data()), 16))),
      206);
  // 1 + 112 + 16 = 129 bytes, less than the 144 that a header and a trailer need together.
  const auto at_one = module::EncodeTrailer(1);
  EXPECT_EQ(Load(Write("t.CHN", "x" + cut_header +
                                    std::string(reinterpret_cast<const char*>(at_one.data()), 16))),
            206);
}

TEST_F(LoaderFiles, TheCodeOfAStandaloneProgramIsTheFileItselfUpToItsModule) {
  Fixture fixture;
  fixture.header.flags |= module::kCodeBeforeHeader;
  // Lays the file out as code, header, trailer, where Fixture::Bytes() would put the code after
  // the header. The trailer gives the header's true place whatever code_size claims, so the two
  // can be made to disagree.
  const auto standalone = [&](std::uint64_t code_size) {
    module::Header header = fixture.header;
    header.code_size = code_size;
    const auto encoded = module::EncodeHeader(header);
    const auto trailer = module::EncodeTrailer(fixture.code.size());
    return fixture.code + std::string(reinterpret_cast<const char*>(encoded.data()), 128) +
           std::string(reinterpret_cast<const char*>(trailer.data()), 16);
  };
  const LoadResult result =
      LoadModuleFile(Write("s.CHN", standalone(fixture.code.size())), Limits());
  ASSERT_EQ(result.error, kNoError);
  EXPECT_EQ(result.module.code.GetForm(), CodeImage::Form::kModuleFile);
  EXPECT_EQ(result.module.code.Bytes(), fixture.code);
  // Either size would still make a script that checks out: only the place of the module says.
  EXPECT_EQ(Load(Write("s.CHN", standalone(fixture.code.size() - 1))), 206);
  EXPECT_EQ(Load(Write("s.CHN", standalone(fixture.code.size() + 1))), 206);
  // The whole file is 17 + 128 + 16 = 161 bytes. A size that is wrong but within the file gives
  // 206, as above; one beyond its end gives 5.
  EXPECT_EQ(Load(Write("s.CHN", standalone(1000))), 5);  // past the end of the file
}

// A module file read as the loader reads it, with `before_copy` run just before its code is
// copied.
class FileWatchedWhileCopied final : public ModuleSource {
 public:
  // The descriptor stays the caller's: this class does not close it, and it must be open for as
  // long as the source is used.
  FileWatchedWhileCopied(int fd, std::function<void()> before_copy)
      : fd_(fd), before_copy_(std::move(before_copy)) {}
  // Returns the number of bytes read, which may be fewer than asked for at the end of the file, or
  // a negative errno.
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    const ssize_t got = ::pread(fd_, into, count, static_cast<off_t>(offset));
    return got < 0 ? -errno : got;
  }
  long long Size() const override {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? info.st_size : -errno;
  }
  // The image gets a duplicate, so it does not share the descriptor that the test closes. The hook
  // is not run here, since nothing is copied.
  CodeImage CodeInPlace(std::uint64_t size) override {
    return CodeImage::InModuleFile(::dup(fd_), size);
  }
  std::optional<CodeImage> SealedCopy(const char* name, std::uint64_t offset,
                                      std::uint64_t size) override {
    // Has to come before the copy: one test cuts the file short here, and another notes that
    // copying has begun.
    before_copy_();
    return CodeImage::SealedCopy(name, fd_, offset, size);
  }

 private:
  int fd_;
  std::function<void()> before_copy_;
};

// A load that copies or reads more than a mebibyte is told first, before the copy: a plain
// module's large code; not a small one, nor a standalone program's code (never copied), nor a
// module its header refuses.
TEST_F(LoaderFiles, ALoadThatTakesAWhileIsToldBeforeItsCopy) {
  // A run of '#' on a comment line makes the script large and leaves it a valid script.
  const std::string padding(std::size_t{2} << 20, '#');
  struct Case {
    const char* what;
    std::string code;
    bool standalone;
    std::uint16_t stamp;
    // Whether before_slow_work is expected to be called, once, during the load.
    bool told;
  };
  const Case cases[] = {
      {"a small plain module", "#!/bin/sh\nexit 0\n", false, RunningStamp(), false},
      {"a plain module of 2 MiB", "#!/bin/sh\n#" + padding + "\n", false, RunningStamp(), true},
      {"a standalone program of 2 MiB", "#!/bin/sh\n#" + padding + "\n", true, RunningStamp(),
       false},
      {"a plain module of 2 MiB of another stamp", "#!/bin/sh\n#" + padding + "\n", false,
       static_cast<std::uint16_t>(RunningStamp() + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture;
    fixture.code = c.code;
    fixture.header.stamp = c.stamp;
    std::string bytes = fixture.Bytes();
    if (c.standalone) {
      fixture.header.flags |= module::kCodeBeforeHeader;
      module::Header header = fixture.header;
      // EncodeHeader is called directly here, without the step in Fixture::Bytes() that fills in
      // the sizes, so the code's size is set by hand.
      header.code_size = fixture.code.size();
      const auto encoded = module::EncodeHeader(header);
      const auto trailer = module::EncodeTrailer(fixture.code.size());
      bytes = fixture.code + std::string(reinterpret_cast<const char*>(encoded.data()), 128) +
              std::string(reinterpret_cast<const char*>(trailer.data()), 16);
    }
    const int fd = ::open(Write("m.CHN", bytes).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool copied = false;
    FileWatchedWhileCopied source(fd, [&copied] { copied = true; });
    LoaderLimits limits = Limits();
    // The name for the sealed copy; this makes a plain module's code go through SealedCopy, where
    // the source is watching.
    limits.image_name = "tt_l";
    int told = 0;
    limits.before_slow_work = [&] {
      ++told;
      EXPECT_FALSE(copied) << "told after the copy";
    };
    LoadModule(source, limits);
    // The load's own result is left unchecked, since one case is meant to fail; what counts is
    // that the notice came once or not at all.
    EXPECT_EQ(told, c.told ? 1 : 0);
    ::close(fd);
  }
}

// A module file cut short by someone else after its sizes were checked, before its code is
// copied: the copy meets the end, as a read would.
TEST_F(LoaderFiles, AFileCutShortWhileItsCodeIsCopiedIsFive) {
  Fixture fixture;
  // Open for writing too, because the hook shortens the file through this same descriptor. It
  // leaves the header and 4 of the 17 bytes of code, while the load goes on with the size it
  // checked before.
  const int fd = ::open(Write("m.CHN", fixture.Bytes()).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileWatchedWhileCopied source(fd,
                                [fd] { EXPECT_EQ(::ftruncate(fd, module::kHeaderSize + 4), 0); });
  LoaderLimits limits = Limits();
  limits.image_name = "tt_l";
  EXPECT_EQ(LoadModule(source, limits).error, 5);
  ::close(fd);
}

TEST_F(LoaderFiles, WhatThePlatformSays) {
  EXPECT_EQ(Load(directory_ + "/missing.CHN"), 53);
  EXPECT_EQ(Load("/tokos-no-such-module.CHN"), 53);  // the folder of the name is / itself
  EXPECT_EQ(Load("/tokos-no-such-folder/tt_l.CHN"), 76);
  EXPECT_EQ(Load(directory_ + "/no/such/dir/tt_l.CHN"), 76);
  // A plain file used as a folder gives the same number as a folder that does not exist.
  EXPECT_EQ(Load(Write("afile", "x") + "/tt_l.CHN"), 76);
  ASSERT_EQ(::mkdir((directory_ + "/dir.CHN").c_str(), 0755), 0);
  EXPECT_EQ(Load(directory_ + "/dir.CHN"), 75);
  // Opening a pipe for reading ordinarily blocks until someone opens it for writing, and nobody
  // does here.
  ASSERT_EQ(::mkfifo((directory_ + "/fifo.CHN").c_str(), 0644), 0);
  EXPECT_EQ(Load(directory_ + "/fifo.CHN"), 57);  // and the open does not hang
  EXPECT_EQ(Load("/dev/null"), 57);
  // The length of 10 keeps the zero byte inside the name. System calls would take the name to end
  // there, as "tt_l".
  EXPECT_EQ(Load(std::string("tt_l\0x.CHN", 10)), 53);
}

TEST_F(LoaderFiles, TooManyFilesOpen) {
  const std::string path = Write("m.CHN", Fixture().Bytes());
  // The lowered limit and the used-up descriptors stay in the child, so the other tests are not
  // affected. The module is written before the fork, while files can still be opened.
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 16;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Opens until the limit refuses, so that no descriptor is left for the module file. The child
    // then leaves by _exit, which skips the destructors and with them the clean-up of the folder
    // the parent still uses.
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    ::_exit(LoadModuleFile(path, Limits()).error == 67 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A failed expectation in the child would not reach the parent's test report, so the exit status
  // carries the answer: 0 for the expected error number.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LoaderFiles, AccessDeniedToAnotherUser) {
  const std::string path = Write("m.CHN", Fixture().Bytes());
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // Other users may pass through the folder, so that the denial comes from the file's own mode and
  // not from the way to it.
  ASSERT_EQ(::chmod(directory_.c_str(), 0755), 0);
  const pid_t child = ::fork();
  // The group is changed before the user, because a process that has given up root may no longer
  // change its group. Exit status 2 means that the change itself failed, as opposed to a wrong
  // error number.
  if (child == 0) {
    // Root reads anything: the denial is seen as an ordinary user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(LoadModuleFile(path, Limits()).error == 75 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LoaderFiles, APlainModulesCodeIsASealedCopyInMemory) {
  Fixture fixture;
  LoaderLimits limits = Limits();
  limits.image_name = "tt_l";
  LoadResult result = LoadModuleFile(Write("m.CHN", fixture.Bytes()), limits);
  ASSERT_EQ(result.error, kNoError);
  const CodeImage& code = result.module.code;
  EXPECT_EQ(code.GetForm(), CodeImage::Form::kSealedCopy);
  EXPECT_EQ(code.Bytes(), fixture.code);
  EXPECT_TRUE(result.module.facts.script);
  const int seals = ::fcntl(code.Descriptor(), F_GET_SEALS);
  // Masked to these four, so a further seal set by the system or the loader does not matter.
  // F_SEAL_SEAL belongs to them because it fixes the set of seals itself.
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  // Nobody can change it now, not even through another descriptor of the same file.
  const int again = ::open(("/proc/self/fd/" + std::to_string(code.Descriptor())).c_str(), O_RDWR);
  // The open for writing must succeed, or the refusals below would prove nothing about the seals.
  ASSERT_GE(again, 0);
  EXPECT_LT(::pwrite(again, "x", 1, 0), 0);
  // Cutting the file to one byte would shrink it, which a seal on writing alone need not prevent.
  EXPECT_LT(::ftruncate(again, 1), 0);
  ::close(again);
  EXPECT_EQ(code.Bytes(), fixture.code);
}

}  // namespace
}  // namespace tokos
