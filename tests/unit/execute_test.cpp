#include "platform/linux/execute.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/linux/code_image.hpp"
#include "support/pty_run.hpp"

namespace tokos {
namespace {

// A copy is checked again before it runs, as the original was: whatever changed on the way is
// never executed. The script would end its process with status 3.
TEST(ExecuteImage, ACopyThatFailsItsCheckIsNeverExecuted) {
  test::TemporaryFolder folder("execute");
  const std::string path = folder.Path() + "/next";
  const std::string script = "#!/bin/sh\nexit 3\n";
  std::ofstream(path) << script;
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // not to be executed as it stands: a copy is made
  const pid_t child = ::fork();
  if (child == 0) {
    CodeImage image =
        CodeImage::InModuleFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC), script.size());
    const ErrorNumber number =
        ExecuteImage(image, "next", true, [](const CodeImage&) { return kBadModule; });
    ::_exit(number == kBadModule ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tokos
