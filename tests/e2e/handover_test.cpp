// The whole run, title screen to the next program, on a pseudo-terminal read back by libvterm.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "intro/screen_texts.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/module_format.hpp"
#include "platform/linux/handoff_file.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using intro::ScreenTexts::ExplanationLines;
using test::ProgramPath;
using test::PtyOptions;
using test::PtyRun;

constexpr std::string_view kNextLine = "tt_l: ";
// tt_l's first problem answered, and no other: its end.
constexpr std::string_view kEndTheNextProgram = "1000\r5\r3\r0\rN\r";

class HandOver : public ::testing::Test {
 protected:
  void Pack(const std::string& input, const std::string& options = "",
            const std::string& name = "tt_l.CHN") {
    const std::string command =
        ProgramPath("tokos-mkchn") + " " + options + " " + input + " -o " + folder_ + "/" + name;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // A line of shell that writes the signal mask the shell started with to the folder's `mask`.
  // The shell itself reads it, first: the shell clears its mask once it has started a command.
  std::string RecordsItsMask() const {
    return "while read -r k v; do [ \"$k\" = SigBlk: ] && echo $v > " + folder_ +
           "/mask; done < /proc/$$/status\n";
  }
  std::string RecordedMask() const {
    std::ifstream mask(folder_ + "/mask");
    std::string blocked;
    std::getline(mask, blocked);
    return blocked;
  }
  PtyOptions Intro() const {
    PtyOptions options;
    options.program = ProgramPath("tokos-intro");
    options.directory = folder_;
    return options;
  }
  static bool AtPrompt(PtyRun& run) {
    return run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; });
  }
  static void ExpectThePage(PtyRun& run) {
    const int rows[] = {1, 3, 4, 5, 6, 7, 9, 10, 12, 13, 15, 16};
    for (std::size_t i = 0; i < ExplanationLines.size(); ++i) {
      std::string expected(ExplanationLines[i]);
      expected.resize(80, ' ');
      EXPECT_EQ(run.Screen().Row(rows[i]), expected) << "row " << rows[i];
    }
    for (const int empty : {2, 8, 11, 14, 17})
      EXPECT_EQ(run.Screen().Row(empty), std::string(80, ' ')) << empty;
  }
  static std::string Exe(pid_t pid) {
    char target[256] = {};
    const ssize_t n =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  }

  test::TemporaryFolder temporary_{"handover"};
  const std::string& folder_ = temporary_.Path();
};

TEST_F(HandOver, TheNextProgramGoesOnInTheSameProcessOnTheSameScreen) {
  Pack(ProgramPath("tt_l"), "--plain");
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("any answer, \"even\" this\r");
  ASSERT_TRUE(run.WaitFor(
      [&] { return run.Screen().Row(18).starts_with(kNextLine) && run.Screen().CursorVisible(); }));
  ExpectThePage(run);
  EXPECT_NE(Exe(run.Pid()).find("memfd:tt_l"), std::string::npos)
      << Exe(run.Pid());  // same process, new program
  EXPECT_EQ(run.Screen().CursorRow(), 19);
  run.Write("\x1c");  // Ctrl-\, the break: the screen stays as it is
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectThePage(run);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_EQ(run.Stderr(), "");
}

TEST_F(HandOver, KeysTypedDuringThePageReachTheNextProgram) {
  Pack(ProgramPath("tt_l"), "--plain");
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write(
      "\rzq\x1b[D"
      "k");  // Enter, then keys for tt_l before it has started
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(19).find("zk") != std::string::npos; }));
  run.Write("\r");  // "zk" is no capital: asked again
  run.Write(kEndTheNextProgram);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HandOver, WithoutTheNextProgramTheReportStandsBelowThePage) {
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectThePage(run);
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 53  at pgm-ctr: 5  ");
  EXPECT_EQ(run.Screen().CursorRow(), 19);
  EXPECT_EQ(run.Screen().CursorColumn(), 25);
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_EQ(run.Stdout(), "");
}

