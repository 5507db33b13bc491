// One hostile or broken next program per class, each run through the whole introduction: the
// outcome is a numbered report or a clean hand-over, and the terminal is intact either way.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/module_format.hpp"
#include "platform/linux/guardian.hpp"
#include "platform/linux/handoff_file.hpp"
#include "support/next_program.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::kEndTheNextProgram;
using test::kNextLine;
using test::ProgramPath;
using test::PtyOptions;
using test::PtyRun;
using test::ReadBytes;
using test::WriteBytes;

// The ELF image of a packed module, at `at` in its bytes, to change as an attacker would.
struct Elf {
  std::string& bytes;
  std::size_t at;
  Elf64_Ehdr Header() const {
    Elf64_Ehdr header{};
    std::memcpy(&header, bytes.data() + at, sizeof header);
    return header;
  }
  void SetHeader(const Elf64_Ehdr& header) {
    std::memcpy(bytes.data() + at, &header, sizeof header);
  }
  // The program header of the first segment of `type`, or of the last.
  std::size_t Find(std::uint32_t type, bool last = false) const {
    const Elf64_Ehdr header = Header();
    std::size_t found = std::string::npos;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment{};
      const std::size_t where = at + header.e_phoff + i * sizeof segment;
      std::memcpy(&segment, bytes.data() + where, sizeof segment);
      if (segment.p_type != type) continue;
      found = where;
      if (!last) break;
    }
    return found;
  }
  template <typename Change>
  void ChangeSegment(std::uint32_t type, Change change, bool last = false) {
    const std::size_t where = Find(type, last);
    ASSERT_NE(where, std::string::npos);
    Elf64_Phdr segment{};
    std::memcpy(&segment, bytes.data() + where, sizeof segment);
    change(segment);
    std::memcpy(bytes.data() + where, &segment, sizeof segment);
  }
};

class Hostile : public ::testing::Test {
 protected:
  std::string Packed(const std::string& input, const std::string& options = "") {
    const std::string path = folder_ + "/tt_l.CHN";
    EXPECT_TRUE(test::Pack(input, options, path)) << input << " " << options;
    return ReadBytes(path);
  }
  void Module(const std::string& bytes) { WriteBytes(folder_ + "/tt_l.CHN", bytes); }
  // The introduction under an address-space limit of 1 GiB, or a data limit of 1 GiB, when it
  // can start there at all (a sanitized build cannot: its shadow memory alone is larger).
  std::optional<PtyOptions> UnderOneGibibyte(const char* limit = "--as=1073741824") const {
    PtyOptions limited = Intro();
    limited.prefix = {"prlimit", limit};
    PtyRun probe(limited);
    if (!test::WaitsForALine(probe)) return std::nullopt;
    return limited;
  }
  PtyOptions Intro() const { return test::Intro(folder_); }
  // Enter at the prompt; then either the report on row 19 or tt_l's first line on row 18.
  void Expect(const PtyOptions& options, const std::string& outcome, const char* what) {
    SCOPED_TRACE(what);
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run)) << run.Stderr();
    run.Write("\r");
    if (outcome == "hand-over") {
      ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }))
          << run.Screen().Row(19);
      run.Write(kEndTheNextProgram);
    }
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", row 19: " << run.Screen().Row(19);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (outcome != "hand-over") EXPECT_EQ(run.Screen().Row(19).substr(0, outcome.size()), outcome);
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
    EXPECT_TRUE(run.Screen().CursorVisible());
    EXPECT_EQ(run.Stderr(), "");
  }

  test::TemporaryFolder temporary_{"hostile"};
  const std::string& folder_ = temporary_.Path();
};

constexpr std::size_t kCodeAt = 128;  // a plain module's code follows its header

