/*
 * Checks the settings of a patch build, moves them to and from a project file, and runs the build
 * itself. The checks give the first problem they find, with its text, caption and field, or
 * nothing when the value will do; only the one for the patch file's target changes the settings it
 * is given. RunBuild does not call these checks. It turns the delete list into stored names,
 * writes the header, lets CDirDiff append the records to one CPatchDoc, then has the document
 * finished and, when asked, verified. The CDirDiff belongs to the caller and carries its lists and
 * options from one call to the next, so each run sets its own options again.
 */
#include "tree/build_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "container/patch_doc.h"
#include "engine/fine_builder.h"
#include "platform/path_rules.h"
#include "platform/stored_name.h"
#include "settings/project_file.h"
#include "tree/strings.h"

namespace tlm {
namespace {

// Stops at one character, so "/" stays "/" while "/data//" becomes "/data".
std::string StripTrailingSeparators(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// The rest of `name` after `folder` and one separator, or nothing when it is not under it.
std::optional<std::string> RestUnder(const std::string& name, const std::string& folder) {
  // The length test refuses the folder itself and the folder with only a separator after it, and
  // makes the read of name[folder.size()] below valid.
  if (folder.empty() || name.size() <= folder.size() + 1) return std::nullopt;
  if (name.compare(0, folder.size(), folder) != 0) return std::nullopt;
  char sep = name[folder.size()];
  // Without this test a bare prefix would match: "/data/newer/x" begins with "/data/new", but the
  // next character is "e", so it is not under it.
  if (sep != '/' && sep != '\\') return std::nullopt;
  return name.substr(folder.size() + 1);
}

std::string ToStoredSeparators(std::string rest) {
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return rest;
}

// The folder itself does not count as inside itself, because RestUnder wants at least one
// character after the separator.
bool IsInside(const std::string& path, const std::string& folder) {
  std::string normalPath = NormaliseFolder(path);
  std::string normalFolder = NormaliseFolder(folder);
  return RestUnder(normalPath, normalFolder).has_value();
}

// The expert build and the command line say "！"; the wizard's pages say "Trelmont 错误！".
std::string_view InputCaption(FrontEnd frontEnd) {
  return frontEnd == FrontEnd::kWizard ? text::kApplyInputErrorCaption : text::kInputErrorCaption;
}

std::optional<SettingsProblem> Problem(std::string_view message, std::string_view caption,
                                       BuildField field) {
  return SettingsProblem{std::string(message), std::string(caption), field};
}

}  // namespace

std::optional<SettingsProblem> CheckOldFolderField(const std::string& oldFolder,
                                                   FrontEnd frontEnd) {
  auto caption = InputCaption(frontEnd);
  if (oldFolder.empty()) {
    return Problem(
        frontEnd == FrontEnd::kWizard ? text::kOldFolderNeededWizard : text::kTwoFoldersNeeded,
        caption, BuildField::kOldFolder);
  }
  if (HasForbiddenCharacter(oldFolder))
    return Problem(text::kFolderForbiddenChar, caption, BuildField::kOldFolder);
  return std::nullopt;
}

std::optional<SettingsProblem> CheckNewFolderField(const std::string& newFolder,
                                                   FrontEnd frontEnd) {
  auto caption = InputCaption(frontEnd);
  if (newFolder.empty()) {
    return Problem(
        frontEnd == FrontEnd::kWizard ? text::kNewFolderNeededWizard : text::kTwoFoldersNeeded,
        caption, BuildField::kNewFolder);
  }
  if (HasForbiddenCharacter(newFolder))
    return Problem(text::kFolderForbiddenChar, caption, BuildField::kNewFolder);
  return std::nullopt;
}

std::optional<SettingsProblem> CheckFoldersDiffer(const std::string& oldFolder,
                                                  const std::string& newFolder, FrontEnd frontEnd) {
  // Byte for byte as the user typed them, and also after normalising: "/data/" and "/data" are
  // one folder, and a build of a folder against itself would only make an empty patch.
  if (oldFolder == newFolder || NormaliseFolder(oldFolder) == NormaliseFolder(newFolder)) {
    // The wizard is pointed at the new folder's field; the other front ends get no field, as
    // either of the two could be the wrong one.
    return Problem(text::kFoldersMustDiffer, InputCaption(frontEnd),
                   frontEnd == FrontEnd::kWizard ? BuildField::kNewFolder : BuildField::kNone);
  }
  return std::nullopt;
}

// An empty default folder is not refused for being empty: ApplyDefaultFolderRule puts the old
// folder in its place.
std::optional<SettingsProblem> CheckDefaultFolderField(const std::string& defaultFolder,
                                                       FrontEnd frontEnd) {
  if (HasForbiddenCharacter(defaultFolder)) {
    return Problem(text::kFolderForbiddenChar, InputCaption(frontEnd), BuildField::kDefaultFolder);
  }
  return std::nullopt;
}

std::optional<SettingsProblem> CheckPatchFileField(const std::string& patchFile,
                                                   FrontEnd frontEnd) {
  auto caption = InputCaption(frontEnd);
  if (patchFile.empty()) return Problem(text::kPatchFileNeeded, caption, BuildField::kPatchFile);
  if (HasForbiddenCharacter(patchFile))
    return Problem(text::kFileForbiddenChar, caption, BuildField::kPatchFile);
  return std::nullopt;
}

// Completes a bare file name in `p` before testing it, and the completed path stays in `p` even
// when a later test refuses it. It reads the new folder too, so that field should have passed its
// own check first.
std::optional<SettingsProblem> CheckPatchFileTarget(PatchProject& p, FrontEnd frontEnd) {
  auto caption = InputCaption(frontEnd);
  // Only a name without any "/" is completed: "out.exe" goes to the program's folder if that is
  // writable, otherwise to HOME. With HOME unset or empty the program's folder is kept.
  // "sub/out.exe" is left as typed.
  if (p.m_strPatchFile.find('/') == std::string::npos) {
    std::string folder = ProgramFolder().string();
    if (access(folder.c_str(), W_OK) != 0) {
      const char* home = std::getenv("HOME");
      folder = home && *home ? home : folder;
    }
    p.m_strPatchFile = folder + "/" + p.m_strPatchFile;
  }
  if (p.m_bSelfExtract && !HasExeExtension(p.m_strPatchFile)) {
    return Problem(text::kSelfExtractNeedsExe, text::kInputErrorCaption, BuildField::kPatchFile);
  }
  // A patch written into the new folder would be walked into itself.
  if (IsInside(p.m_strPatchFile, p.m_strNewFolder)) {
    return Problem(std::string(text::kPatchInsideNewFolder) + p.m_strPatchFile, caption,
                   BuildField::kPatchFile);
  }
  std::string name = FileNameOf(p.m_strPatchFile);
  // A name that the replacement leaves unchanged already has the work file's extension, so the
  // patch and its work file would be one and the same path.
  if (ReplaceExtension(name, "~tlm") == name) {
    return Problem(std::string(text::kPatchNameIsWorkFile) + p.m_strPatchFile, caption,
                   BuildField::kPatchFile);
  }
  return std::nullopt;
}

// The order matters: the plain field checks come first and change nothing, and the target check
// comes last because it may rewrite the patch path and relies on a patch name and a new folder
// that are already accepted.
std::optional<SettingsProblem> CheckBuildSettings(PatchProject& p, FrontEnd frontEnd) {
  if (auto problem = CheckOldFolderField(p.m_strOldFolder, frontEnd)) return problem;
  if (auto problem = CheckNewFolderField(p.m_strNewFolder, frontEnd)) return problem;
  if (auto problem = CheckFoldersDiffer(p.m_strOldFolder, p.m_strNewFolder, frontEnd))
    return problem;
  if (auto problem = CheckPatchFileField(p.m_strPatchFile, frontEnd)) return problem;
  if (auto problem = CheckDefaultFolderField(p.m_strDefaultFolder, frontEnd)) return problem;
  return CheckPatchFileTarget(p, frontEnd);
}

// The old folder's path replaces the default folder in two cases: when none was given, and when
// the flag is set, which also overwrites one that was typed.
void ApplyDefaultFolderRule(PatchProject& project) {
  if (project.m_bDefaultEqualsNew || project.m_strDefaultFolder.empty()) {
    project.m_strDefaultFolder = project.m_strOldFolder;
  }
}

ProjectLoad LoadProjectInto(const std::string& path, PatchProject& project, CDirDiff& dirDiff) {
  ProjectLoad load;
  LoadedProject loaded = LoadProject(path);
  if (!loaded.fileRead) {
    // The loader's own reason is preferred over the general text, and the path is appended to
    // either. Returning here leaves `project` and the lists of `dirDiff` as they were.
    load.error =
        (loaded.refusal.empty() ? std::string(text::kProjectUnreadable) : loaded.refusal) + path;
    return load;
  }
  load.ok = true;
  load.warnings = std::move(loaded.warnings);
  project = std::move(loaded.project);
  // The Add calls below only add names, so the lists of the project loaded before must go first or
  // they would mix with the new ones.
  dirDiff.ClearDeleteList();
  dirDiff.ClearExcludeList();
  for (const auto& name : loaded.deleteList) dirDiff.AddDeleteName(name);
  for (const auto& name : loaded.excludeList) dirDiff.AddExcludeName(name);
  return load;
}

Status SaveProjectFrom(const std::string& path, const PatchProject& project,
                       const CDirDiff& dirDiff, std::string& savedPath,
                       std::vector<std::string>& warnings) {
  // Set before the save is tried, so the caller can name the file in a failure message as well.
  savedPath = ProjectSavePath(path);
  return SaveProject(savedPath, project, dirDiff.DeleteNames(), dirDiff.ExcludeNames(), &warnings);
}

// All or nothing: the first name that cannot be stored refuses the whole list. With the default
// folder "/srv/app/", the name "/srv/app/lib/a.so" is stored as "lib\a.so".
Result<std::vector<std::string>> MakeStoredDeleteNames(const std::vector<std::string>& names,
                                                       const std::string& defaultFolder,
                                                       const std::string& oldFolder) {
  std::string defaultBase = StripTrailingSeparators(defaultFolder);
  std::string oldBase = NormaliseFolder(oldFolder);
  std::vector<std::string> stored;
  stored.reserve(names.size());
  for (const std::string& name : names) {
    auto rest = RestUnder(name, defaultBase);
    // The default folder is tried first; the old folder is only the fallback, for names that were
    // picked there.
    if (!rest) rest = RestUnder(name, oldBase);
    // A name that climbs out with ".." (or has empty parts) would name another file at the
    // user's side; the apply run would refuse it anyway.
    if (!rest || !RelativePathFromStoredName(*rest)) {
      return Status::Error(ErrorKind::kRefused, std::string(text::kDeleteNameOutside) + name);
    }
    stored.push_back(ToStoredSeparators(*rest));
  }
  return stored;
}

// The outcome's result becomes 1 only at the very end and -1 on a cancel; other failures before
// the records leave it at its initial value with a text. The steps depend on their order: header
// before records, records before the compression level, and verification only once the patch is
// finished.
BuildOutcome RunBuild(const PatchProject& project, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, const std::filesystem::path& stubPath,
                      const BuildExtras& extras) {
  BuildOutcome outcome;
  WaitCursor wait(ctx.prompt);
  // Done before the document exists, so a refused name ends the run with nothing to abandon.
  auto deleteNames = MakeStoredDeleteNames(dirDiff.DeleteNames(), project.m_strDefaultFolder,
                                           project.m_strOldFolder);
  if (!deleteNames) {
    outcome.text = deleteNames.message();
    return outcome;
  }
  CPatchDoc doc(ctx);
  doc.SetPathName(project.m_strPatchFile);
  doc.SetSelfExtract(project.m_bSelfExtract);
  doc.SetSplitSize(project.m_nSplitSize);
  doc.SetOwner(PromptOwner::kProgress);
  doc.SetWriteHashes(extras.writeHashes);
  if (!stubPath.empty()) doc.SetStubPath(stubPath);
  if (extras.reproducible) {
    // A given date wins; otherwise the new folder's modification time is used, so that repeated
    // builds of an untouched folder agree. If the folder cannot be looked at, the date is 0.
    std::optional<std::time_t> date = extras.sourceDate;
    if (!date) {
      struct stat st {};
      date = ctx.files.Stat(-1, project.m_strNewFolder, &st) == 0 ? st.st_mtim.tv_sec : 0;
    }
    doc.SetBuildTime(date);
    // Without a given date the limit is the largest FileTime, which no file time exceeds: the
    // clamp is set, unlike the empty one below, but lowers nothing.
    dirDiff.SetTimeClamp(extras.sourceDate ? FileTimeFromTimespec({*extras.sourceDate, 0})
                                           : std::numeric_limits<FileTime>::max());
  } else {
    doc.SetBuildTime(std::nullopt);
    // Cleared explicitly, because `dirDiff` may still hold the clamp of an earlier reproducible
    // build.
    dirDiff.SetTimeClamp(std::nullopt);
  }

  PatchHeader header;
  header.defaultFolder = project.m_strDefaultFolder;
  header.dialogText = project.m_strDialogText;
  header.deleteNames = std::move(*deleteNames);
  if (doc.WriteHeader(header) != 1) {
    outcome.text = text::kCreatePatchFailed;
    return outcome;
  }

  std::string errorText;
  dirDiff.SetFineBuilder(project.m_bFineBuilder);
  SecondFormatOptions second;
  if (project.m_bBestCompression) {
    second.level = SecondFormatOptions::kBestLevel;
    second.suffixArray = true;
    second.tryZstd = true;
  }
  // The options are passed whatever the format is; BuildPatch hands them on only when the format
  // is 2.
  dirDiff.SetFormat(project.m_nFormat, second);
  int r = dirDiff.BuildPatch(project.m_strOldFolder, project.m_strNewFolder, errorText, sink, doc);
  sink.SetStatusText(text::kCompressing);
  if (r != 1) {
    doc.AbandonPatch();
    outcome.result = r;
    // A result of -1 means the user chose to cancel, so no error text is given for it.
    if (r == 0) outcome.text = errorText;
    return outcome;
  }
  outcome.records = doc.GetFileRecords();
  if (project.m_bFineBuilder) {
    // Can only be set now, since changedBytes is summed while the records are made: in MakeRecords
    // a changed file of 3 MB that was 4 MB adds 7 MB, while new, unchanged and time-only files add
    // nothing.
    doc.SetCompressionLevel(kFineDocumentLevel,
                            FineDocumentSlowBytes(dirDiff.GetBuildCounts().changedBytes),
                            kFineDocumentLevelUpTo);
  }
  // Comes after the fine builder's setting so that best compression has the last word when both
  // are chosen.
  if (project.m_bBestCompression) {
    doc.SetCompressionLevel(CPatchDoc::kBestLevel, UINT64_MAX, UINT64_MAX);
  }
  // A cancel is answered after the records too: before the document is compressed, and once it
  // is, before anything reaches the patch path.
  auto cancelled = [&] {
    // The question is put only once a cancel was requested, and answering no lets the build go on.
    return sink.CancelRequested() &&
           ctx.prompt.AskYesNo(QuestionId::kCancelBuild, text::kBuildCancelQuestion, "",
                               PromptIcon::kNone, PromptOwner::kProgress);
  };
  if (cancelled()) {
    doc.AbandonPatch();
    outcome.result = -1;
    return outcome;
  }
  doc.SetCancelCheck(cancelled);
  if (int finished = doc.FinishPatch(false); finished != 1) {
    if (finished == -1) outcome.result = -1;
    return outcome;
  }
  outcome.parts = doc.PartsMade();
  if (extras.verify) {
    std::string failure = VerifyBuiltPatch(project, ctx, sink);
    if (!failure.empty()) {
      // A patch that does not apply is never left where it could be shipped.
      (void)ctx.files.Unlink(project.m_strPatchFile);
      // Parts are numbered from 1, so three parts remove 1, 2 and 3, and with none the loop does
      // not run. The results of Unlink are dropped: the failure to report is the verification's.
      for (unsigned k = 1; k <= outcome.parts; ++k) {
        (void)ctx.files.Unlink(PartPath(project.m_strPatchFile, k));
      }
      outcome.text = failure;
      return outcome;
    }
  }
  outcome.result = 1;
  outcome.text = BuildSucceededText(project.m_strPatchFile);
  return outcome;
}

std::string BuildSucceededText(const std::string& patchFile) {
  return std::string(text::kBuildSucceededHead) + patchFile +
         std::string(text::kBuildSucceededTail);
}

}  // namespace tlm