TEST_F(HandOver, APlainTextFileIsNoModule) {
  std::ofstream(folder_ + "/tt_l.CHN") << "This is not a program module.\n";
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
  EXPECT_EQ(run.Screen().Row(19).substr(0, 26), "Error 206  at pgm-ctr: 5  ");
}

TEST_F(HandOver, AModuleTooBigForTheMemoryIsReportedWithoutPosition) {
  Pack(ProgramPath("tt_l"), "--plain --stack 1099511627776000");
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
  EXPECT_EQ(run.Screen().Row(19), "Error 258" + std::string(71, ' '));
}

TEST_F(HandOver, TheCoprocessorSettingDecides) {
  Pack(ProgramPath("tt_l"), "--plain --needs-coprocessor");
  for (const char* setting : {"87=N", "87=Y"}) {
    PtyOptions options = Intro();
    options.environment = {setting};
    PtyRun run(options);
    ASSERT_TRUE(AtPrompt(run));
    run.Write("\r");
    if (std::string_view(setting) == "87=N") {
      ASSERT_TRUE(WIFEXITED(run.WaitExit()));
      EXPECT_EQ(run.Screen().Row(19).substr(0, 26), "Error 204  at pgm-ctr: 5  ");
    } else {
      ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
      run.Write(kEndTheNextProgram);
      ASSERT_TRUE(WIFEXITED(run.WaitExit()));
    }
  }
}

TEST_F(HandOver, AStandaloneProgramRunsByItselfAndAsTheNextProgram) {
  Pack(ProgramPath("tt_l"));
  PtyOptions alone;
  alone.program = folder_ + "/tt_l.CHN";
  {
    PtyRun run(alone);
    ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(1).starts_with(kNextLine); }));
    EXPECT_EQ(Exe(run.Pid()), alone.program) << "started directly it is the program itself";
    run.Write(kEndTheNextProgram);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  }
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
  ExpectThePage(run);
  run.Write(kEndTheNextProgram);
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
}

TEST_F(HandOver, TheStandaloneFormIsExecutedAsItStandsOrCopiedWhereItMayNotBe) {
  Pack(ProgramPath("tt_l"));
  const std::string file = folder_ + "/tt_l.CHN";
  for (const bool executable : {true, false}) {
    ASSERT_EQ(::chmod(file.c_str(), executable ? 0755 : 0644), 0);
    PtyRun run(Intro());
    ASSERT_TRUE(AtPrompt(run));
    run.Write("\r");
    ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
    // The very file that was checked, or a sealed copy of it: never a name looked up again.
    EXPECT_EQ(Exe(run.Pid()), executable ? file : "/memfd:tt_l (deleted)");
    ExpectThePage(run);
    run.Write(kEndTheNextProgram);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  }
}

