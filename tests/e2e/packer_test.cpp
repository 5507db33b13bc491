// tokos-mkchn as a user runs it: clear refusals, and an output that is whole or not there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lifecycle/bytes.hpp"
#include "lifecycle/module_format.hpp"
#include "project/version.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

// What one run of the packer gave: its exit code, or -1 when it did not exit normally, and
// everything it printed, both streams merged.
struct Outcome {
  int status;
  std::string message;
};

// Runs the packer through a shell, which is what makes 2>&1 work. The arguments are pasted in
// unquoted, so a path among them must hold no blanks or shell characters.
Outcome Pack(const std::string& arguments) {
  const std::string command = test::ProgramPath("tokos-mkchn") + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string message;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) message += buffer;
  // pclose waits for the child and returns a wait status, not an exit code, so it is taken apart
  // below. The loop has read to end of file first, so the packer never blocks on a full pipe.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, message};
}

TEST(Packer, RefusesBadInputClearlyAndWritesNothing) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder, which matters because the entries in it are counted.
  const fs::path folder =
      fs::temp_directory_path() / ("tokos-packer-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // packer looks for it.
  std::ofstream(folder / "text") << "plain text\n";
  fs::create_directory(folder / "a-folder");
  const std::string out = (folder / "out.CHN").string();
  const std::string tt_l = test::ProgramPath("tt_l");
  // Fixed texts of 65536 bytes fill the text space exactly; one byte more does not fit.
  const test::TemporaryFolder inputs("packer-inputs");
  const std::string exactly = inputs.Path() + "/exactly";
  const std::string over = inputs.Path() + "/over";
  // The line ends do not count towards the space: 32767 + 32767 + 2 = 65536 for this file, and
  // 32767 + 32767 + 3 = 65537 for the next.
  std::ofstream(exactly) << std::string(32767, 'a') << '\n' << std::string(32767, 'b') << "\ncc\n";
  std::ofstream(over) << std::string(32767, 'a') << '\n' << std::string(32767, 'b') << "\nccc\n";
  // Each case pairs a command line with a part of the message it must produce. A case changes one
  // thing about an otherwise good call, so the message shows which check refused it.
  const std::pair<std::string, std::string> cases[] = {
      {(folder / "missing").string() + " -o " + out, "cannot read the input"},
      {(folder / "text").string() + " -o " + out, "neither an ELF program nor a #! script"},
      {folder.string() + " -o " + out, "is a directory"},
      {tt_l, "INPUT and -o OUTPUT are both needed"},
      {tt_l + " -o " + (folder / "no" / "dir.CHN").string(), "cannot write"},
      {tt_l + " --stack x -o " + out, "--stack wants a whole number"},
      {tt_l + " --stack 12x -o " + out, "--stack wants a whole number"},
      {tt_l + " -o", "-o wants a value"},
      {tt_l + " -o " + (folder / "a-folder").string(), "cannot write"},
      {tt_l + " --texts " + over + " -o " + out, "do not fit in the text space"},
      {tt_l + " --bogus -o " + out, "unknown option --bogus"},
  };
  for (const auto& [arguments, says] : cases) {
    const Outcome outcome = Pack(arguments);
    EXPECT_NE(outcome.status, 0) << arguments;
    EXPECT_NE(outcome.message.find(says), std::string::npos)
        << arguments << ": " << outcome.message;
  }
  // Just "text" and "a-folder" may be there. Counting entries, rather than looking for out.CHN,
  // also catches a temporary file left under some other name.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2)
      << "something was left behind";

  const Outcome good = Pack(tt_l + " -o " + out);
  EXPECT_EQ(good.status, 0) << good.message;
  EXPECT_EQ(good.message, "");
  EXPECT_GT(fs::file_size(out), fs::file_size(tt_l));
  // The third entry is out.CHN itself, so a successful run leaves no working file beside it
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 3);
  // This run writes over the output of the one before, so it covers replacing an existing file as
  // well as the largest texts that fit.
  const Outcome full = Pack(tt_l + " --texts " + exactly + " -o " + out);
  EXPECT_EQ(full.status, 0) << full.message;
  fs::remove_all(folder);
}

// Standard output and standard error apart.
struct Streams {
  int status;
  std::string out;
  std::string err;
};

