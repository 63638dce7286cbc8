#pragma once
// Interrupts of a terminal front end (tlm, the stub). SIGINT, SIGTERM and SIGHUP do not kill the
// process in the middle of a file: they are turned into a cancel request that the run answers at
// its next safe point, so the current file stays old or new, the rebuilt file and the private
// temporary folders are removed, and the program exits with 128 + the signal's number (130 for
// SIGINT, 143 for SIGTERM), as a shell reports a process ended by a signal. A second signal of
// the same kind ends the process at once, for a run that no longer polls.

namespace tlm {

// Installs the handlers; call once at start.
void InstallInterruptHandlers();
// Whether one of the signals arrived.
bool Interrupted();
// The exit status of a run that ended with `status`: 128 + the signal's number when a signal
// stopped it, else `status` (a run that completed before it looked at the signal keeps 0; a
// cancel the user answered keeps its 3).
int ExitStatusAfterSignal(int status);

}  // namespace tlm
