#pragma once
// The four commands of `tlm`. Each takes parsed options and returns the exit status:
// 0 success, 1 failure (the message is on stderr), 3 stopped by the user's answer or cancelled.

#include "cli/cli_options.h"

namespace tlm::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStopped = 3;

int RunBuildCommand(const Options& options);
int RunApplyCommand(const Options& options, bool verifyOnly);
int RunInfoCommand(const Options& options);

}  // namespace tlm::cli
