#pragma once

#include <termios.h>

#include <optional>
#include <string_view>

#include "console/byte_sink.hpp"
#include "console/renderer.hpp"
#include "console/terminal_size.hpp"

namespace tokos {

// The controlling terminal, /dev/tty: the display and the keyboard. Standard input and output
// are never used for either.
class Terminal final : public ByteSink {
 public:
  // Opens /dev/tty and saves its modes; empty, with the errno, when that fails: ENXIO when the
  // process has no controlling terminal, EIO when it has just hung up.
  static std::optional<Terminal> Open(int& error);

  Terminal(Terminal&& other) noexcept;
  Terminal& operator=(Terminal&&) = delete;
  ~Terminal() override;

  int Descriptor() const { return fd_; }
  const termios& ModesAtStart() const { return modes_at_start_; }
  // The modes to put back at the very end are those of the first program of the set.
  void AdoptModesAtStart(const termios& modes);
  TerminalSize Size() const;
  // What a line feed written to it does, by its output modes.
  LineFeed LineFeedMode() const;
  // A Linux virtual console has a speaker tone of its own.
  bool IsVirtualConsole() const;

  // Writes every byte, across partial writes and interrupted calls, acting on the signals that
  // come while the terminal takes nothing (an ending never waits for it); false once the
  // terminal has gone away (hung up): it takes nothing more.
  bool Write(std::string_view bytes) override;
  void NoteEndRow(std::string_view bytes) override;
  // The new size of a terminal that was resized (or continued after a stop) since it was last
  // asked; the renderer then draws everything again.
  std::optional<TerminalSize> TakeResize() const;
  // Modes are changed at once (TCSANOW), never with a flush that would drop keys typed ahead.
  void SetModes(const termios& modes) const;
  void RestoreModes() const;
  // The end of the run: the modes of the start back first, then the last frame, which is
  // written without ever holding the end (output stopped, a terminal that does not read).
  void Release();

  // The modes the program reads keys in, remembered so that they can be taken back after the
  // program was stopped and continued. Going on from a previous program (`handed_over`), they
  // are set only if the terminal was not found in them already.
  void SetModesInUse(const termios& modes, bool handed_over = false) const;

 private:
  Terminal(int fd, const termios& modes) : fd_(fd), modes_at_start_(modes), modes_found_(modes) {}
  int fd_;
  termios modes_at_start_;
  termios modes_found_;  // as it was opened
  bool gone_ = false;
  bool released_ = false;
};

}  // namespace tokos