// The exec's own failure, after every check passed: a standalone program that someone holds open
// for writing is busy (ETXTBSY), and the page reports 75 as for a file that may not be executed.
TEST_F(HandOver, AStandaloneProgramOpenForWritingIsSeventyFive) {
  Pack(ProgramPath("tt_l"));
  const int writer = ::open((folder_ + "/tt_l.CHN").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  ::close(writer);
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 75  at pgm-ctr: 5  ");
}

// The introduction in a pid and mount namespace of its own where memory files may not be
// executed, after the shell commands of `setup` (mounts over the temporary folders among them).
// It is run by a descriptor opened before them, since they may cover the folder it was built in,
// unless they cover /proc.
PtyOptions WithoutExecutableMemoryFiles(PtyOptions options, const std::string& setup,
                                        bool by_descriptor = true) {
  options.prefix = {"unshare",
                    "-p",
                    "-f",
                    "--mount-proc",
                    "/bin/sh",
                    "-c",
                    "exec 9< \"$0\" && echo 2 > /proc/sys/vm/memfd_noexec && " + setup +
                        (by_descriptor ? "exec /proc/self/fd/9" : "exec \"$0\"")};
  return options;
}

bool NamespacesOfOurOwn() {
  return std::system(
             "unshare -p -f --mount-proc /bin/sh -c "
             "'echo 2 > /proc/sys/vm/memfd_noexec' 2>/dev/null") == 0;
}

// vm.memfd_noexec=2 is set in a pid namespace of the test's own, so the machine keeps its policy.
TEST_F(HandOver, WhereMemoryFilesMayNotBeExecutedATemporaryFileRunsByItsDescriptor) {
  if (!NamespacesOfOurOwn()) GTEST_SKIP() << "no pid namespace of our own here (not root?)";
  Pack(ProgramPath("tt_l"), "--plain");
  const std::string unsafe = folder_ + "/world-writable";
  ASSERT_EQ(::mkdir(unsafe.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(unsafe.c_str(), 0777), 0);  // without the sticky bit: anyone may swap files
  const std::string noexec = folder_ + "/noexec";
  ASSERT_EQ(::mkdir(noexec.c_str(), 0700), 0);
  struct Row {
    const char* what;
    std::string tmpdir;
    std::string setup;  // shell commands in the namespace before the introduction starts
  };
  const Row rows[] = {
      {"an unsafe TMPDIR", unsafe, ""},
      {"a TMPDIR that does not exist", folder_ + "/missing", ""},
      // An empty /proc over the namespace's own: no descriptor can be opened again by its link.
      {"an unsafe TMPDIR and no /proc", unsafe, "mount -t tmpfs tmpfs /proc && "},
      {"a TMPDIR where nothing may be executed", noexec,
       "mount -t tmpfs -o noexec tmpfs \"$TMPDIR\" && "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PtyOptions options = WithoutExecutableMemoryFiles(Intro(), row.setup, false);
    options.environment = {"TMPDIR=" + row.tmpdir};
    PtyRun run(options);
    ASSERT_TRUE(AtPrompt(run));
    run.Write("\r");
    ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }))
        << run.Screen().Row(19);
    ExpectThePage(run);
    run.Write(kEndTheNextProgram);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(unsafe),
                            std::filesystem::directory_iterator{}),
              0)
        << "left behind";
  }
  // A script goes the same way, and nothing but the temporary file it is read from stays open
  // for it: not the memory file of the copy.
  const std::string script = folder_ + "/next.sh";
  std::ofstream(script) << "#!/bin/sh\nls -l /proc/$$/fd > " << folder_
                        << "/descriptors\nprintf 'the script ran' > /dev/tty\n";
  Pack(script, "--plain");
  {
    PtyRun run(WithoutExecutableMemoryFiles(Intro(), "", false));
    ASSERT_TRUE(AtPrompt(run));
    run.Write("\r");
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(run.Screen().Row(18).substr(0, 14), "the script ran") << run.Screen().Row(19);
    std::ifstream listing(folder_ + "/descriptors");
    const std::string descriptors((std::istreambuf_iterator<char>(listing)),
                                  std::istreambuf_iterator<char>());
    EXPECT_NE(descriptors.find("/tmp/"), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find("memfd:"), std::string::npos) << descriptors;
  }
  Pack(ProgramPath("tt_l"), "--plain");

  // Nowhere a file may be executed: the exec fails before the point of no return, after the
  // state was made, and is reported with the terminal as it was.
  PtyOptions options = WithoutExecutableMemoryFiles(
      Intro(),
      "for d in \"$TMPDIR\" /tmp /var/tmp /dev/shm; do mount -t tmpfs -o noexec tmpfs \"$d\" || "
      "exit 1; done && ");
  options.environment = {"TMPDIR=" + unsafe};
  PtyRun run(options);
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 75  at pgm-ctr: 5  ");
  ExpectThePage(run);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_TRUE(run.Screen().CursorVisible());
}

