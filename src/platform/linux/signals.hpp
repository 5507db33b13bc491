#pragma once

#include <time.h>

namespace tokos {

// Every change this program makes to signal dispositions and to the signal mask is made here,
// and every signal but a fault is acted on here.
//
// The break (SIGINT, SIGQUIT: Ctrl-\), the resize, the stop and the continue, and every other
// signal whose default action ends the process (all but SIGKILL, real-time ones included) are
// blocked for the whole run and read at its waits, from a descriptor watched together with what
// each wait waits for: so a wait wakes for a signal at once, and between waits the program runs
// as if none had come. Acting on a signal: a break sets BreakRequest; a resize owes the screen a
// repaint; a stop gives the terminal to the shell as it was found, stops, and takes it back when
// continued; any other puts the terminal back and then ends the process by that signal, as it
// would have ended it. SIGPIPE and SIGXFSZ end it only when another process sends them: one
// raised by a write (to a closed pipe, past the file size limit) is that write's EPIPE or EFBIG
// to report. A signal ignored at the start stays ignored.
// The synchronous faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) cannot wait
// for a wait: they keep handlers, on a stack of their own, that put the terminal back first.
//
// A step that neither waits nor writes a text keeps an ending waiting for as long as it runs:
// the longest in this runtime is a piece of the copy of a large module into memory (about 8 ms).

// First thing in a run, once the state handed over is taken. After a hand-over from a program of
// the set (`after_a_program_of_the_set`), what that program blocked for the whole of its run is
// not part of the mask of the start; what it left pending arrives at the first look.
void InstallSignalHandlers(bool after_a_program_of_the_set);

// Sleeps until `fd` is ready for `events` (a negative `fd`: nothing but the time) or until
// `limit` has passed (none: no limit), acting on every signal that comes meanwhile. Gives the
// events of `fd` that came, none when it woke for the time or for a signal.
short WaitWatchingSignals(int fd, short events, const timespec* limit);

// A descriptor every wait also watches, and what is done when it is ready, for a wait that never
// otherwise wakes for it (a process that has ended, to reap); with `fd` -1, what is done at the
// start of every wait. `when_ready` null: nothing more.
void WatchAtTheWaits(int fd, void (*when_ready)());

// Work for the first moment the run has nothing to do: done once a wait that would sleep without
// a limit finds nothing ready, and then forgotten; never at a wait that something is ready for,
// so it costs a run whose keys were typed ahead nothing. Null: none.
void AtTheFirstIdleMoment(void (*work)());

// What every end of the process does last, by a status, a signal or a fault (from its handler:
// async-signal-safe), once the terminal is put back: the guardian of the exec window let go.
void AtEveryEnd(void (*last)());

// Once the terminal can be put back, before the first step: the faults taken in again where
// they were blocked across an exec, and every signal that has come acted on.
void AcceptSignals();
// Acts on every signal that has come, without waiting.
void ActOnSignals();
// The same at most every few milliseconds, and otherwise at the cost of reading a clock: for
// steps that may run long without a wait.
void ActOnSignalsNowAndThen();
// Acts on the endings alone and leaves the rest pending: between the pieces of a long step.
void ActOnEndings();
// Before the exec to a program of the set: an ending that came after the last wait ends the run
// here, rather than the next program's start; the rest stays pending for the next program, which
// finds it once it can act on it, and the faults are blocked too, so that one sent during the
// exec waits for the next program's handlers. AcceptSignals after an exec that failed.
void BlockSignalsAcrossExec();
// The end of the process with `status`, after one last look: an ending that came after the last
// wait ends it by that signal instead (the terminal is put back already).
[[noreturn]] void EndWithStatus(int status);

// A foreign next program gets the mask of the start; what came before is acted on first (an
// ending) or dropped (a break, which such a program has no way to take).
void RestoreSignalsOfTheStart();
// After an exec to a foreign program that failed: blocked again, as in the run.
void ResumeSignalsOfTheRun();

// The end of a run whose terminal has gone (hung up, closed): quiet, since nothing is left to
// put back, and with a status that says so. By SIGHUP, as the hang-up would have ended it; where
// SIGHUP was ignored from the start (nohup) it stays ignored, and the status is the one a shell
// gives a hang-up, 129.
[[noreturn]] void EndAsHungUp();

}  // namespace tokos
