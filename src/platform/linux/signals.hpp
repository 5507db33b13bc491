#pragma once

namespace tokos {

// Every change this program makes to signal dispositions and to the signal mask is made here.

// Installed first thing in a run. SIGINT and SIGQUIT (Ctrl-\) are the Ctrl-Break: they set
// BreakRequest and wake the key wait. SIGWINCH notes a resize; SIGTSTP and SIGCONT give the
// terminal to the shell and take it back. Every other signal whose default action ends the
// process (all but SIGKILL, real-time ones included) puts the terminal back first and then ends
// it as it would have; SIGPIPE only when another process sends it, since one raised by a write
// to a closed pipe is that write's error to report. A signal ignored at the start stays ignored.
// After a hand-over from a program of the set (`after_a_program_of_the_set`), the handled signals
// that program blocked for its exec are not part of the mask of the start.
void InstallSignalHandlers(bool after_a_program_of_the_set);

// Lets the handled signals in, once the terminal is known and can be put back: one pending
// since the start (a break made before the first step) or since the exec arrives now.
void AcceptSignals();

// Across an exec to a program of the set the handled signals stay blocked, so that a break, a
// hang-up or a SIGTERM made during the exec is pending for it, and acted on once it can put
// the terminal back; a foreign program gets the mask of the start back (the exec itself puts
// every handled signal back to its default, and those ignored at the start were left so).
void BlockSignalsAcrossExec();
void RestoreSignalsOfTheStart();
// After an exec that failed: the handled signals let in again, as in the run (the handlers
// themselves never left); what was held pending meanwhile arrives.
void ResumeSignalsOfTheRun();

// The end of a run whose terminal has gone (hung up, closed): quiet, since nothing is left to
// put back, and with a status that says so. By SIGHUP, as the hang-up would have ended it; where
// SIGHUP was ignored from the start (nohup) it stays ignored, and the status is the one a shell
// gives a hang-up, 129.
[[noreturn]] void EndAsHungUp();

}  // namespace tokos
