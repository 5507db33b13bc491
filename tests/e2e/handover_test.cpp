// The whole run, title screen to the next program, on a pseudo-terminal read back by libvterm.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "intro/screen_texts.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/module_format.hpp"
#include "platform/linux/handoff_file.hpp"
#include "support/next_program.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using intro::ScreenTexts::ExplanationLines;
using test::ProgramPath;
using test::PtyOptions;
using test::PtyRun;

using test::kEndTheNextProgram;
using test::kNextLine;

class HandOver : public ::testing::Test {
 protected:
  void Pack(const std::string& input, const std::string& options = "",
            const std::string& name = "tt_l.CHN") {
    ASSERT_TRUE(test::Pack(input, options, folder_ + "/" + name)) << input << " " << options;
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
  PtyOptions Intro() const { return test::Intro(folder_); }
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
  ASSERT_TRUE(test::WaitsForALine(run));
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

// The next program erases as the terminal database told the first one, which passes it on: on a
// light theme every cell of the box stays grey on black through its scrolls, whichever way the
// terminal erases, and where the terminal erases in the current background the next program
// writes far fewer bytes than where every blank must be written.
TEST_F(HandOver, TheNextProgramErasesAsTheFirstFoundTheTerminal) {
  Pack(ProgramPath("tt_l"));
  struct Terminal {
    const char* term;
    bool erase_paints_background;
  };
  std::vector<std::size_t> written_by_the_next;
  for (const Terminal terminal :
       {Terminal{"TERM=xterm-256color", true}, Terminal{"TERM=screen", false}}) {
    PtyOptions options = Intro();
    options.environment = {terminal.term};
    options.terminal = {.erase_paints_background = terminal.erase_paints_background, .light = true};
    PtyRun run(options);
    ASSERT_TRUE(test::WaitsForALine(run)) << terminal.term;
    run.Write("\r");
    run.Write(kEndTheNextProgram);
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal.term << " " << status;
    ASSERT_NE(run.Screen().Row(1).substr(0, 11), ExplanationLines[0].substr(0, 11))
        << "the next program scrolled the page away";
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const auto cell = run.Screen().Cell(row, column);
        ASSERT_EQ(cell.background, 0) << terminal.term << " " << row << "," << column;
      }
    }
    const std::size_t first_line = run.Output().find(kNextLine);
    ASSERT_NE(first_line, std::string::npos) << terminal.term;
    written_by_the_next.push_back(run.Output().size() - first_line);
  }
  // Its scrolls alone: 2 bytes each against a row written out.
  EXPECT_LT(written_by_the_next[0] + 200, written_by_the_next[1])
      << written_by_the_next[0] << " " << written_by_the_next[1];
}

TEST_F(HandOver, KeysTypedDuringThePageReachTheNextProgram) {
  Pack(ProgramPath("tt_l"), "--plain");
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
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

// Tones queued at the prompt hold nothing up: the next program's first line comes while they
// are still queued, and they play on there, each after the one before it, none dropped. Forty
// fill the queue of 32: the prompt's own echo waits for room then, before Enter is read.
TEST_F(HandOver, QueuedTonesPlayOnInTheNextProgram) {
  Pack(ProgramPath("tt_l"), "--plain");
  for (const long bells : {5L, 40L}) {
    SCOPED_TRACE(std::to_string(bells) + " bells");
    PtyRun run(Intro());
    ASSERT_TRUE(test::WaitsForALine(run));
    const auto sounded = [&] { return std::count(run.Output().begin(), run.Output().end(), '\a'); };
    const auto typed = std::chrono::steady_clock::now();
    run.Write(std::string(static_cast<std::size_t>(bells), '\a') + "\r");
    ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); },
                            std::chrono::seconds(15)));
    const long before = sounded();
    EXPECT_LT(before, bells) << "the hand-over waited for the queued tones";
    const long until = bells == 5 ? bells : before + 2;  // forty would take ten seconds
    ASSERT_TRUE(run.WaitFor([&] { return sounded() >= until; }, std::chrono::seconds(15)))
        << sounded() << " of " << until << " tones";
    // No tone starts before the one before it has played, across the hand-over too.
    const auto span = std::chrono::steady_clock::now() - typed;
    EXPECT_GE(span, (until - 1) * std::chrono::milliseconds(247));
    run.Signal(SIGTERM);  // not waiting for the rest to play out
    run.WaitExit();
    EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  }
}