TEST_F(Hostile, ImagesTheKernelWouldRefuseAfterThePointOfNoReturn) {
  struct Row {
    const char* what;
    std::function<void(Elf&)> change;
    std::string outcome;
  };
  const Row rows[] = {
      {"a loadable segment of 1 TiB",
       [](Elf& elf) {
         elf.ChangeSegment(
             PT_LOAD, [](Elf64_Phdr& s) { s.p_memsz = std::uint64_t{1} << 40; }, true);
       },
       "Error 258 "},
      {"a segment whose bytes lie outside the code",
       [](Elf& elf) {
         elf.ChangeSegment(PT_LOAD, [](Elf64_Phdr& s) { s.p_filesz = s.p_memsz = 64 << 20; });
       },
       "Error 206  at pgm-ctr: 5  "},
      {"a segment misaligned against its file offset",
       [](Elf& elf) { elf.ChangeSegment(PT_LOAD, [](Elf64_Phdr& s) { s.p_offset += 1; }); },
       "Error 206  at pgm-ctr: 5  "},
      {"program headers cut off by the end of the code",
       [](Elf& elf) {
         Elf64_Ehdr header = elf.Header();
         header.e_phoff = elf.bytes.size() - kCodeAt - 8;
         elf.SetHeader(header);
       },
       "Error 206  at pgm-ctr: 5  "},
      {"more program headers than the kernel reads",
       [](Elf& elf) {
         Elf64_Ehdr header = elf.Header();
         header.e_phnum = 100;
         elf.SetHeader(header);
       },
       "Error 206  at pgm-ctr: 5  "},
      {"an entry point outside the code",
       [](Elf& elf) {
         Elf64_Ehdr header = elf.Header();
         header.e_entry = 0x10;
         elf.SetHeader(header);
       },
       "Error 206  at pgm-ctr: 5  "},
  };
  const std::string module = Packed(ProgramPath("tt_l"), "--plain");
  for (const Row& row : rows) {
    std::string bytes = module;
    Elf elf{bytes, kCodeAt};
    row.change(elf);
    Module(bytes);
    Expect(Intro(), row.outcome, row.what);
  }
  // The code size of the header cut to a page: the segments then lie past the code.
  std::string cut = module;
  PutLe(reinterpret_cast<std::uint8_t*>(cut.data()) + module::offset::kCodeSize, 4096, 8);
  Module(cut);
  Expect(Intro(), "Error 206  at pgm-ctr: 5  ", "the code cut to 4096 bytes");
  // The same under an address-space limit: what fits the machine does not fit the process.
  std::string big = module;
  Elf elf{big, kCodeAt};
  elf.ChangeSegment(
      PT_LOAD, [](Elf64_Phdr& s) { s.p_memsz = std::uint64_t{3} << 30; }, true);
  Module(big);
  if (const auto limited = UnderOneGibibyte())
    Expect(*limited, "Error 258 ", "3 GiB of memory under a limit of 1 GiB");
  // Writable memory counts against the data limit, which is smaller than the address space.
  if (const auto limited = UnderOneGibibyte("--data=1073741824"))
    Expect(*limited, "Error 258 ", "3 GiB of writable memory under a data limit of 1 GiB");
}