// Reads the file byte for byte; one that cannot be opened gives an empty string rather than a
// failure.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// popen hands back a single pipe, so standard error goes to a file, emptied by the shell on each
// call. It is read after pclose, when the packer has finished writing.
Streams PackApart(const std::string& arguments, const std::string& err_file) {
  const std::string command = test::ProgramPath("tokos-mkchn") + " " + arguments + " 2>" + err_file;
  FILE* pipe = ::popen(command.c_str(), "r");
  const std::string out = test::ReadToEnd(::fileno(pipe));
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, Contents(err_file)};
}

// The format version in the header of a module file, in either of its forms.
int FormatVersionOf(const std::string& path) {
  const std::string bytes = Contents(path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint64_t at = 0;
  // A file without room for a header gives -1, which matches no version the cases expect; the
  // fixed-size spans below rely on such checks, as they do none of their own.
  if (bytes.size() < module::kHeaderSize) return -1;
  // A signature at the very start means the plain form, with the header at offset 0. Otherwise the
  // trailer in the last bytes says where the header begins.
  if (!module::HasSignature({data, bytes.size()})) {
    const auto trailer = module::DecodeTrailer(std::span<const std::uint8_t, module::kTrailerSize>(
        data + bytes.size() - module::kTrailerSize, module::kTrailerSize));
    // The offset comes from the file, so the whole header must fit behind it before it is read.
    if (!trailer || *trailer + module::kHeaderSize > bytes.size()) return -1;
    at = *trailer;
  }
  return module::DecodeHeader(
             std::span<const std::uint8_t, module::kHeaderSize>(data + at, module::kHeaderSize))
      .version;
}

// --version is the version; the header's format version has an option of its own, and the old
// spelling with a number still sets it, with a word on standard error.
TEST(Packer, PrintsItsVersionAndKeepsTheOldSpellingOfTheFormatVersion) {
  const test::TemporaryFolder folder("packer-version");
  const std::string out = folder.Path() + "/out.CHN";
  const std::string err = folder.Path() + "/err";
  const std::string tt_l = test::ProgramPath("tt_l");
  const Streams version = PackApart("--version", err);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tokos-mkchn " + std::string(kVersion) + "\n");
  EXPECT_EQ(version.err, "");
  // With no number after it, --version prints the version even when an input and an output are
  // named.
  EXPECT_EQ(PackApart(tt_l + " -o " + out + " --version", err).out, version.out);

  struct Case {
    std::string arguments;
    int format_version;
    bool warns;
  };
  // The first case fixes the default, 1. In the last two a number follows --version, which makes
  // it the old spelling; 0 is a valid number there.
  const Case cases[] = {
      {tt_l + " -o " + out, 1, false},
      {"--format-version 2 " + tt_l + " -o " + out, 2, false},
      {"--version 3 " + tt_l + " -o " + out, 3, true},
      {tt_l + " --standalone --version 0 -o " + out, 0, true},
  };
  for (const Case& c : cases) {
    const Streams packed = PackApart(c.arguments, err);
    EXPECT_EQ(packed.status, 0) << c.arguments << ": " << packed.err;
    EXPECT_EQ(packed.out, "") << c.arguments;
    // Compared with the flag rather than just expected, so a warning where none belongs fails too.
    EXPECT_EQ(packed.err.find("old spelling of --format-version") != std::string::npos, c.warns)
        << c.arguments << ": " << packed.err;
    EXPECT_EQ(FormatVersionOf(out), c.format_version) << c.arguments;
  }
  const Streams bad = PackApart("--format-version x " + tt_l + " -o " + out, err);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("--format-version wants a whole number"), std::string::npos) << bad.err;
}

