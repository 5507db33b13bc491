#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tokos {

// Between the exec and the moment the next program's run has taken the terminal over, neither
// program can put the terminal back: the kernel may kill a next program that passed every check
// as it maps it, its loader may fail for a missing library (status 127), and kill -KILL needs no
// reason. A guardian is a small process that holds the terminal and the reading end of a pipe
// whose writing end passes to the next program; when the run there has taken over and its first
// frame is out, it writes one byte and closes its end, and the guardian ends without touching
// anything. Should the pipe close without that byte, the next program has died in the window:
// the guardian puts the modes, the colours and the cursor of the start back, as an ending does,
// and ends. Bytes written before a close are read before the close is, so it never puts back a
// terminal the next program has taken.
//
// A run that ends in a hand-over has it made at the first moment it waits with nothing to do
// (as a person reads the prompt), so that the exec only passes it on; made just before the exec
// where keys were typed ahead. Made early, it also guards the run that made it against kill
// -KILL, and every end of that run that puts the terminal back itself tells it first.
//
// It runs in the memory of the program that made it, shared until the exec (a copy would cost
// several times as much, and the exec leaves it the old memory to free), as a child that sends
// no signal when it ends: no plain wait takes it for one of the next program's own, the shell
// never waits for it, and the run that let it go reaps it at its next wait. Every signal it can
// block is blocked, so that a Ctrl-\ or a kill sent to it is lost on it, and it is in a process
// group of its own, so that a kill -KILL of the job (as a shell sends it to the process group)
// leaves it to put the terminal back. It takes neither the foreground nor a session, and puts
// back nothing once another process group than the job's has the terminal and has changed its
// modes (the shell has it back, with its own).
class Guardian {
 public:
  // None.
  Guardian() = default;
  // Made now for the hand-over on the terminal `terminal_fd`, whose modes to put back
  // TerminalRestore has; none where it cannot be (no descriptors or processes left), and the
  // hand-over goes on without one. The writing end stays open across the exec.
  static Guardian Start(int terminal_fd);
  // For the exec to a program of the set: the guardian made ahead, told the terminal's modes
  // as they are now, its writing end kept open across the exec; else Start.
  static Guardian ForTheExec(int terminal_fd);

  Guardian(Guardian&& other) noexcept;
  Guardian& operator=(Guardian&& other) noexcept;
  Guardian(const Guardian&) = delete;
  Guardian& operator=(const Guardian&) = delete;
  // The exec failed: this program has the terminal still, and the guardian is ended and reaped.
  ~Guardian();

  bool Made() const { return writing_ >= 0; }
  // What the next program is told, in the variable below: "descriptor,process".
  std::string Named() const;

 private:
  Guardian(int writing, pid_t pid) : writing_(writing), pid_(pid) {}
  int writing_ = -1;
  pid_t pid_ = -1;
};

inline constexpr const char* kGuardianVariable = "TOKOS_GUARDIAN";

// Who has the terminal as a guardian finds its pipe closed without the word, and what it puts
// back then.
struct TerminalFound {
  pid_t foreground = -1;           // its foreground process group, -1 for none
  pid_t job = -1;                  // the run's process group
  pid_t session = -1;              // its session, the shell's process group
  bool modes_as_left = false;      // the modes still those the run read keys in
  bool left_to_the_shell = false;  // the run had put it back for a stop
};
enum class GuardianPutsBack { kEverything, kAllButTheEndRow, kAllButTheModes, kNothing };
GuardianPutsBack WhatTheGuardianPutsBack(const TerminalFound& found);

// What a previous program of the set left of its guardian: the writing end and the process.
struct HandedGuardian {
  int writing_end = -1;
  pid_t pid = -1;
};

// The guardian TOKOS_GUARDIAN names, if the descriptor is the writing end of a pipe; the variable
// is gone afterwards. Reads nothing but that descriptor: call it before opening any of the
// program's own.
std::optional<HandedGuardian> TakeGuardian();
// Once the run has taken the terminal over: the guardian is told at the first wait, once the
// first frame is out (or at an end before it), ends without touching anything, and is reaped as
// soon as it has.
void DismissGuardian(const HandedGuardian& guardian);
// Reaps a guardian let go once it has ended; nothing when there is none. The waits watch for its
// end meanwhile.
void ReapGuardianIfEnded();

// Made by a run that ends in a hand-over while it waits for a person, on `terminal_fd`, for the
// exec to pass on; not in the background, nor a second time. Its writing end is closed on any
// other exec, and every end of the run ends it first.
void MakeGuardianAhead(int terminal_fd);
// Before an exec to a foreign program, which gets none: the guardian made ahead is ended.
void EndGuardianMadeAhead();

}  // namespace tokos