TEST_F(Hostile, InterpretersThatCannotRun) {
  const auto script = [&](const std::string& first_line) {
    const std::string path = folder_ + "/next.sh";
    WriteBytes(path, first_line + "\nexit 0\n");
    // The packer refuses such a script itself: the module is made by hand.
    module::Header header;
    header.stamp = RunningStamp();
    const std::string code = ReadBytes(path);
    header.code_size = code.size();
    const auto encoded = module::EncodeHeader(header);
    Module(std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size()) + code);
  };
  script("#!/no/such/interpreter");
  Expect(Intro(), "Error 76  at pgm-ctr: 5  ", "a script whose interpreter's folder is missing");
  script("#!/bin/no-such-shell");
  Expect(Intro(), "Error 53  at pgm-ctr: 5  ", "a script whose interpreter is missing");
  script("#!sh");
  Expect(Intro(), "Error 206  at pgm-ctr: 5  ", "a script with a relative interpreter");
  WriteBytes(folder_ + "/not-a-program", "words\n");
  ::chmod((folder_ + "/not-a-program").c_str(), 0644);
  script("#!" + folder_ + "/not-a-program");
  Expect(Intro(), "Error 75  at pgm-ctr: 5  ", "a script whose interpreter may not be run");
  script("#!/bin/sh" + std::string(300, ' '));
  Expect(Intro(), "Error 206  at pgm-ctr: 5  ", "an interpreter line past 256 bytes");

  // Scripts whose interpreters are scripts: the kernel starts five in a row, not six.
  WriteBytes(folder_ + "/1", "#!/bin/sh\nprintf 'the script ran' > /dev/tty\n");
  for (int i = 2; i <= 5; ++i)
    WriteBytes(folder_ + "/" + std::to_string(i),
               "#!" + folder_ + "/" + std::to_string(i - 1) + "\n");
  for (int i = 1; i <= 5; ++i) ::chmod((folder_ + "/" + std::to_string(i)).c_str(), 0755);
  script("#!" + folder_ + "/4");
  {
    PtyRun run(Intro());
    ASSERT_TRUE(test::WaitsForALine(run));
    run.Write("\r");
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(run.Screen().Row(18).substr(0, 14), "the script ran") << run.Screen().Row(19);
  }
  script("#!" + folder_ + "/5");
  Expect(Intro(), "Error 206  at pgm-ctr: 5  ", "six scripts in a row");

  // An ELF program whose own interpreter is missing.
  std::string module = Packed("/usr/bin/env", "--plain");
  Elf elf{module, kCodeAt};
  const std::size_t interp = elf.Find(PT_INTERP);
  ASSERT_NE(interp, std::string::npos);
  Elf64_Phdr segment{};
  std::memcpy(&segment, module.data() + interp, sizeof segment);
  module[kCodeAt + segment.p_offset + 1] = 'X';  // "/Xib64/..."
  Module(module);
  Expect(Intro(), "Error 76  at pgm-ctr: 5  ", "an ELF program whose interpreter is missing");
}

TEST_F(Hostile, SizesBeyondTheirLimitsAreRefusedBeforeAnythingIsRead) {
  const std::string module = Packed(ProgramPath("tt_l"), "--plain");
  const auto with = [&](std::size_t field, std::uint64_t value, std::uint64_t file_size) {
    std::string bytes = module;
    PutLe(reinterpret_cast<std::uint8_t*>(bytes.data()) + field, value, 8);
    Module(bytes);
    if (file_size > 0)
      ASSERT_EQ(::truncate((folder_ + "/tt_l.CHN").c_str(), static_cast<off_t>(file_size)), 0);
  };
  with(module::offset::kTextsSize, std::uint64_t{1} << 40, 0);
  Expect(Intro(), "Error 14  at pgm-ctr: 5  ", "texts of 2^40 bytes");
  with(module::offset::kTextsSize, std::uint64_t{3} << 30,
       module.size() + (std::uint64_t{3} << 30));
  Expect(Intro(), "Error 14  at pgm-ctr: 5  ", "3 GiB of texts, there in the file (sparse)");
  const auto limited = UnderOneGibibyte();
  if (!limited) return;
  with(module::offset::kDataSize, std::uint64_t{700} << 20,
       module.size() + (std::uint64_t{700} << 20));
  Expect(*limited, "Error 258 ", "700 MiB of data (sparse) under a limit of 1 GiB");
  with(module::offset::kCodeSize, std::uint64_t{3} << 30, module.size() + (std::uint64_t{3} << 30));
  Expect(*limited, "Error 258 ", "3 GiB of code (sparse) under a limit of 1 GiB");
}

TEST_F(Hostile, AForgedFlagMakesNoForeignProgramOneOfTheSet) {
  // env prints what it was given: no state, no variable, and the modes of the start.
  std::string module = Packed("/usr/bin/env", "--plain");
  module[module::offset::kFlags] =
      static_cast<char>(module[module::offset::kFlags] | module::kBuiltOnRuntime);
  Module(module);
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(run.Stdout().find("PATH="), std::string::npos) << "env did not run";
  EXPECT_EQ(run.Stdout().find(kHandOffVariable), std::string::npos);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
}

