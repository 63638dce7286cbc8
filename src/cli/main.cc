// tlm: the command line over the core. Parse into options, then run one command.

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "terminal/interrupt.h"
#include "terminal/memory_reuse.h"

// Exit statuses come straight from the command that ran; only usage errors and help are settled
// here, with usage errors on stderr and help on stdout.
int main(int argc, char** argv) {
  // Takes just the character encoding from the environment; number formatting stays in the C
  // locale.
  std::setlocale(LC_CTYPE, "");
  tlm::InstallInterruptHandlers();
  tlm::KeepFreedMemoryForReuse();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = tlm::cli::ParseOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "tlm: %s\n\n%s", error.c_str(), tlm::cli::UsageText());
    return tlm::cli::kExitUsage;
  }
  switch (options->command) {
    case tlm::cli::Command::kHelp:
      std::fputs("tlm — 构造和应用 Trelmont 补丁文件\n\n", stdout);
      std::fputs(tlm::cli::UsageText(), stdout);
      return tlm::cli::kExitOk;
    case tlm::cli::Command::kBuild:
      return tlm::cli::RunBuildCommand(*options);
    case tlm::cli::Command::kApply:
      return tlm::cli::RunApplyCommand(*options, false);
    case tlm::cli::Command::kVerify:
      // Shares apply's command and its ApplyOptions; the flag asks for the check alone.
      return tlm::cli::RunApplyCommand(*options, true);
    case tlm::cli::Command::kInfo:
      return tlm::cli::RunInfoCommand(*options);
  }
  // Each enumerator returns above, so this covers only a value outside the enum.
  return tlm::cli::kExitUsage;
}