// Where memory files may not be executed, the copy goes to the first place of $TMPDIR, /tmp,
// /var/tmp and /dev/shm whose mount allows executing it. The next program, a script, says where
// the file it is read from lies.
TEST_F(HandOver, TheTemporaryFileLiesInTheFirstPlaceThatMayExecuteIt) {
  if (!NamespacesOfOurOwn()) GTEST_SKIP() << "no pid namespace of our own here (not root?)";
  const std::string script = folder_ + "/next.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf 'read from %s' \"$(readlink \"$0\")\" > /dev/tty\n";
  Pack(script, "--plain");
  const std::string own = folder_ + "/own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const std::string noexec = "mount -t tmpfs -o noexec tmpfs ";
  struct Row {
    const char* what;
    std::string tmpdir;  // empty: unset
    std::string setup;
    std::string place;
  };
  const Row rows[] = {
      {"TMPDIR first", own, "", own + "/"},
      {"TMPDIR where nothing may be executed, then /tmp", own, noexec + own + " && ", "/tmp/"},
      {"/tmp and /var/tmp where nothing may be executed, then /dev/shm", "",
       noexec + "/tmp && " + noexec + "/var/tmp && mount -t tmpfs tmpfs /dev/shm && ", "/dev/shm/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PtyOptions options = WithoutExecutableMemoryFiles(Intro(), row.setup);
    options.environment = {row.tmpdir.empty() ? "TMPDIR" : "TMPDIR=" + row.tmpdir};
    PtyRun run(options);
    ASSERT_TRUE(AtPrompt(run));
    run.Write("\r");
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(run.Screen().Row(18).substr(0, 10 + row.place.size()), "read from " + row.place)
        << run.Screen().Row(18) << run.Screen().Row(19);
  }
}

// Without /proc the temporary file is made in a directory of the program's own, which must be
// the user's and 0700 when it is opened: one that is not (here made so by a umask that takes
// the owner's search right away) is never written into, and the hand-over ends with a number.
// Root, whom the mode does not stop, would write into it otherwise.
TEST_F(HandOver, APrivateDirectoryThatIsNotTheUsersAloneIsNeverWrittenInto) {
  if (!NamespacesOfOurOwn()) GTEST_SKIP() << "no pid namespace of our own here (not root?)";
  Pack(ProgramPath("tt_l"), "--plain");
  const std::string own = folder_ + "/own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  PtyOptions options =
      WithoutExecutableMemoryFiles(Intro(), "umask 0100 && mount -t tmpfs tmpfs /proc && ", false);
  options.environment = {"TMPDIR=" + own};
  PtyRun run(options);
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(run.WaitFor([&] {
    return run.Screen().Row(19).starts_with("Error") || run.Screen().Row(18).starts_with(kNextLine);
  }));
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 75  at pgm-ctr: 5  ")
      << run.Screen().Row(18);
  if (run.Screen().Row(18).starts_with(kNextLine)) run.Write("\r");  // it ran: end it
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(own),
                          std::filesystem::directory_iterator{}),
            0)
      << "left behind";
}

TEST_F(HandOver, TheOlderStandaloneFormOfAScriptStillRuns) {
  const std::string script = folder_ + "/next.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf 'the script ran' > /dev/tty\n";
  Pack(script);
  PtyOptions alone;
  alone.program = folder_ + "/tt_l.CHN";
  {
    PtyRun run(alone);
    ASSERT_TRUE(
        run.WaitFor([&] { return run.Output().find("the script ran") != std::string::npos; }));
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.Stderr();
  }
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(run.Screen().Row(18).substr(0, 14), "the script ran") << run.Screen().Row(19);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
}

TEST_F(HandOver, AForeignProgramGetsTheTerminalAsItWasAtTheStart) {
  const std::string script = folder_ + "/foreign.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                        << RecordsItsMask()
                        << "stty -g > \"$0.modes\" 2>/dev/null < /dev/tty\n"
                           "stty -g > "
                        << folder_ << "/modes < /dev/tty\nprintf 'a foreign program' > /dev/tty\n";
  Pack(script, "--plain --foreign");
  PtyOptions options = Intro();
  options.blocked_signals = {SIGUSR2};  // which the run itself handles, unblocked
  PtyRun run(options);
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << run.Screen().Row(19);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.Screen().Row(18).substr(0, 17), "a foreign program");
  for (int column = 1; column <= 17; ++column) {  // in the terminal's own colours
    EXPECT_EQ(run.Screen().Cell(18, column).foreground, -1) << column;
    EXPECT_EQ(run.Screen().Cell(18, column).background, -1) << column;
  }
  ExpectThePage(run);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_TRUE(run.Screen().CursorVisible()) << "the script shows nothing of its own";
  std::ifstream modes(folder_ + "/modes");
  std::string seen;
  std::getline(modes, seen);
  EXPECT_FALSE(seen.empty()) << "the script did not run";
  EXPECT_EQ(RecordedMask(), "0000000000000800") << "SIGUSR2 alone blocked, as at the start";
}

