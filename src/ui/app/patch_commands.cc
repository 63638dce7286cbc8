#include "ui/app/patch_commands.h"

#include <memory>

#include "platform/path_rules.h"
#include "settings/project_file.h"
#include "tree/strings.h"
#include "ui/app/progress_dialogs.h"
#include "ui/app/result_dialogs.h"
#include "ui/app/trelmont_app.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {
namespace {

constexpr const char* kPatchFileTitle = "保存补丁文件为...";
constexpr const char* kOpenPatchTitle = "请选择补丁文件";
constexpr const char* kOpenProjectTitle = "打开 Trelmont 方案文件";
constexpr const char* kSaveProjectTitle = "保存 Trelmont 方案文件";
constexpr const char* kProjectPattern = "*.tlj";

void ShowMessage(CTrelmontApp& app, QWidget* owner, std::string_view text, std::string_view caption,
                 PromptIcon icon) {
  PromptOwnerScope scope(app.prompt(), owner);
  app.prompt().Message(text, caption, icon, PromptOwner::kMainWindow);
}

// The apply progress dialog appears when the run first reports, so that the checks, the question
// about a self-extracting patch and a patch that cannot be opened show no progress dialog.
class LazyApplyProgress : public ProgressSink {
 public:
  LazyApplyProgress(CTrelmontApp& app, QWidget* parent) : m_app(app), m_pParent(parent) {}

  void SetStatusText(std::string_view text) override { Dialog().SetStatusText(text); }
  void SetFileName(std::string_view name) override { Dialog().SetFileName(name); }
  void SetOverallPercent(int percent) override { Dialog().SetOverallPercent(percent); }
  void SetFilePercent(int percent) override { Dialog().SetFilePercent(percent); }
  bool CancelRequested() override { return Dialog().CancelRequested(); }

  // Closes the dialog (the owner is enabled again); nothing when it never appeared.
  void Destroy() {
    if (m_pDialog) m_pDialog->DestroyWindow();
  }

 private:
  CApplyProgressDlg& Dialog() {
    if (!m_pDialog) {
      m_pDialog = std::make_unique<CApplyProgressDlg>(&m_app.prompt());
      m_pDialog->Create(m_pParent);
      m_app.ProgressCreated(*m_pDialog);
    }
    return *m_pDialog;
  }

  CTrelmontApp& m_app;
  QWidget* m_pParent;
  std::unique_ptr<CApplyProgressDlg> m_pDialog;
};

}  // namespace

std::string ForcePatchExtension(const std::string& patchFile, bool selfExtract) {
  if (patchFile.empty()) return patchFile;
  return ReplaceExtension(patchFile, selfExtract ? "exe" : "tlm");
}

// --- build -------------------------------------------------------------------------------------

std::optional<std::string> BuildCommands::BrowseFolder(const char* title,
                                                       const std::string& current) {
  auto folder = m_app.fileDialogs().ChooseFolder(m_pOwner, QString::fromUtf8(title), Q(current));
  if (!folder) return std::nullopt;
  return S(*folder);
}

std::optional<std::string> BuildCommands::BrowsePatchFile(bool selfExtract) {
  const QString pattern = selfExtract ? QStringLiteral("*.exe") : QStringLiteral("*.tlm");
  FileRequest request{QString::fromUtf8(kPatchFileTitle), pattern, pattern, true, true};
  auto chosen = m_app.fileDialogs().SaveFile(m_pOwner, request);
  if (!chosen) return std::nullopt;
  return ForcePatchExtension(S(*chosen), selfExtract);
}

bool BuildCommands::ChooseFiles(FileListMode mode, const std::string& folder) {
  std::vector<std::string> found;
  {
    WaitCursor wait(m_app.prompt());
    // A scan of its own: the build's file list and lists stay as they are. A folder that cannot
    // be entered leaves the upper list empty; the dialog opens all the same.
    CDirDiff scan(m_app.context());
    scan.ScanFolder(folder);
    found.reserve(static_cast<size_t>(scan.GetFileCount()));
    for (int i = 0; i < scan.GetFileCount(); ++i) found.push_back(scan.GetFile(i));
  }
  CFileListDlg dialog(m_app, m_pOwner, mode, found);
  return dialog.exec() == QDialog::Accepted;
}

