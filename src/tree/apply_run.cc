#include "tree/apply_run.h"

#include <cctype>

#include "container/patch_doc.h"
#include "platform/process.h"
#include "tree/strings.h"

namespace tlm {

bool IsSelfExtractingPatchName(const std::string& patchFile) {
  if (patchFile.size() < 3) return false;
  std::string tail = patchFile.substr(patchFile.size() - 3);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == "exe";
}

ApplyOutcome RunApply(const ApplySettings& settings, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, bool checkOnly) {
  ApplyOutcome outcome;
  WaitCursor wait(ctx.prompt);
  if (settings.m_strApplyFolder.empty()) {
    ctx.prompt.Message(text::kApplyFolderNeeded, text::kApplyInputErrorCaption, PromptIcon::kNone,
                       PromptOwner::kMainWindow);
    outcome.end = ApplyEnd::kInputError;
    return outcome;
  }
  if (settings.m_strPatchFile.empty()) {
    ctx.prompt.Message(text::kApplyPatchNeeded, text::kApplyInputErrorCaption, PromptIcon::kNone,
                       PromptOwner::kMainWindow);
    outcome.end = ApplyEnd::kInputError;
    return outcome;
  }
  if (IsSelfExtractingPatchName(settings.m_strPatchFile)) {
    outcome.end = ApplyEnd::kSelfExtracting;
    if (ctx.prompt.AskYesNo(QuestionId::kRunSelfExtracting, text::kRunSelfExtracting, text::kQuestionCaption, PromptIcon::kQuestion,
                            PromptOwner::kMainWindow)) {
      Status started = StartDetached(settings.m_strPatchFile, settings.m_strApplyFolder);
      if (!started) {
        ctx.prompt.Message(started.message(), kErrorCaption, PromptIcon::kError, PromptOwner::kMainWindow);
      }
      outcome.started = started.ok();
      outcome.result = started.ok() ? 1 : 0;
    }
    return outcome;
  }

  CPatchDoc doc(ctx);
  doc.SetPathName(settings.m_strPatchFile);
  if (doc.OpenPatch() != 1) {
    outcome.end = ApplyEnd::kOpenFailed;
    if (doc.PartPromptCancelled()) {
      outcome.end = ApplyEnd::kCancelled;
      outcome.result = -1;
      outcome.partPromptCancelled = true;
      return outcome;
    }
    ctx.prompt.Message(text::kOpenPatchFailed, text::kApplyInputErrorCaption, PromptIcon::kNone,
                       PromptOwner::kMainWindow);
    return outcome;
  }
  int r = dirDiff.ApplyPatch(doc, settings.m_strApplyFolder, settings.m_bBackup,
                             settings.m_strBackupExt, sink, checkOnly);
  doc.ClosePatch();
  outcome.result = r;
  outcome.checkedRecords = doc.GetFileRecords();
  if (r == 1) {
    outcome.end = ApplyEnd::kDone;
    outcome.text = text::kApplySucceeded;
  } else if (r == -1 || dirDiff.StoppedByUser()) {
    outcome.end = ApplyEnd::kCancelled;
    outcome.text = text::kApplyFailed;
  } else if (dirDiff.ProblemFound()) {
    outcome.end = ApplyEnd::kProblems;
  } else {
    outcome.end = ApplyEnd::kFailed;
    outcome.text = text::kApplyFailed;
  }
  return outcome;
}

}  // namespace tlm