// Two hand-overs: the program of the set in between passes on the mask of the very start, not
// the one it was started with, which had the handled signals blocked for the exec.
TEST_F(HandOver, AForeignProgramAfterAChainGetsTheSignalMaskOfTheStart) {
  Pack(ProgramPath("tokos_test_chaining_next_program"), "--plain");
  const std::string script = folder_ + "/foreign.sh";
  std::ofstream(script) << "#!/bin/sh\n" << RecordsItsMask() << "true\n";
  Pack(script, "--plain --foreign", "next.CHN");
  PtyOptions options = Intro();
  options.blocked_signals = {SIGURG};  // one the run leaves alone
  PtyRun run(options);
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << run.Screen().Row(19);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_EQ(RecordedMask(), "0000000000400000") << "SIGURG alone blocked, as at the start";
}

// A program of the set packed as foreign is one: the maker's word is taken, and it starts on a
// terminal of its own, without the state.
TEST_F(HandOver, AProgramOfTheSetPackedAsForeignStartsAfresh) {
  Pack(ProgramPath("tt_l"), "--plain --foreign");
  PtyRun run(Intro());
  ASSERT_TRUE(AtPrompt(run));
  run.Write("\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(1).starts_with(kNextLine); }))
      << run.Screen().Row(18);
  run.Write(kEndTheNextProgram);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
}

// Enter typed before the introduction started came through the line discipline as a line feed;
// one left over for the next program is still Enter there.
TEST_F(HandOver, KeysTypedBeforeTheStartReachTheNextProgramAsTyped) {
  Pack(ProgramPath("tt_l"), "--plain");
  PtyOptions options = Intro();
  options.typed_ahead = "\r" + std::string(kEndTheNextProgram);  // the introduction's, tt_l's
  PtyRun run(options);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The answer scrolled the page up by five rows.
  EXPECT_TRUE(run.Screen().Row(13).starts_with(kNextLine)) << run.Screen().Row(13);
  EXPECT_TRUE(run.Screen().Row(21).starts_with("  Final amount           1150.00"));
}

// A command prefix that leaves the terminal as the runtime's raw mode has it, then runs the
// program.
std::vector<std::string> InRawMode() {
  return {"/bin/sh", "-c",
          "stty -icanon -echo -echoe -echok -echonl -iexten isig noflsh -icrnl -inlcr -igncr "
          "-ixon -istrip -iuclc intr undef susp undef quit '^\\' min 1 time 0 </dev/tty && "
          "exec \"$0\" \"$@\""};
}

// A state made here and handed to tt_l started directly, as the introduction would hand it.
class AdoptedState : public ::testing::Test {
 protected:
  static HandOffState Page(const termios& modes) {
    HandOffState state;
    state.cells.fill(kBlankCell);
    const std::string_view line = "a page the previous program left";
    for (std::size_t i = 0; i < line.size(); ++i)
      state.cells[i] = Cell{static_cast<std::uint8_t>(line[i]), kAttribute};
    state.cursor = {18, 1};
    state.modes_at_start = modes;
    return state;
  }
  // The terminal as the previous program left it: its page drawn, the cursor hidden on row 18,
  // in the raw mode of the runtime.
  static PtyOptions NextProgram(int state_fd) {
    PtyOptions options;
    options.prefix = InRawMode();
    options.program = ProgramPath("tt_l");
    options.environment = {"TOKOS_HANDOFF=" + std::to_string(state_fd)};
    options.screen_before =
        "\x1b[0;37;40m\x1b[2J\x1b[Ha page the previous program left\x1b[?25l\x1b[18H";
    return options;
  }
};

TEST_F(AdoptedState, TheNextProgramGoesOnBelowThePage) {
  termios cooked{};  // the modes a fresh terminal has, to be put back at the very end
  {
    PtyRun fresh([&] {
      PtyOptions o;
      o.program = "/bin/true";
      return o;
    }());
    fresh.WaitExit();
    cooked = fresh.ModesBefore();
  }
  const int fd = WriteHandOffFile(Page(cooked));
  ASSERT_GE(fd, 0);
  PtyRun run(NextProgram(fd));
  ::close(fd);
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }));
  EXPECT_EQ(run.Output().find("a page the previous"), std::string::npos)
      << "the adopted screen was drawn again";
  EXPECT_TRUE(run.Screen().Row(1).starts_with("a page the previous program left"));
  run.Write(kEndTheNextProgram);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesNow(), cooked));
}

