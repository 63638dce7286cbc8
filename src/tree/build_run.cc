#include "tree/build_run.h"

#include <unistd.h>

#include <cstdlib>

#include "container/patch_doc.h"
#include "platform/path_rules.h"
#include "platform/stored_name.h"
#include "tree/strings.h"

namespace tlm {
namespace {

std::string StripTrailingSeparators(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// The rest of `name` after `folder` and one separator, or nothing when it is not under it.
std::optional<std::string> RestUnder(const std::string& name, const std::string& folder) {
  if (folder.empty() || name.size() <= folder.size() + 1) return std::nullopt;
  if (name.compare(0, folder.size(), folder) != 0) return std::nullopt;
  char sep = name[folder.size()];
  if (sep != '/' && sep != '\\') return std::nullopt;
  return name.substr(folder.size() + 1);
}

std::string ToStoredSeparators(std::string rest) {
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return rest;
}

bool IsInside(const std::string& path, const std::string& folder) {
  std::string normalPath = NormaliseFolder(path);
  std::string normalFolder = NormaliseFolder(folder);
  return RestUnder(normalPath, normalFolder).has_value();
}

}  // namespace

std::optional<SettingsProblem> CheckBuildSettings(PatchProject& p) {
  auto problem = [](std::string_view text, BuildField field) {
    return std::optional<SettingsProblem>(SettingsProblem{std::string(text), field});
  };
  if (p.m_strOldFolder.empty()) return problem(text::kTwoFoldersNeeded, BuildField::kOldFolder);
  if (HasForbiddenCharacter(p.m_strOldFolder)) return problem(text::kFolderForbiddenChar, BuildField::kOldFolder);
  if (p.m_strNewFolder.empty()) return problem(text::kTwoFoldersNeeded, BuildField::kNewFolder);
  if (HasForbiddenCharacter(p.m_strNewFolder)) return problem(text::kFolderForbiddenChar, BuildField::kNewFolder);
  if (p.m_strOldFolder == p.m_strNewFolder ||
      NormaliseFolder(p.m_strOldFolder) == NormaliseFolder(p.m_strNewFolder)) {
    return problem(text::kFoldersMustDiffer, BuildField::kNone);
  }
  if (p.m_strPatchFile.empty()) return problem(text::kPatchFileNeeded, BuildField::kPatchFile);
  if (HasForbiddenCharacter(p.m_strPatchFile)) return problem(text::kFileForbiddenChar, BuildField::kPatchFile);
  if (HasForbiddenCharacter(p.m_strDefaultFolder)) {
    return problem(text::kFolderForbiddenChar, BuildField::kDefaultFolder);
  }
  if (p.m_strPatchFile.find('/') == std::string::npos) {
    std::string folder = ProgramFolder().string();
    if (access(folder.c_str(), W_OK) != 0) {
      const char* home = std::getenv("HOME");
      folder = home && *home ? home : folder;
    }
    p.m_strPatchFile = folder + "/" + p.m_strPatchFile;
  }
  if (p.m_bSelfExtract && !HasExeExtension(p.m_strPatchFile)) {
    return problem(text::kSelfExtractNeedsExe, BuildField::kPatchFile);
  }
  // A patch written into the new folder would be walked into itself.
  if (IsInside(p.m_strPatchFile, p.m_strNewFolder)) {
    return problem(std::string(text::kPatchInsideNewFolder) + p.m_strPatchFile, BuildField::kPatchFile);
  }
  std::string name = FileNameOf(p.m_strPatchFile);
  if (ReplaceExtension(name, "~tlm") == name) {
    return problem(std::string(text::kPatchNameIsWorkFile) + p.m_strPatchFile, BuildField::kPatchFile);
  }
  return std::nullopt;
}

Result<std::vector<std::string>> MakeStoredDeleteNames(const std::vector<std::string>& names,
                                                       const std::string& defaultFolder,
                                                       const std::string& oldFolder) {
  std::string defaultBase = StripTrailingSeparators(defaultFolder);
  std::string oldBase = NormaliseFolder(oldFolder);
  std::vector<std::string> stored;
  stored.reserve(names.size());
  for (const std::string& name : names) {
    auto rest = RestUnder(name, defaultBase);
    if (!rest) rest = RestUnder(name, oldBase);
    // A name that climbs out with ".." (or has empty parts) would name another file at the
    // user's side; the apply run would refuse it anyway.
    if (!rest || !RelativePathFromStoredName(*rest)) {
      return Status::Error(std::string(text::kDeleteNameOutside) + name);
    }
    stored.push_back(ToStoredSeparators(*rest));
  }
  return stored;
}

BuildOutcome RunBuild(const PatchProject& project, CDirDiff& dirDiff, RunContext& ctx,
                      ProgressSink& sink, const std::filesystem::path& stubPath) {
  BuildOutcome outcome;
  WaitCursor wait(ctx.prompt);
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
  if (!stubPath.empty()) doc.SetStubPath(stubPath);

  PatchHeader header;
  header.defaultFolder = project.m_strDefaultFolder;
  header.dialogText = project.m_strDialogText;
  header.deleteNames = std::move(*deleteNames);
  if (doc.WriteHeader(header) != 1) {
    outcome.text = text::kCreatePatchFailed;
    return outcome;
  }

  std::string errorText;
  int r = dirDiff.BuildPatch(project.m_strOldFolder, project.m_strNewFolder, errorText, sink, doc);
  if (r != 1) {
    doc.AbandonPatch();
    outcome.result = r;
    if (r == 0) outcome.text = errorText;
    return outcome;
  }
  sink.SetStatusText(text::kCompressing);
  outcome.records = doc.GetFileRecords();
  if (doc.FinishPatch(false) != 1) return outcome;
  outcome.result = 1;
  outcome.parts = doc.PartsMade();
  outcome.text = "恭喜，补丁文件：" + project.m_strPatchFile + " 已经被成功地创建！";
  return outcome;
}

}  // namespace tlm