TEST_F(Hostile, TooManyFilesOpenIsSixtySeven) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors, and report a fault without them";
#endif
  Packed(ProgramPath("tt_l"), "--plain");
  // Enough descriptors to start and draw, not enough for the hand-over's.
  bool handed_over = false;
  bool numbered = false;
  for (int limit = 5; limit <= 12; ++limit) {
    PtyOptions options = Intro();
    options.prefix = {"prlimit", "--nofile=" + std::to_string(limit)};
    PtyRun run(options);
    if (!run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; },
                     std::chrono::seconds(2)))
      continue;  // too few even to start
    run.Write("\r");
    if (run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); },
                    std::chrono::seconds(2))) {
      handed_over = true;
      run.Write(kEndTheNextProgram);
    }
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << limit << ": " << status;
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow())) << limit;
    const std::string row = run.Screen().Row(19);
    if (row.starts_with("Error")) {
      EXPECT_EQ(row.substr(0, 24), "Error 67  at pgm-ctr: 5 ") << "with " << limit << " files";
      numbered = true;
    }
    if (handed_over) break;
  }
  EXPECT_TRUE(numbered) << "no limit made the hand-over run out of files";
  EXPECT_TRUE(handed_over);
}

// A file size limit below what the hand-over writes: the copy of a plain module's code, the
// state's memory file of the standalone form. The write fails with EFBIG, reported by number;
// the SIGXFSZ it raises ends nothing. The same for a user without privileges.
TEST_F(Hostile, AFileSizeLimitIsANumberNeverAKill) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  std::vector<std::vector<std::string>> users = {{}};
  // As nobody too, where nobody can reach the program: not from a checkout in a private folder.
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};
  std::string can_run;
  for (const std::string& word : nobody) can_run += word + " ";
  can_run += "test -x '" + ProgramPath("tokos-intro") + "'";
  if (::geteuid() == 0 && std::system(can_run.c_str()) == 0) users.push_back(nobody);
  for (const char* form : {"--plain", "--standalone"}) {
    Packed(ProgramPath("tt_l"), form);
    ASSERT_EQ(::chmod((folder_ + "/tt_l.CHN").c_str(), 0755), 0);
    for (const std::vector<std::string>& user : users) {
      PtyOptions options = Intro();
      options.prefix = user;
      options.prefix.insert(options.prefix.end(), {"prlimit", "--fsize=4096"});
      Expect(options, "Error 51  at pgm-ctr: 5  ",
             (std::string(form) + (user.empty() ? "" : " as nobody")).c_str());
    }
  }
}

// Every limit on open files from none left to enough, in both forms of the module: a higher
// limit never does worse, and with one descriptor left the terminal is opened, before anything
// else takes one (a dynamic build's loader needs that one first, for its libraries).
TEST_F(Hostile, AHigherLimitOnOpenFilesNeverDoesWorse) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors, and report a fault without them";
#endif
  enum Outcome { kNotStarted, kNoTerminal, kTooManyFiles, kHandedOver };
  constexpr const char* kNames[] = {"not started", "no terminal", "Error 67", "handed over"};
  // The program starts with its three streams and whatever this process lets it inherit.
  int inherited = 3;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd > 2 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++inherited;
  }
  for (const char* form : {"--plain", "--standalone"}) {
    Packed(ProgramPath("tt_l"), form);
    std::vector<Outcome> outcomes;
    // Enter typed ahead, so that the hand-over makes its guardian, or after a look at the prompt,
    // when the introduction would make it ahead: the one descriptor that holds must never be the
    // one the hand-over lacks.
    const auto outcome_with = [&](int limit, bool after_a_look) {
      PtyOptions options = Intro();
      options.prefix = {"prlimit", "--nofile=" + std::to_string(limit)};
      if (!after_a_look) options.typed_ahead = "\r";
      PtyRun run(options);
      Outcome outcome = kNotStarted;
      if (run.WaitFor([&] {
            return run.Exited() || run.Output().find("\x1b[?25h") != std::string::npos;
          }) &&
          !run.Exited()) {
        if (after_a_look) {
          run.TakeOutput(std::chrono::milliseconds(40));
          run.Write("\r");
        }
        const bool next = run.WaitFor([&] {
          return run.Exited() || run.Screen().Row(18).starts_with(kNextLine);
        }) && run.Screen().Row(18).starts_with(kNextLine);
        if (next) run.Write(kEndTheNextProgram);
        outcome = next ? kHandedOver : kNotStarted;
      }
      const int status = run.WaitExit();
      EXPECT_TRUE(WIFEXITED(status)) << status;
      if (run.Stderr().find("cannot open the terminal") != std::string::npos) outcome = kNoTerminal;
      if (run.Screen().Row(19).starts_with("Error 67  at pgm-ctr: 5 ")) outcome = kTooManyFiles;
      EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
      if (limit > inherited)
        EXPECT_GE(outcome, kTooManyFiles) << kNames[outcome] << ": " << run.Stderr();
      return outcome;
    };
    for (int limit = inherited; limit <= inherited + 9; ++limit) {
      SCOPED_TRACE(std::string(form) + " with " + std::to_string(limit) + " files");
      const Outcome outcome = outcome_with(limit, false);
      EXPECT_EQ(outcome_with(limit, true), outcome) << "after a look at the prompt";
      if (!outcomes.empty()) {
        EXPECT_GE(outcome, outcomes.back())
            << kNames[outcome] << " where one file fewer gave " << kNames[outcomes.back()];
      }
      outcomes.push_back(outcome);
    }
    EXPECT_EQ(outcomes.back(), kHandedOver) << form;
  }
}