// The terminal went away during the exec (the session lost it): the next program ends as the
// hang-up would have ended it, quietly, not as a program started without one.
TEST_F(AdoptedState, ATerminalGoneDuringTheExecIsAHangUp) {
  HandOffState state = Page(termios{});
  const int fd = WriteHandOffFile(state);
  ASSERT_GE(fd, 0);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // a session without a controlling terminal
    ::dup2(err[1], STDERR_FILENO);
    ::setenv(kHandOffVariable, std::to_string(fd).c_str(), 1);
    const std::string program = ProgramPath("tt_l");
    ::execl(program.c_str(), "tt_l", nullptr);
    ::_exit(127);
  }
  ::close(err[1]);
  ::close(fd);
  const std::string message = test::ReadToEnd(err[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  EXPECT_EQ(message, "");
}

TEST_F(AdoptedState, ABreakHandedOverEndsTheNextProgramBeforeItWrites) {
  PtyRun fresh([&] {
    PtyOptions o;
    o.program = "/bin/true";
    return o;
  }());
  fresh.WaitExit();
  HandOffState state = Page(fresh.ModesBefore());
  state.break_request = true;
  const int fd = WriteHandOffFile(state);
  ASSERT_GE(fd, 0);
  PtyRun run(NextProgram(fd));
  ::close(fd);
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.Output().find("tt_l:"), std::string::npos);
  EXPECT_TRUE(run.Output().ends_with("\x1b[?25h"));  // the cursor shown again
  EXPECT_EQ(test::LeftBroken(run), "") << "the colours the previous program left on";
}

}  // namespace
}  // namespace tokos

namespace tokos {
namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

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

// One hostile or broken next program per class, each run through the whole introduction: the
// outcome is a numbered report or a clean hand-over, and the terminal is intact either way.
class Hostile : public ::testing::Test {
 protected:
  std::string Packed(const std::string& input, const std::string& options = "") {
    const std::string path = folder_ + "/tt_l.CHN";
    const std::string command =
        ProgramPath("tokos-mkchn") + " " + options + " " + input + " -o " + path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadBytes(path);
  }
  void Module(const std::string& bytes) { WriteBytes(folder_ + "/tt_l.CHN", bytes); }
  // The introduction under an address-space limit of 1 GiB, or a data limit of 1 GiB, when it
  // can start there at all (a sanitized build cannot: its shadow memory alone is larger).
  std::optional<PtyOptions> UnderOneGibibyte(const char* limit = "--as=1073741824") const {
    PtyOptions limited = Intro();
    limited.prefix = {"prlimit", limit};
    PtyRun probe(limited);
    if (!probe.WaitFor([&] { return probe.Output().find("\x1b[?25h") != std::string::npos; }))
      return std::nullopt;
    return limited;
  }
  PtyOptions Intro() const {
    PtyOptions options;
    options.program = ProgramPath("tokos-intro");
    options.directory = folder_;
    return options;
  }
  // Enter at the prompt; then either the report on row 19 or tt_l's first line on row 18.
  void Expect(const PtyOptions& options, const std::string& outcome, const char* what) {
    SCOPED_TRACE(what);
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; }))
        << run.Stderr();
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
    ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; }));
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
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().find("\x1b[?25h") != std::string::npos; }));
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

}  // namespace
}  // namespace tokos