// A .wasm with its loader becomes a module for the page, checked as the page checks it; the
// terminal's hand-over refuses such a module as code it cannot run.
TEST(Packer, PacksAWasmWithItsLoaderForThePage) {
  const test::TemporaryFolder folder("packer-web");
  const std::string wasm = folder.Path() + "/p.wasm";
  const std::string loader = folder.Path() + "/p.js";
  const std::string out = folder.Path() + "/tt_l.CHN";
  // The smallest module there is, with the runtime's marker in its custom section.
  const std::string marker = "tokos runtime: takes the hand-over state 4";
  // The explicit length 8 keeps the zero bytes in the string. Then comes a custom section: id 0,
  // its size, the name's length 5, the name, the marker. The size is 1 + 5 + 42 = 48, below 128,
  // so it fits in one byte of the format's variable-length numbers.
  std::ofstream(wasm, std::ios::binary)
      << std::string("\0asm\1\0\0\0", 8) << '\0' << static_cast<char>(6 + marker.size()) << '\5'
      << "tokos" << marker;
  std::ofstream(loader) << "var TokosProgram = function() {};\n";
  std::ofstream(folder.Path() + "/text") << "plain text\n";
  const std::pair<std::string, std::string> refused[] = {
      {folder.Path() + "/text --loader " + loader + " -o " + out, "is not a WebAssembly module"},
      {wasm + " --loader " + folder.Path() + "/none -o " + out, "cannot read the loader"},
      {wasm + " --loader " + loader + " --standalone -o " + out, "has no standalone form"},
  };
  for (const auto& [arguments, says] : refused) {
    const Outcome outcome = Pack(arguments);
    EXPECT_NE(outcome.status, 0) << arguments;
    EXPECT_NE(outcome.message.find(says), std::string::npos)
        << arguments << ": " << outcome.message;
  }
  const Outcome packed = Pack(wasm + " --loader " + loader + " -o " + out);
  ASSERT_EQ(packed.status, 0) << packed.message;
  std::ifstream in(out, std::ios::binary);
  const std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops the test before the fixed offsets below could reach past the end.
  ASSERT_GT(module.size(), 128U + 32U);
  const auto flags = static_cast<unsigned>(static_cast<unsigned char>(module[12]));
  EXPECT_EQ(flags, 2U | 8U) << "built on the runtime (by its marker), a web image";
  EXPECT_EQ(module.substr(128, 8), "TOKOSWEB");

  test::PtyOptions options;
  options.program = test::ProgramPath("tokos-intro");
  // The intro runs in the folder holding tt_l.CHN, so Enter at its prompt leads to the hand-over.
  options.directory = folder.Path();
  test::PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  // WaitExit gives a raw wait status; 0 means a normal exit with code 0, so the refusal is
  // reported on the screen and not by the status.
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_NE(run.Screen().Row(19).find("Error 206  at pgm-ctr: 5 "), std::string::npos)
      << run.Screen().Row(19);
}

bool Executable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// The standalone form unless told otherwise: the program itself, executable, its module behind
// it and the trailer last; --standalone says the same; --plain writes the module alone.
TEST(Packer, WritesTheStandaloneFormUnlessToldPlain) {
  const test::TemporaryFolder folder("packer-forms");
  const std::string tt_l = test::ProgramPath("tt_l");
  const std::string program = Contents(tt_l);
  // Packs tt_l into a file of its own for each form, so the results can be compared. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto packed = [&](const std::string& options, const std::string& name) {
    const std::string path = folder.Path() + "/" + name;
    const Outcome outcome = Pack(options + " " + tt_l + " -o " + path);
    EXPECT_EQ(outcome.status, 0) << options << ": " << outcome.message;
    return path;
  };
  const std::string by_default = packed("", "default.CHN");
  const std::string standalone = Contents(by_default);
  EXPECT_EQ(Contents(packed("--standalone", "standalone.CHN")), standalone);
  // The program is in the file once: the module adds only its header and the trailer. The slices
  // below need this size to hold.
  ASSERT_EQ(standalone.size(), program.size() + module::kHeaderSize + module::kTrailerSize);
  EXPECT_EQ(standalone.substr(0, program.size()), program);
  const auto bytes = AsBytes(standalone);
  const auto begins =
      module::DecodeTrailer(bytes.last(module::kTrailerSize).first<module::kTrailerSize>());
  ASSERT_TRUE(begins);
  // The trailer holds the header's offset, which equals the program's size because the header
  // follows straight after it.
  EXPECT_EQ(*begins, program.size());
  EXPECT_TRUE(module::DecodeHeader(bytes.subspan(program.size()).first<module::kHeaderSize>())
                  .CodeBeforeHeader());
  EXPECT_TRUE(Executable(by_default));

  const std::string plain_file = packed("--plain", "plain.CHN");
  const std::string plain = Contents(plain_file);
  EXPECT_TRUE(module::HasSignature(AsBytes(plain)));
  // In the plain form the header comes first and the code after it, with no trailer.
  EXPECT_EQ(plain.size(), module::kHeaderSize + program.size());
  EXPECT_FALSE(
      module::DecodeHeader(AsBytes(plain).first<module::kHeaderSize>()).CodeBeforeHeader());
  EXPECT_FALSE(Executable(plain_file));
}

}  // namespace
}  // namespace tokos
