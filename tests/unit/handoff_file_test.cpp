#include "platform/linux/handoff_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lifecycle/handoff_state.hpp"

namespace tokos {
namespace {

TEST(HandOffFile, TakenOnlyWhenGenuineAndTheVariableIsGoneAfterwards) {
  HandOffState state;
  state.cursor = {18, 1};
  state.texts = {"one"};
  const int genuine = WriteHandOffFile(state);
  ASSERT_GE(genuine, 0);
  ::setenv(kHandOffVariable, std::to_string(genuine).c_str(), 1);
  const auto taken = TakeHandOff();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->texts, state.texts);
  EXPECT_EQ(std::getenv(kHandOffVariable), nullptr);
  EXPECT_LT(::fcntl(genuine, F_GETFD), 0) << "the state's descriptor stays open";

  // A genuine state under a name that is no plain number, or in a sealed memory file of another
  // name, is not taken, and its descriptor is left open.
  const int named = WriteHandOffFile(state);
  ASSERT_GE(named, 0);
  for (const std::string& value : {"0" + std::to_string(named), "+" + std::to_string(named)}) {
    ::setenv(kHandOffVariable, value.c_str(), 1);
    EXPECT_FALSE(TakeHandOff()) << value;
    EXPECT_GE(::fcntl(named, F_GETFD), 0) << value;
  }
  ::close(named);
  const int other_name = ::memfd_create("another-file", MFD_ALLOW_SEALING);
  const std::string genuine_bytes = EncodeHandOff(state);
  ASSERT_EQ(::write(other_name, genuine_bytes.data(), genuine_bytes.size()),
            static_cast<ssize_t>(genuine_bytes.size()));
  ASSERT_EQ(
      ::fcntl(other_name, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL),
      0);
  ::setenv(kHandOffVariable, std::to_string(other_name).c_str(), 1);
  EXPECT_FALSE(TakeHandOff());
  EXPECT_GE(::fcntl(other_name, F_GETFD), 0);
  ::close(other_name);

  // Not a state: ignored, the variable gone all the same, and the descriptor left as it was.
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int unsealed = ::memfd_create(kHandOffFileName, 0);
  const std::string bytes = EncodeHandOff(state);
  ASSERT_EQ(::write(unsealed, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  for (const int fd : {pipe_ends[0], unsealed}) {
    for (const std::string& value :
         {std::to_string(fd), std::to_string(fd) + "x", "0" + std::to_string(fd)}) {
      ::setenv(kHandOffVariable, value.c_str(), 1);
      EXPECT_FALSE(TakeHandOff()) << value;
      EXPECT_EQ(std::getenv(kHandOffVariable), nullptr);
      EXPECT_GE(::fcntl(fd, F_GETFD), 0) << value << ": a descriptor not verified was closed";
    }
  }
  for (const int fd : {pipe_ends[0], pipe_ends[1], unsealed}) ::close(fd);
}

}  // namespace
}  // namespace tokos
