#pragma once
// The apply as a front end starts it: check the settings, offer to start a self-extracting patch,
// open the patch, run the apply (or only its pre-check), close the patch. The desktop program,
// `tlm apply` and `tlm verify` call this and differ only in how they show the outcome.

#include <string>

#include "settings/patch_project.h"
#include "tree/dir_diff.h"

namespace tlm {

enum class ApplyEnd {
  kDone,              // every phase ran (or the pre-check passed, for a check only)
  kInputError,        // a setting is missing; its message was shown
  kSelfExtracting,    // a self-extracting patch: started, or the user declined
  kOpenFailed,        // the patch could not be opened; its message was shown
  kProblems,          // the pre-check found problems: see CDirDiff's problem table
  kFailed,            // a record could not be read or a file could not be updated
  kCancelled,         // the user cancelled or chose to stop
};

struct ApplyOutcome {
  ApplyEnd end = ApplyEnd::kFailed;
  int result = 0;       // the run's 1 / 0 / -1
  bool started = false; // kSelfExtracting: the program was started
  bool partPromptCancelled = false;  // kCancelled: a missing part was not supplied
  int checkedRecords = 0;            // records the pre-check passed
  std::string text;     // success or failure text for the result dialog
};

// `checkOnly` runs the pre-check and stops. Whether to start a self-extracting patch is asked
// through the prompt (the command line answers it from its flag).
ApplyOutcome RunApply(const ApplySettings& settings, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, bool checkOnly = false);

// Whether the patch file is a self-extracting program: its name ends in "exe", in any case.
bool IsSelfExtractingPatchName(const std::string& patchFile);

}  // namespace tlm