TEST_F(Hostile, JunkAndForgedHandOverStatesAreIgnored) {
  // Each stands where a genuine state would: the introduction starts as if there were none,
  // and ends with its report, every descriptor it has still working.
  const int regular = ::open((folder_ + "/state").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(regular, 0);
  HandOffState state;
  state.cursor = {18, 1};
  const std::string genuine = EncodeHandOff(state);
  WriteBytes(folder_ + "/state", genuine);
  const int unsealed = ::memfd_create(kHandOffFileName, 0);
  ASSERT_EQ(::write(unsealed, genuine.data(), genuine.size()),
            static_cast<ssize_t>(genuine.size()));
  termios garbling{};
  ::cfsetospeed(&garbling, B38400);
  garbling.c_cflag |= CREAD;
  garbling.c_oflag = OPOST | OLCUC;
  HandOffState upper_case = state;
  upper_case.modes_at_start = garbling;
  const int forged_modes = WriteHandOffFile(upper_case);
  ASSERT_GE(forged_modes, 0);
  // A genuine state on a terminal no program of the set left raw: not adopted either.
  termios cooked{};
  {
    PtyOptions o;
    o.program = "/bin/true";
    PtyRun fresh(o);
    fresh.WaitExit();
    cooked = fresh.ModesBefore();
  }
  HandOffState on_cooked = state;
  on_cooked.modes_at_start = cooked;
  const int not_raw = WriteHandOffFile(on_cooked);
  ASSERT_GE(not_raw, 0);
  const std::string values[] = {"3",
                                "4",
                                "3abc",
                                " 5",
                                "+5",
                                "",
                                "99999999999",
                                std::to_string(regular),
                                std::to_string(unsealed),
                                std::to_string(forged_modes),
                                std::to_string(not_raw)};
  for (const std::string& value : values) {
    PtyOptions options = Intro();
    options.environment = {std::string(kHandOffVariable) + "=" + value};
    PtyRun run(options);
    SCOPED_TRACE(value);
    ASSERT_TRUE(run.WaitFor([&] {
      return run.Screen().Row(21).find_first_not_of(' ') != std::string::npos;
    })) << "the title screen with its prompt";
    run.Write("\r");
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 53  at pgm-ctr: 5  ");
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
    EXPECT_EQ(run.Output().find("\x1b[?25L"), std::string::npos) << "upper-cased sequences";
  }
  for (const int fd : {regular, unsealed, forged_modes, not_raw}) ::close(fd);
}

// A guardian comes with a genuine state only: named alone, the variable's descriptor (here the
// standard output, a pipe) is no guardian's, and nothing is written to it or closed.
TEST_F(Hostile, AGuardianNamedWithoutAStateIsIgnored) {
  PtyOptions options = Intro();
  options.environment = {std::string(kGuardianVariable) + "=1,1"};
  PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 53  at pgm-ctr: 5  ");
  EXPECT_EQ(run.Stdout(), "");
}

// The exec window: from the exec to the moment the next program's run has taken the terminal
// over. A next program that dies there, having passed every check, cannot put the terminal back
// itself; its guardian does, as a shell started it (the run as a job) or without one, made while
// the introduction waited at the prompt or, with Enter typed ahead, just before the exec.
class ExecWindow : public Hostile {
 protected:
  // Enter at the prompt; the next program ends as `ends` makes it, and its status is `status`.
  // `holds`: the next program is held before its run starts, each time.
  void ExpectPutBack(const std::function<void(PtyRun&)>& ends, int status, const char* what,
                     bool holds = false) {
    for (const bool after_a_look : {false, true}) {
      for (const bool as_a_job : {false, true}) {
        SCOPED_TRACE(std::string(what) + (as_a_job ? ", as a job" : "") +
                     (after_a_look ? ", Enter after a look" : ", Enter typed ahead"));
        ::unlink((folder_ + "/holding").c_str());
        if (holds) Hold();
        PtyOptions options = Typing(after_a_look);
        options.as_a_job = as_a_job;
        PtyRun run(options);
        EnterAtThePrompt(run, after_a_look);
        ends(run);
        EXPECT_EQ(run.WaitExit(), status);
        ASSERT_TRUE(run.WaitForItsSessionToEnd()) << "a process left behind";
        EXPECT_EQ(test::LeftBroken(run), "");
        run.TakeOutput(std::chrono::milliseconds(20));
        EXPECT_EQ(test::PutBacks(run), 1) << "put back by the guardian and the next program both";
        ExpectThePageStays(run);
      }
    }
  }
  // Enter typed ahead, so that the hand-over makes the guardian; or after a look at the prompt,
  // once the introduction has made it as it waits.
  PtyOptions Typing(bool after_a_look) const {
    PtyOptions options = Intro();
    if (!after_a_look) options.typed_ahead = "\r";
    return options;
  }
  static void EnterAtThePrompt(PtyRun& run, bool after_a_look) {
    ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; }));
    if (!after_a_look) return;
    ASSERT_TRUE(run.WaitFor([&] { return !run.OthersInItsSession().empty(); })) << "no guardian";
    run.Write("\r");
  }
  static void ExpectThePageStays(PtyRun& run) {
    EXPECT_EQ(run.Screen().Row(16).substr(0, 20), "tOte Exoyme to prObl") << "the page";
  }
  void Hold() const { std::ofstream(folder_ + "/hold") << "hold\n"; }
  void Release() const { ::unlink((folder_ + "/hold").c_str()); }
  bool Holding(PtyRun& run) const {
    return run.WaitFor([&] { return ::access((folder_ + "/holding").c_str(), F_OK) == 0; });
  }
};

