// tlm: the command line over the core. Parse into options, then run one command.

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "terminal/interrupt.h"
#include "terminal/memory_reuse.h"

namespace {

// Help is tested before version, and both before the command, so a command given together with
// either flag does no work and the status is kExitOk.
int Run(const tlm::cli::Options& options) {
  using tlm::cli::Command;
  if (options.help) {
    std::fputs(tlm::cli::HelpText(options.command).c_str(), stdout);
    return tlm::cli::kExitOk;
  }
  if (options.version || options.command == Command::kVersion) {
    std::fputs(tlm::cli::VersionText().c_str(), stdout);
    return tlm::cli::kExitOk;
  }
  switch (options.command) {
    case Command::kBuild:
      return tlm::cli::RunBuildCommand(options);
    case Command::kApply:
      tlm::ShareFreedMemoryAmongThreads();
      return tlm::cli::RunApplyCommand(options, false);
    case Command::kVerify:
      tlm::ShareFreedMemoryAmongThreads();
      // Verify takes the same path as apply; only this flag tells them apart, so a change to
      // RunApplyCommand affects both.
      return tlm::cli::RunApplyCommand(options, true);
    case Command::kInfo:
      return tlm::cli::RunInfoCommand(options);
    case Command::kNone:
    case Command::kVersion:
      break;
  }
  // kVersion has already returned above, so kNone ends here, with the usage status and no message
  // from this function.
  return tlm::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the character type category follows the environment; number formatting stays in the "C"
  // locale, so printf-style output keeps its decimal point.
  std::setlocale(LC_CTYPE, "");
  tlm::InstallInterruptHandlers();
  tlm::KeepFreedMemoryForReuse();
  std::vector<std::string> args(argv + 1, argv + argc);
  tlm::cli::ParsedCommandLine parsed = tlm::cli::ParseOptions(args);
  if (!parsed.options) {
    std::fputs(parsed.error.c_str(), stderr);
    return tlm::cli::kExitUsage;
  }
  return tlm::ExitStatusAfterSignal(Run(*parsed.options));
}
