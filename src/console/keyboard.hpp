#pragma once

#include <termios.h>

#include <string_view>

#include "console/console.hpp"
#include "console/key_decoder.hpp"
#include "console/terminal.hpp"

namespace tokos {

// Where the line editor gets its keys: the terminal's keyboard, or a script in tests.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key typed. May end the run instead, when a break is acted on.
  virtual Key WaitForKey() = 0;
};

// The raw mode keys are read in: no line editing, echo, CR/NL translation, flow control or
// literal-next; the interrupt and suspend characters off, so Ctrl-C and Ctrl-Z are keys; the
// quit character Ctrl-\ kept as the break; NOFLSH, so a break flushes nothing by itself.
termios RawModes(const termios& at_start);

// The keyboard of the controlling terminal. It takes one byte per read, only when it needs one,
// so keys typed ahead stay in the terminal until they are used (and across a hand-over).
class Keyboard final : public KeySource {
 public:
  Keyboard(const Terminal& terminal, Console& console, RunEnds& ends)
      : terminal_(terminal), tty_(terminal.Descriptor()), console_(console), ends_(ends) {}

  // Puts the terminal in raw mode. Keys typed before that went through the line discipline of
  // the modes at start, which may have made Enter a line feed: for them that is undone.
  void TakeRawMode(const termios& at_start);
  // Goes on from a previous program of the set: raw mode is already on, and the bytes of a
  // sequence it had begun to read, and its count of keys typed before raw mode, come back.
  void Adopt(const termios& at_start, std::string_view held, int cooked_bytes,
             bool cooked_enter_was_line_feed);
  int CookedBytes() const { return cooked_bytes_; }
  bool CookedEnterWasLineFeed() const { return cooked_enter_was_line_feed_; }

  // Looks at BreakRequest before every look at the keyboard; wakes at once on a break, and
  // repaints after a resize while it waits.
  Key WaitForKey() override;
  // Drops every key typed ahead: what the decoder holds and what the terminal holds.
  void DiscardTypedAhead();
  const KeyDecoder& Decoder() const { return decoder_; }

 private:
  const Terminal& terminal_;
  int tty_;
  Console& console_;
  RunEnds& ends_;
  KeyDecoder decoder_;
  int cooked_bytes_ = 0;  // typed before raw mode, still to be read
  bool cooked_enter_was_line_feed_ = false;
};

}  // namespace tokos