bool BuildCommands::EditDialogText() {
  CDialogTextDlg dialog(m_pOwner);
  dialog.SetText(m_app.settings().m_strDialogText);
  if (dialog.exec() != QDialog::Accepted) return false;
  m_app.settings().m_strDialogText = dialog.text();
  return true;
}

bool BuildCommands::ChooseSplitSize() {
  CSplitSizeDlg dialog(m_app, m_pOwner);
  return dialog.exec() == QDialog::Accepted;
}

bool BuildCommands::OpenProject(PatchProject& project) {
  const QString pattern = QString::fromUtf8(kProjectPattern);
  FileRequest request{QString::fromUtf8(kOpenProjectTitle), pattern, pattern, true, false};
  auto chosen = m_app.fileDialogs().OpenFile(m_pOwner, request);
  if (!chosen) return false;
  return OpenProjectFile(S(*chosen), project);
}

bool BuildCommands::OpenProjectFile(const std::string& path, PatchProject& project) {
  ProjectLoad load = LoadProjectInto(path, project, m_app.GetDirDiff());
  if (!load.ok) {
    ShowMessage(m_app, m_pOwner, load.error, kErrorCaption, PromptIcon::kError);
    return false;
  }
  for (const std::string& warning : load.warnings) {
    ShowMessage(m_app, m_pOwner, warning, kAppTitle, PromptIcon::kWarning);
  }
  return true;
}

bool BuildCommands::SaveProject(const PatchProject& project) {
  const QString pattern = QString::fromUtf8(kProjectPattern);
  FileRequest request{QString::fromUtf8(kSaveProjectTitle), pattern, pattern, true, true};
  auto chosen = m_app.fileDialogs().SaveFile(m_pOwner, request);
  if (!chosen) return false;
  std::string savedPath;
  std::vector<std::string> warnings;
  Status saved = SaveProjectFrom(S(*chosen), project, m_app.GetDirDiff(), savedPath, warnings);
  if (!saved) {
    ShowMessage(m_app, m_pOwner, saved.message(), kErrorCaption, PromptIcon::kError);
    return false;
  }
  for (const std::string& warning : warnings) {
    ShowMessage(m_app, m_pOwner, warning, kAppTitle, PromptIcon::kWarning);
  }
  return true;
}

void BuildCommands::ClearProject(PatchProject& project, FrontEnd frontEnd) {
  CDirDiff& lists = m_app.GetDirDiff();
  lists.ClearDeleteList();
  lists.ClearExcludeList();
  project.m_strOldFolder.clear();
  project.m_strNewFolder.clear();
  project.m_strPatchFile.clear();
  project.m_strDefaultFolder.clear();
  project.m_bSelfExtract = true;
  project.m_bDefaultEqualsNew = true;
  if (frontEnd == FrontEnd::kWizard) {
    project.m_strDialogText.clear();
    project.m_nSplitSize = 0;
  }
}

BuildField BuildCommands::Report(const SettingsProblem& problem) {
  ShowMessage(m_app, m_pOwner, problem.text, problem.caption, PromptIcon::kNone);
  return problem.field;
}

BuildOutcome BuildCommands::RunBuild(const PatchProject& project, QWidget* progressParent) {
  PromptOwnerScope scope(m_app.prompt(), m_pOwner);
  CBuildProgressDlg progress(&m_app.prompt());
  progress.Create(progressParent);
  m_app.ProgressCreated(progress);
  BuildOutcome outcome = tlm::RunBuild(project, m_app.GetDirDiff(), m_app.context(), progress);
  // The progress dialog stays up behind the result until the result has been acknowledged.
  if (outcome.result == 1) {
    CSuccessDlg success(m_pOwner);
    success.SetMessage(Q(outcome.text));
    success.exec();
  } else if (outcome.result == 0 && !outcome.text.empty()) {
    CFailureDlg failure(m_pOwner);
    failure.SetMessage(Q(outcome.text));
    failure.exec();
  }
  progress.DestroyWindow();
  return outcome;
}

