// tokos-mkchn: packs an executable (an ELF program or a #! script) into a standalone program,
// the program itself with its module behind it, which the hand-over of the introduction executes
// as it stands; or, asked to, into a plain program module, whose code the hand-over copies into
// memory first; or a WebAssembly program with its loader into a module for the page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_space.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/module_format.hpp"
#include "lifecycle/web_image.hpp"
#include "platform/linux/code_image.hpp"
#include "platform/linux/executable_image.hpp"
#include "platform/linux/write_all.hpp"
#include "project/version.hpp"

namespace {

using namespace tokos;

// Lines of at most 79 columns: an 80-column terminal shows each on one row.
constexpr std::string_view kUsage =
    "usage: tokos-mkchn [options] INPUT -o OUTPUT\n"
    "Packs INPUT, an executable (ELF program or #! script), into a program module:\n"
    "by default a standalone program that runs by itself, the program with its\n"
    "module behind it (a script gets a start-up part of its own), which the\n"
    "hand-over executes as it stands.\n"
    "  --plain               write the plain module instead, whose code the\n"
    "                        hand-over copies into memory before it starts it\n"
    "  --standalone          the standalone form (the default; kept for scripts)\n"
    "  --loader FILE         INPUT is a .wasm and FILE the JavaScript that loads\n"
    "                        it: a module for the web page (the plain form only)\n"
    "  --needs-coprocessor   the module needs a numeric coprocessor\n"
    "  --foreign             the code does not take the hand-over state (found\n"
    "                        by itself otherwise)\n"
    "  --data FILE           fixed data, the bytes of FILE\n"
    "  --texts FILE          fixed texts, one per line of FILE\n"
    "  --stack BYTES         the stack the code needs (default 262144)\n"
    "  --format-version N, --revision N, --stamp N\n"
    "                        header fields other than this system's (to make\n"
    "                        modules it refuses)\n"
    "  --version             print the version\n";

constexpr std::uint64_t kMaxSection = std::uint64_t{1} << 30;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "tokos-mkchn: %s\n", message.c_str());
  std::exit(1);
}

std::string ReadFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    Fail(std::string("the ") + what + " " + path + " is a directory");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail(std::string("cannot read the ") + what + " " + path);
  if (bytes.size() > kMaxSection)
    Fail(std::string("the ") + what + " " + path + " is larger than 1 GiB");
  return bytes;
}

std::uint64_t Number(std::string_view text, std::uint64_t max, const char* option) {
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() || value > max) {
    Fail(std::string(option) + " wants a whole number from 0 to " + std::to_string(max) +
         ", not '" + std::string(text) + "'");
  }
  return value;
}

// `--version N` set the header's format version before that option had a name of its own, and
// scripts may still spell it so; `--version` alone asks for the version.
bool NamesTheFormatVersion(std::string_view arg) {
  return arg == "--format-version" || arg == "--version";
}

// The format version the option at `i` gives, taking its value; prints the version and ends
// when that is what was asked.
std::uint16_t FormatVersion(const std::vector<std::string_view>& args, std::size_t& i) {
  const bool value_follows = i + 1 < args.size() && !args[i + 1].empty() &&
                             args[i + 1].find_first_not_of("0123456789") == std::string_view::npos;
  if (args[i] == "--version") {
    if (!value_follows) {
      std::printf("tokos-mkchn %s\n", std::string(kVersion).c_str());
      std::exit(0);
    }
    std::fputs(
        "tokos-mkchn: --version N is the old spelling of --format-version N; "
        "--version alone prints the version\n",
        stderr);
  }
  if (i + 1 >= args.size()) Fail("--format-version wants a value");
  return static_cast<std::uint16_t>(Number(args[++i], 65535, "--format-version"));
}

