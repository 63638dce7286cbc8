#include "tree/apply_run.h"

#include <cctype>

#include "container/patch_doc.h"
#include "platform/folder_lock.h"
#include "platform/path_rules.h"
#include "platform/process.h"
#include "tree/strings.h"

namespace tlm {

std::optional<ApplyProblem> CheckApplyFolderField(const std::string& folder) {
  if (!folder.empty()) return std::nullopt;
  return ApplyProblem{std::string(text::kApplyFolderNeeded),
                      std::string(text::kApplyInputErrorCaption), ApplyField::kFolder};
}

// The front end changes only the wording; the caption and the field reported are the same.
std::optional<ApplyProblem> CheckApplyPatchField(const std::string& patchFile, FrontEnd frontEnd) {
  if (!patchFile.empty()) return std::nullopt;
  return ApplyProblem{
      std::string(frontEnd == FrontEnd::kWizard ? text::kPatchFileNeeded : text::kApplyPatchNeeded),
      std::string(text::kApplyInputErrorCaption), ApplyField::kPatchFile};
}

std::optional<ApplyProblem> CheckBackupExtension(bool backup, const std::string& ext) {
  if (!backup || (!HasForbiddenCharacter(ext) && ext.find_first_of("/\\") == std::string::npos)) {
    return std::nullopt;
  }
  return ApplyProblem{std::string(text::kBackupExtForbidden) + ext,
                      std::string(text::kApplyInputErrorCaption), ApplyField::kNone};
}

ApplyOutcome RunApply(const ApplySettings& settings, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, bool checkOnly, FrontEnd frontEnd, ExePatch exePatch) {
  ApplyOutcome outcome;
  WaitCursor wait(ctx.prompt);
  auto problem = CheckApplyFolderField(settings.m_strApplyFolder);
  if (!problem) problem = CheckApplyPatchField(settings.m_strPatchFile, frontEnd);
  if (!problem) problem = CheckBackupExtension(settings.m_bBackup, settings.m_strBackupExt);
  if (problem) {
    ctx.prompt.Message(problem->text, problem->caption, PromptIcon::kNone,
                       PromptOwner::kMainWindow);
    outcome.end = ApplyEnd::kInputError;
    return outcome;
  }
  if (exePatch == ExePatch::kOfferToStart && HasExeExtension(settings.m_strPatchFile)) {
    outcome.end = ApplyEnd::kSelfExtracting;
    outcome.result = -1;
    if (ctx.prompt.AskYesNo(QuestionId::kRunSelfExtracting, text::kRunSelfExtracting,
                            text::kQuestionCaption, PromptIcon::kQuestion,
                            PromptOwner::kMainWindow)) {
      Status started = StartDetached(settings.m_strPatchFile, settings.m_strApplyFolder, ctx.files);
      if (!started) {
        ctx.prompt.Message(started.message(), kErrorCaption, PromptIcon::kError,
                           PromptOwner::kMainWindow);
      }
      outcome.started = started.ok();
      outcome.result = started.ok() ? 1 : 0;
    }
    return outcome;
  }

  // One apply per folder at a time: a second run waits for the first or gives up, never runs
  // beside it. A check only reads, so checks share the lock.
  FolderLock lock;
  auto mode = checkOnly ? FolderLock::Mode::kShared : FolderLock::Mode::kExclusive;
  if (lock.TryLock(settings.m_strApplyFolder, mode) == FolderLock::State::kBusy) {
    std::string question = std::string(text::kFolderBusy) + settings.m_strApplyFolder +
                           std::string(text::kFolderBusyQuestion);
    if (!ctx.prompt.AskOkCancel(QuestionId::kFolderBusy, question, text::kApplyInputErrorCaption,
                                PromptIcon::kWarning, PromptOwner::kMainWindow) ||
        !lock.Wait()) {
      outcome.end = ApplyEnd::kInputError;
      return outcome;
    }
  }

  CPatchDoc doc(ctx);
  doc.SetPathName(settings.m_strPatchFile);
  if (doc.OpenPatch() != 1) {
    // A missing part that was not supplied ends like every other open failure.
    outcome.end = ApplyEnd::kOpenFailed;
    ctx.prompt.Message(text::kOpenPatchFailed, text::kApplyInputErrorCaption, PromptIcon::kNone,
                       PromptOwner::kMainWindow);
    return outcome;
  }
  int r = dirDiff.ApplyPatch(doc, settings.m_strApplyFolder, settings.m_bBackup,
                             settings.m_strBackupExt, sink, checkOnly);
  doc.ClosePatch();
  outcome.result = r;
  outcome.checkedRecords = doc.GetFileRecords();
  const bool wizard = frontEnd == FrontEnd::kWizard;
  if (r == 1) {
    outcome.end = ApplyEnd::kDone;
    outcome.text = wizard ? std::string(text::kWizardApplySucceededHead) + settings.m_strPatchFile +
                                std::string(text::kWizardApplySucceededTail)
                          : std::string(text::kApplySucceeded);
  } else if (r == -1 || dirDiff.StoppedByUser()) {
    // The expert page reports a cancelled run as a failure; the wizard ends silently.
    outcome.end = ApplyEnd::kCancelled;
    if (!wizard) outcome.text = text::kApplyFailed;
  } else if (dirDiff.ProblemFound()) {
    outcome.end = ApplyEnd::kProblems;
  } else {
    outcome.end = ApplyEnd::kFailed;
    outcome.text = wizard ? text::kWizardApplyFailed : text::kApplyFailed;
  }
  return outcome;
}

}  // namespace tlm