// --- apply -------------------------------------------------------------------------------------

std::optional<std::string> ApplyCommands::BrowseFolder(const std::string& current,
                                                       const char* title) {
  auto folder = m_app.fileDialogs().ChooseFolder(m_pOwner, QString::fromUtf8(title), Q(current));
  if (!folder) return std::nullopt;
  return S(*folder);
}

std::optional<std::string> ApplyCommands::BrowsePatchFile() {
  return BrowsePatchFile(kOpenPatchTitle, true);
}

std::optional<std::string> ApplyCommands::BrowsePatchFile(const char* title,
                                                          bool confirmOverwrite) {
  const QString pattern = QStringLiteral("*.tlm");
  FileRequest request{QString::fromUtf8(title), pattern, pattern, true, confirmOverwrite};
  auto chosen = m_app.fileDialogs().OpenFile(m_pOwner, request);
  if (!chosen) return std::nullopt;
  return S(*chosen);
}

ApplyField ApplyCommands::Report(const ApplyProblem& problem) {
  ShowMessage(m_app, m_pOwner, problem.text, problem.caption, PromptIcon::kNone);
  return problem.field;
}

ApplyOutcome ApplyCommands::RunApply(const ApplySettings& settings, QWidget* progressParent,
                                     FrontEnd frontEnd, ApplyField* focus) {
  PromptOwnerScope scope(m_app.prompt(), m_pOwner);
  // The checks first, here, so that the failed one's field gets the focus.
  auto problem = CheckApplyFolderField(settings.m_strApplyFolder);
  if (!problem) problem = CheckApplyPatchField(settings.m_strPatchFile, frontEnd);
  if (problem) {
    ApplyField field = Report(*problem);
    if (focus) *focus = field;
    ApplyOutcome outcome;
    outcome.end = ApplyEnd::kInputError;
    return outcome;
  }
  LazyApplyProgress progress(m_app, progressParent);
  ApplyOutcome outcome =
      tlm::RunApply(settings, m_app.GetDirDiff(), m_app.context(), progress, false, frontEnd);
  const bool wizard = frontEnd == FrontEnd::kWizard;
  switch (outcome.end) {
    case ApplyEnd::kProblems: {
      CDirDiff& dirDiff = m_app.GetDirDiff();
      std::vector<std::string> problems;
      for (int i = 0; i < dirDiff.GetProblemCount(); ++i) problems.push_back(dirDiff.GetProblem(i));
      CErrorListDlg errors(m_pOwner, problems);
      errors.SetContactLine(Q(m_app.ContactLine()));
      errors.exec();
      break;
    }
    case ApplyEnd::kDone:
    case ApplyEnd::kFailed:
    case ApplyEnd::kCancelled:
      if (outcome.text.empty()) break;
      if (wizard) {
        std::unique_ptr<CResultDlg> result;
        if (outcome.end == ApplyEnd::kDone) {
          result = std::make_unique<CSuccessDlg>(m_pOwner);
        } else {
          result = std::make_unique<CFailureDlg>(m_pOwner);
        }
        result->SetMessage(Q(outcome.text));
        result->exec();
      } else {
        ShowMessage(m_app, m_pOwner, outcome.text, text::kApplyResultCaption,
                    outcome.end == ApplyEnd::kDone ? PromptIcon::kNone : PromptIcon::kError);
      }
      break;
    default:
      break;  // the run has shown its own message (or started the program)
  }
  progress.Destroy();
  return outcome;
}

}  // namespace tlm::ui
