#include "platform/linux/handoff_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lifecycle/handoff_state.hpp"

namespace tokos {
namespace {

// What TakeHandOff takes, if anything.
std::optional<HandOffState> Taken() {
  HandOffState state;
  if (!TakeHandOff(state)) return std::nullopt;
  return state;
}

TEST(HandOffFile, TakenOnlyWhenGenuineAndTheVariableIsGoneAfterwards) {
  HandOffState state;
  state.cursor = {18, 1};
  state.texts = {"one"};
  const int genuine = WriteHandOffFile(state);
  ASSERT_GE(genuine, 0);
  ::setenv(kHandOffVariable, std::to_string(genuine).c_str(), 1);
  const auto taken = Taken();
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
    EXPECT_FALSE(Taken()) << value;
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
  EXPECT_FALSE(Taken());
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
      EXPECT_FALSE(Taken()) << value;
      EXPECT_EQ(std::getenv(kHandOffVariable), nullptr);
      EXPECT_GE(::fcntl(fd, F_GETFD), 0) << value << ": a descriptor not verified was closed";
    }
  }
  for (const int fd : {pipe_ends[0], pipe_ends[1], unsealed}) ::close(fd);
}

// Made ahead, the memory file is closed on exec until a state is written into it; then it is
// that state's, kept open across the exec and sealed, a small state or a large one. The next
// state gets a file of its own.
TEST(HandOffFile, OneMadeAheadHoldsTheStateWrittenLater) {
  HandOffState state;
  state.cursor = {18, 1};
  for (const std::size_t text : {std::size_t{3}, std::size_t{20000}}) {
    SCOPED_TRACE(text);
    state.texts = {std::string(text, 't')};
    const int lowest_free = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ::close(lowest_free);
    PrepareHandOffFile();
    ASSERT_TRUE(::fcntl(lowest_free, F_GETFD) & FD_CLOEXEC) << "not made, or left open on exec";
    const int written = WriteHandOffFile(state);
    EXPECT_EQ(written, lowest_free) << "not the one made ahead";
    EXPECT_EQ(::fcntl(written, F_GETFD) & FD_CLOEXEC, 0) << "closed by the exec";
    EXPECT_LT(::write(written, "x", 1), 0) << "still writable";
    const int next = WriteHandOffFile(state);
    EXPECT_GE(next, 0);
    EXPECT_NE(next, written);
    ::close(next);
    ::setenv(kHandOffVariable, std::to_string(written).c_str(), 1);
    const auto taken = Taken();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->texts, state.texts);
  }
}

// Sealed against every change: a state. With any of the seals missing it could still change,
// and sealed only against writes from now on, through a writable mapping made before: none.
TEST(HandOffFile, TakenOnlyWithEverySeal) {
  HandOffState state;
  state.texts = {"one"};
  const std::string bytes = EncodeHandOff(state);
  constexpr int kFutureWrite = 0x0010;
  struct Case {
    int seals;
    bool taken;
  };
  for (const Case c : {Case{F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE, true},
                       Case{F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | kFutureWrite, false},
                       Case{F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW, false},
                       Case{F_SEAL_SEAL | F_SEAL_GROW | F_SEAL_WRITE, false},
                       Case{F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE, false}}) {
    SCOPED_TRACE(c.seals);
    const int fd = ::memfd_create(kHandOffFileName, MFD_ALLOW_SEALING);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, c.seals), 0);
    ::setenv(kHandOffVariable, std::to_string(fd).c_str(), 1);
    EXPECT_EQ(Taken().has_value(), c.taken);
    if (!c.taken) ::close(fd);
  }
}

}  // namespace
}  // namespace tokos