// Fixed texts: each line of the file is one text.
std::string EncodeTexts(const std::string& file) {
  std::vector<std::string> texts;
  std::size_t total = 0;
  std::istringstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > TextSpace::kMaxTextLength) Fail("a fixed text is longer than 32767 bytes");
    total += line.size();
    texts.push_back(std::move(line));
  }
  if (total > TextSpace::kCapacity || texts.size() > static_cast<std::size_t>(TextSpace::kSlots)) {
    Fail("the fixed texts do not fit in the text space (64 KiB, 512 texts)");
  }
  return module::EncodeTexts(texts);
}

std::string ProgramDirectory() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string self(path, static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/'));
}

// The start-up part of a standalone program: beside tokos-mkchn in a build, under libexec once
// installed.
std::string StartUpProgram() {
  const std::string directory = ProgramDirectory();
  const std::string installed = directory + "/../libexec/tokos/tokos-standalone";
  return ::access(installed.c_str(), R_OK) == 0 ? installed : directory + "/tokos-standalone";
}

// Written under a temporary name beside OUTPUT and renamed: never left half-written.
void WriteOutput(const std::string& output, const std::string& bytes, bool executable) {
  std::string temporary = output + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail("cannot write " + output + ": " + std::strerror(errno));
  bool ok = WriteAll(fd, bytes);
  const int error = errno;
  ok = ok && ::fchmod(fd, executable ? 0755 : 0644) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temporary.c_str(), output.c_str()) != 0) {
    const int failure = ok ? errno : error;
    ::unlink(temporary.c_str());
    Fail("cannot write " + output + ": " + std::strerror(failure));
  }
}

// The code to pack: the input, or for the page the input with its loader as a web image.
std::string ReadCode(const std::string& input, const std::string& loader, bool standalone) {
  if (loader.empty()) return ReadFile(input, "input");
  if (standalone)
    Fail("a module for the web page has no standalone form: the page fetches the module itself");
  return EncodeWebImage(ReadFile(loader, "loader"), ReadFile(input, "input"));
}

// The same checks as the hand-over's: what would be refused there is refused here, clearly.
ImageFacts CheckInput(const std::string& input, const std::string& code, bool web,
                      module::Header& header) {
  const CodeImage image = CodeImage::InMemory(code);
  ImageFacts facts;
  if (web) {
    const WebImageFacts checked =
        CheckWebImage(CodeImageBytes(image), image.Size(), web_image::kPageMemory);
    if (checked.error == kBadModule) Fail("the input " + input + " is not a WebAssembly module");
    if (checked.error != kNoError)
      Fail("the input " + input + " needs more memory than a page gives (2 GiB)");
    facts.takes_hand_over = checked.takes_hand_over;
    header.flags |= module::kWebImage;
    return facts;
  }
  facts = CheckExecutableImage(CodeImageBytes(image), image.Size(), SystemInterpreters());
  if (facts.error == kBadModule) {
    Fail("the input " + input +
         " is neither an ELF program nor a #! script that this machine can start");
  }
  if (facts.error != kNoError) {
    Fail("the input " + input + " names an interpreter that cannot be run (error " +
         std::to_string(facts.error) + ")");
  }
  return facts;
}

// What the command line asks for.
struct Request {
  module::Header header;
  // Unless told, the standalone form; a module for the page has the plain form only.
  std::optional<bool> standalone;
  std::optional<bool> foreign;
  std::string input;
  std::string output;
  std::string data_file;
  std::string texts_file;
  std::string loader_file;

  bool Standalone() const { return standalone.value_or(loader_file.empty()); }
};

using Value = std::function<std::string_view()>;

// An option that sets a header field; false when `args[i]` is none of them.
bool ReadHeaderOption(const std::vector<std::string_view>& args, std::size_t& i, const Value& value,
                      module::Header& header) {
  const std::string_view arg = args[i];
  if (arg == "--needs-coprocessor") {
    header.flags |= module::kNeedsCoprocessor;
  } else if (arg == "--stack") {
    header.stack_need = Number(value(), std::numeric_limits<std::uint64_t>::max(), "--stack");
  } else if (NamesTheFormatVersion(arg)) {
    header.version = FormatVersion(args, i);
  } else if (arg == "--revision") {
    header.revision = static_cast<std::uint16_t>(Number(value(), 65535, "--revision"));
  } else if (arg == "--stamp") {
    header.stamp = static_cast<std::uint16_t>(Number(value(), 65535, "--stamp"));
  } else {
    return false;
  }
  return true;
}

