#pragma once
// The build job, as every front end starts it: check the settings field by field, apply the
// default-folder rule, load or save a project, create the container, write the header, run the
// build, finish the patch, and give the texts the front end shows. The expert page, the wizard,
// and `tlm build` all call these functions and differ only in how they show the outcome.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/patch_project.h"
#include "tree/dir_diff.h"
#include "tree/front_end.h"

namespace tlm {

// The field a failed check puts the focus on.
enum class BuildField { kNone, kOldFolder, kNewFolder, kPatchFile, kDefaultFolder };

// A failed check: the message box's text and caption, and the field that gets the focus.
struct SettingsProblem {
  std::string text;
  std::string caption;
  BuildField field = BuildField::kNone;
};

// --- checks, one per field, in the words of the front end ------------------------------------
// The old folder: empty (105, the wizard's page 123) or a forbidden character (129).
std::optional<SettingsProblem> CheckOldFolderField(const std::string& oldFolder, FrontEnd frontEnd);
// The new folder: empty (105, the wizard's page 124) or a forbidden character (129).
std::optional<SettingsProblem> CheckNewFolderField(const std::string& newFolder, FrontEnd frontEnd);
// Old and new folder name the same folder (107). The wizard puts the focus on the new folder.
std::optional<SettingsProblem> CheckFoldersDiffer(const std::string& oldFolder,
                                                  const std::string& newFolder, FrontEnd frontEnd);
// The default apply folder: a forbidden character (129); empty passes.
std::optional<SettingsProblem> CheckDefaultFolderField(const std::string& defaultFolder,
                                                       FrontEnd frontEnd);
// The patch file name: empty (112) or a forbidden character (130).
std::optional<SettingsProblem> CheckPatchFileField(const std::string& patchFile, FrontEnd frontEnd);
// What the patch file name means: a name without a folder is completed to a file in the
// program's folder (or the home folder when that is not writable) and written back into
// `project`; then a self-extracting patch must be named *.exe (125, caption "！" in every front
// end), and the patch may lie neither inside the new folder nor carry the work file's extension.
std::optional<SettingsProblem> CheckPatchFileTarget(PatchProject& project, FrontEnd frontEnd);

// Every check of a build, in the expert page's order (the wizard checks the folders on its
// earlier pages and calls the patch file checks at Finish).
std::optional<SettingsProblem> CheckBuildSettings(PatchProject& project,
                                                  FrontEnd frontEnd = FrontEnd::kExpert);

// The default-folder rule: while the follows-old flag is set, or when no default folder was
// given, the default apply folder is the old folder.
void ApplyDefaultFolderRule(PatchProject& project);

// --- projects ----------------------------------------------------------------------------------
struct ProjectLoad {
  bool ok = false;                    // false: the file could not be read; nothing changed
  std::string error;                  // the message when !ok
  std::vector<std::string> warnings;  // what loading had to change, to show in order
};
// Loads a project file into `project` and the two lists of `dirDiff` (emptied first).
ProjectLoad LoadProjectInto(const std::string& path, PatchProject& project, CDirDiff& dirDiff);
// Saves the build settings and both lists; `savedPath` receives the completed file name.
Status SaveProjectFrom(const std::string& path, const PatchProject& project,
                       const CDirDiff& dirDiff, std::string& savedPath,
                       std::vector<std::string>& warnings);

// Delete-list entries (full paths picked from the old folder) in the form the header stores:
// relative to the default folder when under it, else relative to the old folder; any other name
// is refused.
Result<std::vector<std::string>> MakeStoredDeleteNames(const std::vector<std::string>& names,
                                                       const std::string& defaultFolder,
                                                       const std::string& oldFolder);

// --- the run -----------------------------------------------------------------------------------
struct BuildOutcome {
  int result = 0;    // 1 success, 0 failure, -1 cancelled
  std::string text;  // for the success or failure dialog; empty when already shown or cancelled
  uint16_t records = 0;
  unsigned parts = 0;  // numbered parts beside the first file
};

// What a build does beside the records.
struct BuildExtras {
  // The hash trailer (SHA-256 of every record's old and new content) after the last record.
  bool writeHashes = true;
  // The self-test: the finished patch is applied to a scratch copy of the old files it changes
  // and the result compared with the new folder before the build reports success. A patch that
  // fails it is deleted (with its parts) and the build fails with the reason.
  bool verify = false;
  // A reproducible build: every file's times are stored as its last-write time (reading or
  // copying the files changes nothing), at most `sourceDate` when it is set (SOURCE_DATE_EPOCH);
  // the header's date stamp holds the date (UTC) of `sourceDate`, else of the new folder's
  // last-write time. The same folders then give the same bytes.
  bool reproducible = false;
  std::optional<std::time_t> sourceDate;
};

// The self-test of a finished patch (see BuildExtras::verify): empty when it passed, else the
// text that says why not. The scratch copy lies in a private folder beside the patch and is
// removed afterwards; the apply's questions are answered "stop" and its messages collected.
std::string VerifyBuiltPatch(const PatchProject& project, RunContext& ctx, ProgressSink& sink);

// The success dialog's text for a patch written to `patchFile`.
std::string BuildSucceededText(const std::string& patchFile);

// Runs a checked build. Whatever the walk's outcome, the status line then reads "正在压缩
// Trelmont 文件......" before the patch is completed or dropped. `stubPath` empty means the stub
// beside the program.
BuildOutcome RunBuild(const PatchProject& project, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, const std::filesystem::path& stubPath = {},
                      const BuildExtras& extras = {});

}  // namespace tlm
