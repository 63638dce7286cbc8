#pragma once
// What an apply or a check ended with, told on the terminal the same way by `tlm apply`,
// `tlm verify` and the stub: the summary on stdout, the problems and failures on stderr, and the
// exit status.

#include "terminal/terminal_prompt.h"
#include "tree/apply_run.h"

namespace tlm {

// Exit statuses of the terminal programs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the message is on stderr
inline constexpr int kExitStopped = 3;  // stopped by the user's answer or cancelled

// Prints the outcome of RunApply (nothing but errors when `quiet`) and returns the exit status.
// `prompt` tells which question stopped a run: a damaged record stops it by a fixed answer,
// which is a failure, not the user's choice.
int ReportApplyOutcome(const ApplyOutcome& outcome, const CDirDiff& dirDiff,
                       const TerminalPrompt& prompt, bool quiet, bool verifyOnly);

}  // namespace tlm