// Any other argument: the output, the form, the other files, the input.
void ReadArgument(std::string_view arg, const Value& value, Request& request) {
  if (arg == "-o") {
    request.output = std::string(value());
  } else if (arg == "--standalone") {
    request.standalone = true;
  } else if (arg == "--plain") {
    request.standalone = false;
  } else if (arg == "--foreign") {
    request.foreign = true;
  } else if (arg == "--loader") {
    request.loader_file = std::string(value());
  } else if (arg == "--data") {
    request.data_file = std::string(value());
  } else if (arg == "--texts") {
    request.texts_file = std::string(value());
  } else if (arg.starts_with("-") && arg != "-") {
    Fail("unknown option " + std::string(arg) + "\n" + std::string(kUsage));
  } else if (request.input.empty()) {
    request.input = std::string(arg);
  } else {
    Fail("one INPUT only\n" + std::string(kUsage));
  }
}

// The command line read; none when it asks for the help.
std::optional<Request> ReadCommandLine(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Request request;
  request.header.stamp = RunningStamp();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") return std::nullopt;
    const Value value = [&]() -> std::string_view {
      if (i + 1 >= args.size()) Fail(std::string(arg) + " wants a value");
      return args[++i];
    };
    if (!ReadHeaderOption(args, i, value, request.header)) ReadArgument(arg, value, request);
  }
  if (request.input.empty() || request.output.empty())
    Fail("INPUT and -o OUTPUT are both needed\n" + std::string(kUsage));
  return request;
}

// The file's bytes: a standalone ELF program is the program itself, executed as it stands,
// with its module behind it; a script cannot carry one, so it gets the older form with a
// start-up part. The plain form is the module alone.
std::string Assemble(bool standalone, module::Header header, const std::string& code,
                     const std::string& data, const std::string& texts, bool script) {
  const bool code_first = standalone && !script;
  std::string bytes;
  if (code_first) {
    header.flags |= module::kCodeBeforeHeader;
    bytes = code;
  } else if (standalone) {
    bytes = ReadFile(StartUpProgram(), "start-up program");
  }
  const std::uint64_t module_offset = bytes.size();
  const auto encoded = module::EncodeHeader(header);
  bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  if (!code_first) bytes += code;
  bytes += data;
  bytes += texts;
  if (standalone) {
    const auto trailer = module::EncodeTrailer(module_offset);
    bytes.append(reinterpret_cast<const char*>(trailer.data()), trailer.size());
  }
  return bytes;
}

}  // namespace

int Pack(int argc, char** argv) {
  const std::optional<Request> request = ReadCommandLine(argc, argv);
  if (!request) {
    std::fputs(std::string(kUsage).c_str(), stdout);
    return 0;
  }
  module::Header header = request->header;
  const std::string code =
      ReadCode(request->input, request->loader_file, request->standalone.value_or(false));
  const ImageFacts facts = CheckInput(request->input, code, !request->loader_file.empty(), header);
  const std::string data =
      request->data_file.empty() ? std::string() : ReadFile(request->data_file, "data file");
  const std::string texts = request->texts_file.empty()
                                ? std::string()
                                : EncodeTexts(ReadFile(request->texts_file, "texts file"));
  if (!request->foreign.value_or(!facts.takes_hand_over)) header.flags |= module::kBuiltOnRuntime;
  header.code_size = code.size();
  header.data_size = data.size();
  header.texts_size = texts.size();
  header.relocations_size = 0;
  const bool standalone = request->Standalone();
  WriteOutput(request->output, Assemble(standalone, header, code, data, texts, facts.script),
              standalone);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Pack(argc, argv);
  } catch (const std::bad_alloc&) {
    Fail("not enough memory for the input and its sections");
  }
}
