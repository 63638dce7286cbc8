/*
 * Puts the command line's log and project files behind three calls that report through the
 * caller's prompt. The two project functions pass the work on, show what comes back and reduce it
 * to an exit status: an error gives kExitFailure, while warnings are shown and still end in
 * kExitOk. The path notices go to stderr, leaving stdout to a command's own output, and `quiet`
 * drops those notices but not errors or warnings.
 */
#include "cli/cli_log.h"

#include <cstdio>
#include <ctime>

#include "cli/commands.h"
#include "platform/path_rules.h"
#include "tree/build_run.h"

namespace tlm::cli {

void OpenCliLog(LogFile& log, UserPrompt& prompt, bool quiet) {
  log = LogFile(ChooseLogFilePath(ProgramFolder()), &prompt);
  log.SetEnabled(true);
  // A log that cannot be created does not stop the caller: nothing is returned, and just the path
  // notice is left out.
  if (log.Create(std::time(nullptr)) && !quiet) {
    std::fprintf(stderr, "日志文件：%s\n", log.path().c_str());
  }
}

int LoadProjectForCli(const std::string& path, PatchProject& project, CDirDiff& dirDiff,
                      UserPrompt& prompt) {
  ProjectLoad load = LoadProjectInto(path, project, dirDiff);
  // On the command line a project that cannot be read is a mistake worth stopping for, rather
  // than a build from empty settings.
  if (!load.ok) {
    prompt.Message(load.error, kErrorCaption, PromptIcon::kError, PromptOwner::kMainWindow);
    return kExitFailure;
  }
  for (const auto& warning : load.warnings) {
    prompt.Message(warning, "", PromptIcon::kWarning, PromptOwner::kMainWindow);
  }
  return kExitOk;
}

int SaveProjectForCli(const std::string& path, const PatchProject& project, const CDirDiff& dirDiff,
                      UserPrompt& prompt, bool quiet) {
  std::string target;
  std::vector<std::string> warnings;
  Status saved = SaveProjectFrom(path, project, dirDiff, target, warnings);
  if (!saved) {
    prompt.Message(saved.message(), kErrorCaption, PromptIcon::kError, PromptOwner::kMainWindow);
    return kExitFailure;
  }
  for (const auto& warning : warnings) {
    prompt.Message(warning, "", PromptIcon::kWarning, PromptOwner::kMainWindow);
  }
  if (!quiet) std::fprintf(stderr, "方案文件已保存：%s\n", target.c_str());
  return kExitOk;
}

}  // namespace tlm::cli
