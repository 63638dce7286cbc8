// tlm apply and tlm verify: run the apply (or only its pre-check) and print what happened.

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "terminal/apply_report.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_sink.h"
#include "tree/apply_run.h"

namespace tlm::cli {

int RunApplyCommand(const Options& options, bool verifyOnly) {
  const ApplyOptions& a = options.apply;
  TerminalPrompt prompt;
  prompt.SetAnswer(QuestionId::kFileModified, !a.SkipModified());  // Yes stops, No skips the file
  prompt.SetAnswer(QuestionId::kPatchDamaged, true);               // a damaged patch always stops
  if (a.runSelfExtracting) prompt.SetAnswer(QuestionId::kRunSelfExtracting, true);
  // A person at a terminal waits for another apply of the folder to end; a script fails at once.
  if (isatty(STDIN_FILENO)) prompt.SetAnswer(QuestionId::kFolderBusy, true);
  LogFile log;
  RunContext ctx{prompt, log};
  CDirDiff dirDiff(ctx);

  ApplySettings settings;
  settings.m_strApplyFolder = a.folder;
  std::error_code ec;
  settings.m_strPatchFile = std::filesystem::absolute(a.patchFile, ec).string();
  if (ec) settings.m_strPatchFile = a.patchFile;
  settings.m_bBackup = a.backup;
  settings.m_strBackupExt = a.backupExt;

  ApplyOutcome outcome;
  {
    TerminalSink sink(!options.quiet);
    // verify only reads: a self-extracting patch is checked from its payload, never started.
    const ExePatch exePatch =
        verifyOnly || a.inProcess ? ExePatch::kReadPayload : ExePatch::kOfferToStart;
    outcome = RunApply(settings, dirDiff, ctx, sink, verifyOnly, FrontEnd::kCommandLine, exePatch);
  }
  return ReportApplyOutcome(outcome, dirDiff, prompt, options.quiet, verifyOnly);
}

}  // namespace tlm::cli
