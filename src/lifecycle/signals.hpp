#pragma once

namespace tokos {

// Installed first thing in a run. SIGINT and SIGQUIT (Ctrl-\) are the Ctrl-Break: they set
// BreakRequest and wake the key wait. SIGWINCH notes a resize. Signals that end the process
// (SIGTERM, SIGHUP, faults) put the terminal back first and then end it as they would have.
// A break or resize already pending when the program starts is taken at once.
void InstallSignalHandlers();

// Across an exec to a program of the set the break signals stay blocked, so that a Ctrl-\ made
// during the exec is pending for it; a foreign program gets the mask and dispositions of the
// start back.
void BlockBreakSignals();
void UnblockBreakSignals();
void RestoreSignalsOfTheStart();

// Readable when a break or a resize has arrived: the key wait polls it beside the keyboard.
int SignalWakeDescriptor();
void DrainSignalWake();

}  // namespace tokos
