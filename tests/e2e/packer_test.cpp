// tokos-mkchn as a user runs it: clear refusals, and an output that is whole or not there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/pty_run.hpp"

namespace tokos {
namespace {

struct Outcome {
  int status;
  std::string message;
};

Outcome Pack(const std::string& arguments) {
  const std::string command = test::ProgramPath("tokos-mkchn") + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string message;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) message += buffer;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, message};
}

TEST(Packer, RefusesBadInputClearlyAndWritesNothing) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("tokos-packer-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "text") << "plain text\n";
  fs::create_directory(folder / "a-folder");
  const std::string out = (folder / "out.CHN").string();
  const std::string tt_l = test::ProgramPath("tt_l");
  // Fixed texts of 65536 bytes fill the text space exactly; one byte more does not fit.
  const test::TemporaryFolder inputs("packer-inputs");
  const std::string exactly = inputs.Path() + "/exactly";
  const std::string over = inputs.Path() + "/over";
  std::ofstream(exactly) << std::string(32767, 'a') << '\n' << std::string(32767, 'b') << "\ncc\n";
  std::ofstream(over) << std::string(32767, 'a') << '\n' << std::string(32767, 'b') << "\nccc\n";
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
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2)
      << "something was left behind";

  const Outcome good = Pack(tt_l + " -o " + out);
  EXPECT_EQ(good.status, 0) << good.message;
  EXPECT_EQ(good.message, "");
  EXPECT_GT(fs::file_size(out), fs::file_size(tt_l));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 3);
  const Outcome full = Pack(tt_l + " --texts " + exactly + " -o " + out);
  EXPECT_EQ(full.status, 0) << full.message;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tokos