TEST_F(ExecWindow, ANextProgramThatDiesInItsOwnStartLeavesTheTerminalAsFound) {
  const std::string module = Packed(ProgramPath("tt_l"), "--plain");
  const auto nothing = [](PtyRun&) {};
  // The kernel maps the image, and the first instruction that reads it faults.
  std::string unreadable = module;
  Elf elf{unreadable, kCodeAt};
  elf.ChangeSegment(PT_LOAD, [](Elf64_Phdr& s) { s.p_flags = 0; });
  Module(unreadable);
  ExpectPutBack(nothing, SIGSEGV, "the first loadable segment unreadable");
  // The loader finds no such library, and ends with 127.
  const std::string needed = "libstdc++.so.6";
  if (const std::size_t at = module.find(needed); at != std::string::npos) {
    std::string missing = module;
    missing[at + needed.size() - 1] = '9';
    Module(missing);
    ExpectPutBack(nothing, 127 << 8, "a library it needs missing");
  }
  // Killed in the window, where nothing can be caught, after a Ctrl-\ the guardian gets too.
  Packed(ProgramPath("tokos_test_held_start"), "--plain");
  Hold();
  ExpectPutBack(
      [&](PtyRun& run) {
        ASSERT_TRUE(Holding(run));
        run.Write("\x1c");
        run.Signal(SIGKILL);
      },
      SIGKILL, "Ctrl-\\, then kill -KILL");
  // An ending sent in the window, acted on as the next program's run starts: that run puts the
  // terminal back, and the guardian, told, does not.
  ExpectPutBack(
      [&](PtyRun& run) {
        ASSERT_TRUE(Holding(run));
        run.Signal(SIGTERM);
        Release();
      },
      SIGTERM, "kill, acted on at the start", true);
  Hold();
  // The whole job killed, as a shell's kill -KILL %1 kills it: its process group.
  ExpectPutBack(
      [&](PtyRun& run) {
        ASSERT_TRUE(Holding(run));
        ::kill(-run.Pid(), SIGKILL);
      },
      SIGKILL, "kill -KILL of the process group");
}

