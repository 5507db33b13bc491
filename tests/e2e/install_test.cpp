// The installed tree, used as an outside project would: the shipped next program run from it,
// the example next program built on the installed runtime with find_package(tokos) and with
// pkg-config, packed with the installed packer, and the installed tokos-intro run through to each
// on a pseudo-terminal; the program of the installed walk-through built as its page says. And
// the Debian package made of the same install rules.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/next_program.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

using test::kEndTheNextProgram;
using test::kNextLine;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error, for the message of a failure
};

Outcome Shell(const std::string& command) {
  Outcome outcome;
  FILE* pipe = ::popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    outcome.output.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

::testing::AssertionResult Succeeds(const std::string& command) {
  const Outcome outcome = Shell(command);
  if (outcome.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << "\nended with " << outcome.status << ":\n"
                                       << outcome.output;
}

// The installed tokos-intro, started in `folder`, hands over to the tt_l.CHN there, which takes
// over the screen, answers a problem and ends the run with the terminal as it was.
void HandsOverIn(const std::string& intro, const std::string& folder) {
  SCOPED_TRACE(folder);
  test::PtyOptions options;
  options.program = intro;
  options.directory = folder;
  test::PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with(kNextLine); }))
      << run.Screen().Row(18) << "\n"
      << run.Screen().Row(19);
  run.Write("1000\r5\r3\r1\r");
  ASSERT_TRUE(run.WaitFor([&] {
    return run.Screen().Row(17).starts_with("  Final amount           1157.63");
  })) << run.Screen().Row(17);
  run.Write("N\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
}

// A fresh install of the ci build, as `cmake --install` makes it.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Succeeds("cmake --install " TOKOS_BUILD_DIR " --prefix " + prefix_));
    const Outcome pc = Shell("dirname $(find " + prefix_ + " -name tokos.pc)");
    ASSERT_EQ(pc.status, 0) << pc.output;
    pkg_config_path_ = pc.output.substr(0, pc.output.find('\n'));
  }

  std::string Intro() const { return prefix_ + "/bin/tokos-intro"; }
  std::string Mkchn() const { return prefix_ + "/bin/tokos-mkchn"; }
  std::string Example() const { return prefix_ + "/share/doc/tokos/examples/tt_l"; }

  const test::TemporaryFolder temporary_{"install"};
  const std::string root_ = temporary_.Path();
  const std::string prefix_ = root_ + "/prefix";
  std::string pkg_config_path_;
};

// Only the runtime's face is installed, whole: every header it installs finds what it includes
// installed beside it, and nothing of the platform or the loader is there.
TEST_F(Installed, TheHeadersAreTheRuntimesFaceAndAllItNeeds) {
  namespace fs = std::filesystem;
  const fs::path include = prefix_ + "/include/tokos";
  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(include))
    if (entry.is_regular_file()) installed.insert(fs::relative(entry.path(), include).string());
  EXPECT_TRUE(installed.contains("lifecycle/run.hpp"));
  EXPECT_TRUE(installed.contains("console/line_input.hpp"));
  EXPECT_FALSE(fs::exists(include / "platform"));
  EXPECT_FALSE(installed.contains("lifecycle/module_checks.hpp"));
  for (const std::string& header : installed) {
    std::ifstream in(include / header);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("#include \"")) continue;
      const std::string included = line.substr(10, line.find('"', 10) - 10);
      EXPECT_TRUE(installed.contains(included)) << header << " includes " << included;
    }
  }
}

TEST_F(Installed, TheManualPagesOpenWithMan) {
  for (const char* page : {"tokos-intro", "tokos-mkchn"}) {
    EXPECT_EQ(Shell("MANWIDTH=80 man -l " + prefix_ + "/share/man/man1/" + page +
                    ".1.gz | grep -q SYNOPSIS")
                  .status,
              0)
        << page;
  }
}

TEST_F(Installed, TheSetRunsFromTheInstalledTree) {
  HandsOverIn(Intro(), prefix_ + "/libexec/tokos");
}

