#pragma once
// The apply job, as every front end starts it: check the settings, offer to start a
// self-extracting patch, open the patch, run the apply (or only its pre-check), close the patch,
// and give the texts the front end shows. The expert page, the wizard, `tlm apply`, `tlm verify`
// and the stub call this and differ only in how they show the outcome.

#include <optional>
#include <string>

#include "settings/patch_project.h"
#include "tree/dir_diff.h"
#include "tree/front_end.h"

namespace tlm {

// The field a failed check puts the focus on.
enum class ApplyField { kNone, kFolder, kPatchFile };

struct ApplyProblem {
  std::string text;
  std::string caption;
  ApplyField field = ApplyField::kNone;
};

// The folder to update: empty gives 115.
std::optional<ApplyProblem> CheckApplyFolderField(const std::string& folder);
// The patch file: empty gives 116 (the wizard's last page: 112).
std::optional<ApplyProblem> CheckApplyPatchField(const std::string& patchFile, FrontEnd frontEnd);
// The backup extension, when backups are made: it becomes part of a file name beside each
// target, so it takes no character a name may not hold and no separator ("../../x" would put
// the backups elsewhere).
std::optional<ApplyProblem> CheckBackupExtension(bool backup, const std::string& ext);

enum class ApplyEnd {
  kDone,            // every phase ran (or the pre-check passed, for a check only)
  kInputError,      // a setting is missing; its message was shown
  kSelfExtracting,  // a self-extracting patch: started (1), declined (-1), failed to start (0)
  kOpenFailed,      // the patch could not be opened (or a missing part was not supplied); its
                    // message was shown
  kProblems,        // the pre-check found problems: see CDirDiff's problem table
  kFailed,          // a record could not be read or a file could not be updated
  kCancelled,       // the user cancelled or chose to stop
};

struct ApplyOutcome {
  ApplyEnd end = ApplyEnd::kFailed;
  int result = 0;          // the run's 1 / 0 / -1
  bool started = false;    // kSelfExtracting: the program was started
  int checkedRecords = 0;  // records the pre-check passed
  // The text of the result the front end shows: the expert's message box (success, or failure
  // also after a cancel) or the wizard's success or failure dialog (nothing after a cancel).
  // Empty when there is nothing to show or the problem list tells it.
  std::string text;
};

// What the job does with a self-extracting patch (a file named *.exe, see HasExeExtension).
enum class ExePatch {
  kOfferToStart,  // ask through the prompt, then start the program (the desktop program, `tlm
                  // apply`)
  kReadPayload,   // read the payload behind the stub in this process, like any patch (the stub
                  // itself, `tlm verify`, `tlm apply --in-process`)
};

// `checkOnly` runs the pre-check and stops.
ApplyOutcome RunApply(const ApplySettings& settings, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, bool checkOnly = false,
                      FrontEnd frontEnd = FrontEnd::kExpert,
                      ExePatch exePatch = ExePatch::kOfferToStart);

}  // namespace tlm
