#pragma once

#include <termios.h>
#include <time.h>

#include <optional>
#include <string_view>

#include "console/key_decoder.hpp"
#include "console/key_wait.hpp"
#include "platform/linux/raw_modes.hpp"
#include "platform/linux/terminal.hpp"

namespace tokos {

// How long the key wait may sleep from `now`: until the earlier of two moments (a lone Esc's
// deadline, the next tone), or without limit when there is neither; never less than nothing.
std::optional<timespec> SleepLimit(KeyWait::TimePoint now, std::optional<KeyWait::TimePoint> first,
                                   std::optional<KeyWait::TimePoint> second);

// The keyboard of the controlling terminal. It takes one byte per read, only when it needs one,
// so keys typed ahead stay in the terminal until they are used (and across a hand-over).
class Keyboard final : public KeyWait {
 public:
  explicit Keyboard(Terminal& terminal) : terminal_(terminal), tty_(terminal.Descriptor()) {}

  // Puts the terminal in raw mode. Keys typed before that went through the line discipline of
  // the modes at start, which may have made Enter a line feed: for them that is undone.
  void TakeRawMode(const termios& at_start);
  // Goes on from a previous program of the set: raw mode is already on, and the bytes of a
  // sequence it had begun to read, and its count of keys typed before raw mode, come back.
  void Adopt(const termios& at_start, std::string_view held, int cooked_bytes,
             bool cooked_enter_was_line_feed);
  int CookedBytes() const { return cooked_bytes_; }
  bool CookedEnterWasLineFeed() const { return cooked_enter_was_line_feed_; }

  // One poll over the terminal and the signals, until a key is complete, the tone is due, the
  // terminal was resized, a break is set, or the terminal is gone; an ending never returns.
  WaitOutcome Wait(std::optional<TimePoint> tone_due) override;
  void LookBetweenWaits() override;
  // Drops every key typed ahead: what the decoder holds and what the terminal holds.
  void DiscardTypedAhead();
  const KeyDecoder& Decoder() const { return decoder_; }

 private:
  // False when the terminal is gone.
  bool ReadByte();

  Terminal& terminal_;
  int tty_;
  KeyDecoder decoder_;
  int cooked_bytes_ = 0;  // typed before raw mode, still to be read
  bool cooked_enter_was_line_feed_ = false;
};

}  // namespace tokos
