#pragma once
// What an apply or a check ended with, told on the terminal the same way by `tlm apply`,
// `tlm verify` and the stub: the summary on stdout, the problems and failures on stderr, and the
// exit status.

#include <string>

#include "terminal/terminal_prompt.h"
#include "tree/apply_run.h"

namespace tlm {

// Exit statuses of the terminal programs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the message is on stderr
inline constexpr int kExitStopped = 3;  // stopped by the user's answer or cancelled

// The exit status of an apply's outcome. `prompt` tells which question stopped a run: a damaged
// record stops it by a fixed answer, which is a failure, not the user's choice.
int ApplyExitStatus(const ApplyOutcome& outcome, const TerminalPrompt& prompt);

// Whether the problems of a failed pre-check all come from a folder to update that does not
// exist (then one line says so instead of a line per missing file).
bool FolderToUpdateMissing(const ApplyOutcome& outcome, const CDirDiff& dirDiff);
// "要更新的文件夹不存在：" and the folder.
std::string FolderMissingText(const CDirDiff& dirDiff);

// Prints the outcome of RunApply (nothing but errors when `quiet`; with `verbose` every file
// by name) and returns the exit status.
int ReportApplyOutcome(const ApplyOutcome& outcome, const CDirDiff& dirDiff,
                       const TerminalPrompt& prompt, bool quiet, bool verifyOnly,
                       bool verbose = false);

}  // namespace tlm
