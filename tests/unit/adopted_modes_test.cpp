/*
 * Checks when a pair of terminal modes is accepted as a terminal and the raw state a program left
 * it in. Each case pairs a hand-built termios with RawModes of it, with itself, or with RawModes
 * of a different one.
 */
#include "platform/linux/adopted_modes.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include "platform/linux/raw_modes.hpp"

namespace tokos {
namespace {

TEST(AdoptedModes, TheModesOfAStateFitTheTerminalOnlyAsTheRuntimeLeftIt) {
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_cflag = CS8 | CREAD;
  cooked.c_lflag = ISIG | ICANON | ECHO | IEXTEN;
  ::cfsetospeed(&cooked, B38400);
  ::cfsetispeed(&cooked, B38400);
  const auto with_output = [&](tcflag_t flags) {
    termios modes = cooked;
    modes.c_oflag |= flags;
    return modes;
  };
  termios hung_up = cooked;
  ::cfsetospeed(&hung_up, B0);
  const termios zero{};
  EXPECT_TRUE(ModesFitTheTerminal(cooked, RawModes(cooked)));
  EXPECT_FALSE(ModesFitTheTerminal(cooked, cooked)) << "a terminal no program left raw";
  EXPECT_FALSE(ModesFitTheTerminal(with_output(OLCUC), RawModes(with_output(OLCUC))));
  EXPECT_FALSE(ModesFitTheTerminal(with_output(OCRNL), RawModes(with_output(OCRNL))));
  // Speed B0 means hang up in termios, so the pair is refused although its raw half was derived
  // from it.
  EXPECT_FALSE(ModesFitTheTerminal(hung_up, RawModes(hung_up)));
  EXPECT_FALSE(ModesFitTheTerminal(zero, RawModes(zero)));
  // ONLRET is in the first argument only, so the two disagree.
  EXPECT_FALSE(ModesFitTheTerminal(with_output(ONLRET), RawModes(cooked)));
}

}  // namespace
}  // namespace tokos
