#pragma once
// The four commands of `tlm`. Each takes parsed options and returns the exit status:
// 0 success, 1 failure (the message is on stderr), 3 stopped by the user's answer or cancelled.

#include "cli/cli_options.h"
#include "terminal/apply_report.h"

namespace tlm::cli {

using tlm::kExitFailure;
using tlm::kExitOk;
using tlm::kExitStopped;
inline constexpr int kExitUsage = 2;

int RunBuildCommand(const Options& options);
int RunApplyCommand(const Options& options, bool verifyOnly);
int RunInfoCommand(const Options& options);

}  // namespace tlm::cli