TEST_F(HandOver, WithoutTheNextProgramTheReportStandsBelowThePage) {
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  const long writes = run.WriteCalls();
  run.Write("\r");
  const int status = run.WaitExit();
  // The page goes out with the report, in one write: a write to the terminal costs the checks'
  // time. (The sanitizers' own checks of memory write to pipes of theirs.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_EQ(run.WriteCalls() - writes, 1);
#else
  static_cast<void>(writes);
#endif
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectThePage(run);
  EXPECT_EQ(run.Screen().Row(19).substr(0, 25), "Error 53  at pgm-ctr: 5  ");
  EXPECT_EQ(run.Screen().CursorRow(), 20);  // on a row of its own for the shell
  EXPECT_EQ(run.Screen().CursorColumn(), 1);
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
  EXPECT_EQ(run.Stdout(), "");
}

TEST_F(HandOver, APlainTextFileIsNoModule) {
  std::ofstream(folder_ + "/tt_l.CHN") << "This is not a program module.\n";
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  ASSERT_TRUE(WIFEXITED(run.WaitExit()));
  EXPECT_EQ(run.Screen().Row(19).substr(0, 26), "Error 206  at pgm-ctr: 5  ");
}

TEST_F(HandOver, AModuleTooBigForTheMemoryIsReportedWithoutPosition) {
  Pack(ProgramPath("tt_l"), "--plain --stack 1099511627776000");
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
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
    ASSERT_TRUE(test::WaitsForALine(run));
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
  ASSERT_TRUE(test::WaitsForALine(run));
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
    ASSERT_TRUE(test::WaitsForALine(run));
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
  ASSERT_TRUE(test::WaitsForALine(run));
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
    ASSERT_TRUE(test::WaitsForALine(run));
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
  // for it: not the memory file of the copy, nor the state's made while the introduction waited.
  const std::string script = folder_ + "/next.sh";
  std::ofstream(script) << "#!/bin/sh\nls -l /proc/$$/fd > " << folder_
                        << "/descriptors\nprintf 'the script ran' > /dev/tty\n";
  Pack(script, "--plain");
  {
    PtyRun run(WithoutExecutableMemoryFiles(Intro(), "", false));
    ASSERT_TRUE(test::WaitsForALine(run));
    ASSERT_TRUE(run.WaitFor([&] { return !run.OthersInItsSession().empty(); })) << "no guardian";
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
  ASSERT_TRUE(test::WaitsForALine(run));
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
    ASSERT_TRUE(test::WaitsForALine(run));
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
  ASSERT_TRUE(test::WaitsForALine(run));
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
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(run.Screen().Row(18).substr(0, 14), "the script ran") << run.Screen().Row(19);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
}

// The start-up part packed as a program of its own carries itself as its code: it refuses to
// start it, since it would start itself for ever, and the terminal is put back.
TEST_F(HandOver, TheStartUpPartCarryingItselfRefusesInsteadOfStartingItselfForEver) {
  Pack(ProgramPath("tokos-standalone"));
  PtyRun run(Intro());
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(run.Stderr(), "tt_l: cannot start the program it carries: error 206\n");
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
  // Enter typed ahead, or once the introduction has made its guardian, which it then ends: left,
  // it would find its pipe closed by the exec and put the terminal back under the foreign program.
  for (const bool after_a_look : {false, true}) {
    SCOPED_TRACE(after_a_look ? "Enter after a look" : "Enter typed ahead");
    PtyOptions options = Intro();
    options.blocked_signals = {SIGUSR2};  // which the run itself handles, unblocked
    if (!after_a_look) options.typed_ahead = "\r";
    PtyRun run(options);
    if (after_a_look) {
      ASSERT_TRUE(test::WaitsForALine(run));
      ASSERT_TRUE(run.WaitFor([&] { return !run.OthersInItsSession().empty(); }));
      run.Write("\r");
    }
    const int status = run.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status << run.Screen().Row(19);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(run.WaitForItsSessionToEnd()) << "a guardian left";
    run.TakeOutput(std::chrono::milliseconds(20));
    EXPECT_TRUE(run.Output().ends_with("a foreign program")) << "written after the foreign program";
    EXPECT_EQ(run.Output().find("\x1b"
                                "7"
                                "\x1b[r"),
              std::string::npos)
        << "a guardian put the terminal back under the foreign program";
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
  ASSERT_TRUE(test::WaitsForALine(run));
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
  ASSERT_TRUE(test::WaitsForALine(run));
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