TEST_F(Installed, ProgramsBuiltOnItWithCMakeAndWithPkgConfigTakeOverFromTheIntroduction) {
  // find_package(tokos): the example's own build packs its module with TOKOS_MKCHN.
  const std::string with_cmake = root_ + "/cmake";
  ASSERT_TRUE(
      Succeeds("cmake -S " + Example() + " -B " + with_cmake + " -DCMAKE_PREFIX_PATH=" + prefix_));
  ASSERT_TRUE(Succeeds("cmake --build " + with_cmake));
  // pkg-config: the libraries after the source, since the linker takes from a static library
  // only what the objects before it need.
  const std::string with_pkg_config = root_ + "/pkg-config";
  ASSERT_TRUE(Succeeds("mkdir " + with_pkg_config + " && cd " + with_pkg_config +
                       " && export PKG_CONFIG_PATH=" + pkg_config_path_ + " && g++ -o tt_l " +
                       Example() + "/*.cpp $(pkg-config --cflags --libs tokos) && " + Mkchn() +
                       " --plain tt_l -o tt_l.CHN"));

  for (const std::string& folder : {with_cmake, with_pkg_config}) HandsOverIn(Intro(), folder);

  // The same program packed to run by itself, with the installed start-up part.
  ASSERT_TRUE(
      Succeeds(Mkchn() + " --standalone " + with_pkg_config + "/tt_l -o " + root_ + "/standalone"));
  test::PtyOptions alone;
  alone.program = root_ + "/standalone";
  test::PtyRun standalone(alone);
  ASSERT_TRUE(
      standalone.WaitFor([&] { return standalone.Screen().Row(1).starts_with(kNextLine); }));
  standalone.Write(kEndTheNextProgram);
  const int status = standalone.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The code block of a kind (```cpp) of a Markdown page, empty when there is none.
std::string CodeBlock(const std::string& page, const std::string& kind) {
  const std::string opening = "```" + kind + "\n";
  const std::size_t begin = page.find(opening);
  if (begin == std::string::npos) return "";
  const std::size_t from = begin + opening.size();
  const std::size_t end = page.find("```", from);
  return end == std::string::npos ? "" : page.substr(from, end - from);
}

// The walk-through of the installed docs, as a reader follows it: its program and its build
// taken from the page itself, built on the installed tree, handed over to, answering as shown.
TEST_F(Installed, TheNextProgramOfTheDocsBuildsAndTakesOver) {
  const Outcome page = Shell("cat " + prefix_ + "/share/doc/tokos/next-program.md");
  ASSERT_EQ(page.status, 0) << page.output;
  const std::string folder = root_ + "/interest";
  ASSERT_TRUE(Succeeds("mkdir " + folder));
  for (const auto& [file, kind] : {std::pair{"main.cpp", "cpp"}, {"CMakeLists.txt", "cmake"}}) {
    const std::string code = CodeBlock(page.output, kind);
    ASSERT_FALSE(code.empty()) << "no " << kind << " block";
    FILE* out = std::fopen((folder + "/" + file).c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fwrite(code.data(), 1, code.size(), out);
    std::fclose(out);
  }
  ASSERT_TRUE(Succeeds("cd " + folder + " && cmake -S . -B build -DCMAKE_PREFIX_PATH=" + prefix_ +
                       " && cmake --build build"));

  test::PtyOptions options;
  options.program = Intro();
  options.directory = folder + "/build";
  test::PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(18).starts_with("Capital, rate in %"); }))
      << run.Screen().Row(18) << "\n"
      << run.Screen().Row(19);
  run.Write("1000, 5, 3\r");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().Row(19).starts_with("Simple interest: "); }));
  EXPECT_EQ(run.Screen().Row(19).substr(0, 23), "Simple interest: 150.00");
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));
}

// The fields dpkg shows, and the files the package holds.
TEST(DebianPackage, DescribesItselfInPlainTextAndShipsTheSetAndItsLicence) {
  const test::TemporaryFolder temporary("deb");
  const std::string& root = temporary.Path();
  ASSERT_TRUE(Succeeds("cpack -G DEB --config " TOKOS_BUILD_DIR "/CPackConfig.cmake -B " + root));
  const std::string deb = "$(ls " + root + "/*.deb)";

  const Outcome description = Shell("dpkg-deb -f " + deb + " Description");
  ASSERT_EQ(description.status, 0) << description.output;
  std::istringstream lines(description.output);
  std::string line;
  std::getline(lines, line);
  EXPECT_FALSE(line.empty());
  int continuation_lines = 0;
  while (std::getline(lines, line)) {
    ++continuation_lines;
    // A CMake list in place of a string shows as `;` at the start of each continuation line.
    EXPECT_TRUE(line.size() > 1 && line[0] == ' ' && line[1] != ';') << "'" << line << "'";
  }
  EXPECT_GT(continuation_lines, 0);

  const Outcome contents = Shell("dpkg-deb -c " + deb);
  ASSERT_EQ(contents.status, 0) << contents.output;
  for (const char* file : {"./usr/bin/tokos-intro", "./usr/libexec/tokos/tt_l.CHN",
                           "./usr/share/doc/tokos/copyright"}) {
    EXPECT_NE(contents.output.find(file), std::string::npos) << file;
  }
  EXPECT_EQ(Shell("dpkg-deb --fsys-tarfile " + deb +
                  " | tar -xO ./usr/share/doc/tokos/copyright | grep -q '^License: Expat$'")
                .status,
            0);
}

}  // namespace
}  // namespace tokos
