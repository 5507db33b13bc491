#pragma once

namespace tokos {

// Installed first thing in a run. SIGINT and SIGQUIT (Ctrl-\) are the Ctrl-Break: they set
// BreakRequest and wake the key wait. SIGWINCH notes a resize; SIGTSTP and SIGCONT give the
// terminal to the shell and take it back. Signals that end the process (SIGTERM, SIGHUP,
// faults) put the terminal back first and then end it as they would have.
void InstallSignalHandlers();

// Lets the handled signals in, once the terminal is known and can be put back: one pending
// since the start (a break made before the first step) or since the exec arrives now.
void AcceptSignals();

// Across an exec to a program of the set the handled signals stay blocked, so that a break, a
// hang-up or a SIGTERM made during the exec is pending for it, and acted on once it can put
// the terminal back; a foreign program gets the mask and dispositions of the start back.
void BlockSignalsAcrossExec();
void RestoreSignalsOfTheStart();
// After an exec that failed: the handled signals let in and SIGPIPE ignored again, as in the run.
void ResumeSignalsOfTheRun();

// Readable when a break or a resize has arrived: the key wait polls it beside the keyboard.
int SignalWakeDescriptor();
void DrainSignalWake();

}  // namespace tokos
