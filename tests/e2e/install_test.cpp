// The installed tree, used as an outside project would: the example next program built against
// the installed runtime with find_package(tokos) and with pkg-config, packed with the installed
// packer, and the installed tokos-intro run through to it on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/pty_run.hpp"

namespace tokos {
namespace {

int Shell(const std::string& command) {
  const int status = std::system((command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Installed, AProgramOfTheSetBuildsOnItAndTheIntroductionHandsOverToIt) {
  const test::TemporaryFolder temporary("install");
  const std::string& root = temporary.Path();
  const std::string prefix = root + "/prefix";
  ASSERT_EQ(Shell("cmake --install " TOKOS_BUILD_DIR " --prefix " + prefix), 0);
  for (const char* page : {"tokos-intro", "tokos-mkchn"}) {
    EXPECT_EQ(Shell("MANWIDTH=80 man -l " + prefix + "/share/man/man1/" + page +
                    ".1.gz | grep -q SYNOPSIS"),
              0)
        << page;
  }
  const std::string example = prefix + "/share/doc/tokos/examples/tt_l";
  ASSERT_EQ(Shell("cmake -S " + example + " -B " + root + "/example -DCMAKE_PREFIX_PATH=" + prefix),
            0);
  ASSERT_EQ(Shell("cmake --build " + root + "/example"), 0);
  // The same program through pkg-config.
  ASSERT_EQ(Shell("PKG_CONFIG_PATH=$(dirname $(find " + prefix + " -name tokos.pc)) g++ " +
                  example + "/main.cpp $(PKG_CONFIG_PATH=$(dirname $(find " + prefix +
                  " -name tokos.pc)) pkg-config --cflags --libs tokos) -o " + root + "/tt_l_pc"),
            0);
  ASSERT_EQ(Shell("mkdir -p " + root + "/run && " + prefix + "/bin/tokos-mkchn " + root +
                  "/example/tt_l -o " + root + "/run/tt_l.CHN"),
            0);
  ASSERT_EQ(Shell(prefix + "/bin/tokos-mkchn --standalone " + root + "/tt_l_pc -o " + root +
                  "/standalone"),
            0);

  test::PtyOptions options;
  options.program = prefix + "/bin/tokos-intro";
  options.directory = root + "/run";
  test::PtyRun run(options);
  ASSERT_TRUE(test::WaitsForALine(run));
  run.Write("\r");
  ASSERT_TRUE(
      run.WaitFor([&] { return run.Screen().Row(18).starts_with("tt_l: the next program"); }));
  run.Write("\r");
  const int status = run.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::SameModes(run.ModesBefore(), run.ModesNow()));

  test::PtyOptions alone;
  alone.program = root + "/standalone";
  test::PtyRun standalone(alone);
  ASSERT_TRUE(standalone.WaitFor(
      [&] { return standalone.Screen().Row(1).starts_with("tt_l: the next program"); }));
  standalone.Write("\r");
  EXPECT_TRUE(WIFEXITED(standalone.WaitExit()));
}

}  // namespace
}  // namespace tokos
