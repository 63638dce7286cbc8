#pragma once
// The build as a front end starts it: check the settings, create the container, write the
// header, run the build, finish the patch. The desktop program and `tlm build` both call these
// functions and only differ in how they show the outcome.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/patch_project.h"
#include "tree/dir_diff.h"

namespace tlm {

// The field a failed check puts the focus on.
enum class BuildField { kNone, kOldFolder, kNewFolder, kPatchFile, kDefaultFolder };

struct SettingsProblem {
  std::string text;
  BuildField field = BuildField::kNone;
};

// The checks of the build front ends, in their order. A patch name without a folder is completed
// to a file in the program's folder (or the home folder when that is not writable) and written
// back into `project`.
std::optional<SettingsProblem> CheckBuildSettings(PatchProject& project);

// Delete-list entries (full paths picked from the old folder) in the form the header stores:
// relative to the default folder when under it, else relative to the old folder; any other name
// is refused.
Result<std::vector<std::string>> MakeStoredDeleteNames(const std::vector<std::string>& names,
                                                       const std::string& defaultFolder,
                                                       const std::string& oldFolder);

struct BuildOutcome {
  int result = 0;    // 1 success, 0 failure, -1 cancelled
  std::string text;  // for the success or failure dialog; empty when already shown or cancelled
  uint16_t records = 0;
  unsigned parts = 0;  // numbered parts beside the first file
};

// Runs a checked build. `stubPath` empty means the stub beside the program.
BuildOutcome RunBuild(const PatchProject& project, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, const std::filesystem::path& stubPath = {});

}  // namespace tlm