// An exec that fails (the file busy: another process writes it) leaves the introduction in
// charge: its guardian goes without a byte on the terminal, and the report is the introduction's.
TEST_F(ExecWindow, AnExecThatFailsLetsTheGuardianGoUnseen) {
  Packed(ProgramPath("tt_l"));
  const int writer = ::open((folder_ + "/tt_l.CHN").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  PtyRun run(Intro());
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; }));
  run.Write("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  ::close(writer);
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 75  at pgm-ctr: 5  ");
  ASSERT_TRUE(run.WaitForItsSessionToEnd());
  EXPECT_EQ(run.Output().find("\x1b"
                              "7"),
            std::string::npos)
      << "the guardian put the terminal back";
  EXPECT_EQ(test::LeftBroken(run), "");
}

// Keys typed in the window stay in the terminal, unechoed, for the next program; a Ctrl-\ there
// is the next program's break.
TEST_F(ExecWindow, KeysTypedThereReachTheNextProgramAndCtrlBackslashIsABreak) {
  Packed(ProgramPath("tokos_test_held_start"), "--plain");
  Hold();
  {
    PtyRun run(Intro());
    ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; }));
    run.Write("\r");
    ASSERT_TRUE(Holding(run));
    run.Write("abc\r");
    Release();
    ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(19).starts_with("got abc"); }))
        << run.Screen().Row(18);
    EXPECT_EQ(run.Screen().Row(18).substr(0, 10), "typed: abc");
    EXPECT_GT(run.Output().find("abc"), run.Output().find("typed: ")) << "echoed by the kernel";
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(run.WaitForItsSessionToEnd());
    EXPECT_EQ(test::LeftBroken(run), "");
  }
  ::unlink((folder_ + "/holding").c_str());
  Hold();
  PtyRun run(Intro());
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; }));
  run.Write("\r");
  ASSERT_TRUE(Holding(run));
  run.Write("\x1c");
  Release();
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.Output().find("typed: "), std::string::npos) << "the break was not acted on";
  ASSERT_TRUE(run.WaitForItsSessionToEnd());
  EXPECT_EQ(test::LeftBroken(run), "");
  ExpectThePageStays(run);
}

// Once the next program's run has taken over, its guardian is gone, nobody's child, and has put
// back nothing: the terminal stays in the raw mode the run reads keys in.
TEST_F(ExecWindow, TheGuardianGoesOnceTheNextProgramHasTakenOverAndTouchesNothing) {
  for (const auto& [form, after_a_look] :
       {std::pair{"--plain", false}, {"--plain", true}, {"--standalone", true}}) {
    SCOPED_TRACE(std::string(form) +
                 (after_a_look ? ", Enter after a look" : ", Enter typed ahead"));
    Packed(ProgramPath("tt_l"), form);
    PtyRun run(Typing(after_a_look));
    EnterAtThePrompt(run, after_a_look);
    ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
    // Gone, and reaped by the next program: no process, no child left of it.
    const std::string children =
        "/proc/" + std::to_string(run.Pid()) + "/task/" + std::to_string(run.Pid()) + "/children";
    const auto childless = [&] {
      std::ifstream in(children);
      std::string child;
      return !(in >> child);
    };
    ASSERT_TRUE(run.WaitFor([&] { return run.OthersInItsSession().empty() && childless(); }))
        << run.OthersInItsSession().size() << " left";
    EXPECT_EQ(run.ModesNow().c_lflag & (ECHO | ICANON), 0U) << "put back under the next program";
    run.Write(kEndTheNextProgram);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(test::LeftBroken(run), "");
  }
}

}  // namespace
}  // namespace tokos
