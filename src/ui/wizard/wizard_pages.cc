#include "ui/wizard/wizard_pages.h"

#include "platform/path_rules.h"
#include "tree/apply_run.h"
#include "tree/build_run.h"
#include "ui/app/patch_commands.h"
#include "ui/app/trelmont_app.h"
#include "ui/wizard/wizard_sheet.h"

namespace tlm::ui {
namespace {

constexpr const char* kBrowseApplyFolderWizardTitle =
    "请浏览一个用于应用 Trelmont 补丁文件的文件夹...";
constexpr const char* kOpenPatchWizardTitle = "请打开一个补丁文件";

// The control of the build pages that a failed check's field names.
int ControlOf(BuildField field) {
  switch (field) {
    case BuildField::kOldFolder:
      return kIdOldFolder;
    case BuildField::kNewFolder:
      return kIdNewFolder;
    case BuildField::kDefaultFolder:
      return kIdDefaultFolder;
    case BuildField::kPatchFile:
      return kIdPatchFile;
    case BuildField::kNone:
      break;
  }
  return kNoId;
}

// Shows a failed check's message and puts the focus on its field; true when there was none.
bool Passes(CTrelmontWizPage& page, const std::optional<SettingsProblem>& problem) {
  if (!problem) return true;
  BuildField field = BuildCommands(page.app(), &page).Report(*problem);
  page.FocusControl(ControlOf(field));
  return false;
}

}  // namespace

// --- page 1 ------------------------------------------------------------------------------------

CTrelmontWizPage1::CTrelmontWizPage1(CTrelmontWiz& sheet)
    : CTrelmontWizPage(sheet, WizardPageId::kChoice) {
  BindFlag(kIdChoiceBuild, &m_bBuild);
  BindFlag(kIdChoiceApply, &m_bApply);
}

void CTrelmontWizPage1::OnInitDialog() {
  m_nChoice = app().m_nWizardChoice;
  m_bBuild = m_nChoice == kChoiceBuild;
  m_bApply = m_nChoice == kChoiceApply;
  Show();
  ShowPicture();
}

bool CTrelmontWizPage1::OnWizardNext() {
  Take();
  m_nChoice = m_bApply ? kChoiceApply : kChoiceBuild;
  app().m_nWizardChoice = m_nChoice;
  return true;  // the route goes on to page 2 or page 5 by the choice
}

void CTrelmontWizPage1::OnCancel() {
  // No take: the choice kept is the one of Init or of the last Next.
  app().m_nWizardChoice = m_nChoice;
}

// --- page 2 ------------------------------------------------------------------------------------

CTrelmontWizPage2::CTrelmontWizPage2(CTrelmontWiz& sheet)
    : CTrelmontWizPage(sheet, WizardPageId::kOldFolder) {
  BindText(kIdOldFolder, &m_strOldFolder);
  OnClicked(kIdBrowseOld, [this] { OnBrowse(); });
  OnClicked(kIdRemoveFiles, [this] { OnRemoveFiles(); });
  OnClicked(kIdOpenProject, [this] { OnOpenProject(); });
  OnClicked(kIdClearProject, [this] { OnClearProject(); });
}

void CTrelmontWizPage2::OnInitDialog() {
  LoadSettings(kAtInit);
  ShowPicture();
  Show();
}

bool CTrelmontWizPage2::OnWizardNext() {
  Take();
  // Whether the folder exists is the build's question, not this page's.
  if (!Passes(*this, CheckOldFolderField(m_strOldFolder, FrontEnd::kWizard))) return false;
  sheet().m_strOldFolder = m_strOldFolder;
  StoreSettings(kAtNextValid);
  return true;
}

void CTrelmontWizPage2::OnCancel() {
  Take();
  StoreSettings(kAtCancel);
}

void CTrelmontWizPage2::OnBrowse() {
  Take();
  auto folder = BuildCommands(app(), this).BrowseFolder(kBrowseOldFolderTitle, m_strOldFolder);
  if (!folder) return;
  m_strOldFolder = *folder;
  Show();
}

void CTrelmontWizPage2::OnRemoveFiles() {
  Take();
  BuildCommands(app(), this).ChooseFiles(FileListMode::kRemove, m_strOldFolder);
}

void CTrelmontWizPage2::OnOpenProject() {
  PatchProject project;
  if (!BuildCommands(app(), this).OpenProject(project)) return;
  PlaceProject(project, false);
}

void CTrelmontWizPage2::OnClearProject() {
  // No take: whatever the field holds is cleared.
  PatchProject project = app().settings().BuildSettings();
  BuildCommands(app(), this).ClearProject(project, FrontEnd::kWizard);
  PlaceProject(project, true);
}

void CTrelmontWizPage2::PlaceProject(const PatchProject& project, bool oldFolderSetting) {
  AppSettings& settings = app().settings();
  const std::string keptOldFolder = settings.m_strOldFolder;
  // Every value of the project reaches the settings (patch file, self-extract, the follows-old
  // flag, dialog text, new and default folder, split size, builder, compression).
  settings.StoreBuildSettings(project);
  if (!oldFolderSetting) settings.m_strOldFolder = keptOldFolder;
  CTrelmontWiz& wizard = sheet();
  wizard.m_bDefaultEqualsNew = project.m_bDefaultEqualsNew ? 1 : 0;
  wizard.m_strOldFolder = project.m_strOldFolder;
  wizard.m_strNewFolder = project.m_strNewFolder;
  wizard.m_strDefaultFolder = project.m_strDefaultFolder;
  m_strOldFolder = project.m_strOldFolder;
  // Pages 3 and 4 show the new values when they next become active.
  Show();
}

// --- page 3 ------------------------------------------------------------------------------------

CTrelmontWizPage3::CTrelmontWizPage3(CTrelmontWiz& sheet)
    : CTrelmontWizPage(sheet, WizardPageId::kNewFolder) {
  BindText(kIdNewFolder, &m_strNewFolder);
  BindText(kIdDefaultFolder, &m_strDefaultFolder);
  OnClicked(kIdBrowseNew, [this] {
    Take();
    auto folder = BuildCommands(app(), this).BrowseFolder(kBrowseNewFolderTitle, m_strNewFolder);
    if (!folder) return;
    m_strNewFolder = *folder;
    Show();
  });
  OnClicked(kIdExcludeFiles, [this] {
    Take();
    BuildCommands(app(), this).ChooseFiles(FileListMode::kExclude, m_strNewFolder);
  });
  OnClicked(kIdSplit, [this] { BuildCommands(app(), this).ChooseSplitSize(); });
}

void CTrelmontWizPage3::OfferOldFolderAsDefault() {
  if (m_strDefaultFolder.empty()) m_strDefaultFolder = sheet().m_strOldFolder;
}

void CTrelmontWizPage3::OnInitDialog() {
  ShowPicture();
  LoadSettings(kAtInit);
  OfferOldFolderAsDefault();
  Show();
}

void CTrelmontWizPage3::OnSetActive() {
  // Every display starts again from the settings.
  LoadSettings(kAtActivate);
  OfferOldFolderAsDefault();
  Show();
}

bool CTrelmontWizPage3::OnWizardNext() {
  Take();
  if (!Passes(*this, CheckNewFolderField(m_strNewFolder, FrontEnd::kWizard))) return false;
  // An empty default folder is accepted.
  if (!Passes(*this, CheckDefaultFolderField(m_strDefaultFolder, FrontEnd::kWizard))) return false;
  sheet().m_strNewFolder = m_strNewFolder;
  sheet().m_strDefaultFolder = m_strDefaultFolder;
  if (!Passes(*this,
              CheckFoldersDiffer(sheet().m_strOldFolder, m_strNewFolder, FrontEnd::kWizard))) {
    return false;
  }
  StoreSettings(kAtNextValid);
  return true;
}

void CTrelmontWizPage3::OnCancel() {
  Take();
  StoreSettings(kAtCancel);
}

// --- page 4 ------------------------------------------------------------------------------------

CTrelmontWizPage4::CTrelmontWizPage4(CTrelmontWiz& sheet)
    : CTrelmontWizPage(sheet, WizardPageId::kPatchFile) {
  BindText(kIdPatchFile, &m_strPatchFile);
  BindFlag(kIdSelfExtract, &m_bSelfExtract);
  BindText(kIdDialogText, &m_strDialogText);
  OnClicked(kIdSelfExtract, [this] { OnSelfExtract(); });
  OnClicked(kIdBrowsePatch, [this] { OnBrowse(); });
  OnClicked(kIdSaveProject, [this] { OnSaveProject(); });
}

void CTrelmontWizPage4::OnInitDialog() {
  ShowPicture();
}

void CTrelmontWizPage4::OnSetActive() {
  LoadSettings(kAtActivate);
  m_strPatchFile = ForcePatchExtension(m_strPatchFile, m_bSelfExtract);
  Show();
}

void CTrelmontWizPage4::OnSelfExtract() {
  Take();
  m_strPatchFile = ForcePatchExtension(m_strPatchFile, m_bSelfExtract);
  Show();
}

void CTrelmontWizPage4::OnBrowse() {
  Take();
  auto chosen = BuildCommands(app(), this).BrowsePatchFile(m_bSelfExtract);
  if (!chosen) return;
  m_strPatchFile = *chosen;
  Show();
}

void CTrelmontWizPage4::OnSaveProject() {
  Take();
  BuildCommands(app(), this).SaveProject(Project());
}

PatchProject CTrelmontWizPage4::Project() {
  // The split size and how the build compares and packs come from the settings.
  PatchProject project = app().settings().BuildSettings();
  const CTrelmontWiz& wizard = sheet();
  project.m_strOldFolder = wizard.m_strOldFolder;
  project.m_strNewFolder = wizard.m_strNewFolder;
  // Page 3's Next gave the sheet and the setting DefaultFolder the same value.
  project.m_strDefaultFolder = wizard.m_strDefaultFolder;
  project.m_bDefaultEqualsNew = wizard.m_bDefaultEqualsNew != 0;
  project.m_strPatchFile = m_strPatchFile;
  project.m_bSelfExtract = m_bSelfExtract;
  project.m_strDialogText = m_strDialogText;
  return project;
}

void CTrelmontWizPage4::OnCancel() {
  // The dialog text is not stored on cancel.
  Take();
  StoreSettings(kAtCancel);
}

bool CTrelmontWizPage4::OnWizardFinish() {
  Take();
  StoreSettings(kAtFinish);  // the dialog text, before any check
  if (!Passes(*this, CheckPatchFileField(m_strPatchFile, FrontEnd::kWizard))) return false;
  PatchProject project = Project();
  auto problem = CheckPatchFileTarget(project, FrontEnd::kWizard);
  // A bare file name has been completed to a file in the program's folder.
  m_strPatchFile = project.m_strPatchFile;
  Show();
  if (!Passes(*this, problem)) return false;

  // From here on the wizard closes, whatever the outcome. The run shows the wait cursor; the
  // result dialogs after it show the arrow.
  BuildOutcome outcome = BuildCommands(app(), this).RunBuild(project, &sheet());
  if (outcome.result == 1) {
    AppSettings& settings = app().settings();
    const CTrelmontWiz& wizard = sheet();
    settings.m_strPatchFile = project.m_strPatchFile;
    settings.m_strOldFolder = wizard.m_strOldFolder;
    settings.m_strNewFolder = wizard.m_strNewFolder;
    settings.m_strDefaultFolder = wizard.m_strDefaultFolder;
    settings.m_nSelfExtract = m_bSelfExtract ? 1 : 0;
    settings.m_strDialogText = m_strDialogText;
    settings.m_nDefaultEqualsNew = wizard.m_bDefaultEqualsNew;
  }
  return true;
}

// --- page 5 ------------------------------------------------------------------------------------

CTrelmontWizPage5::CTrelmontWizPage5(CTrelmontWiz& sheet)
    : CTrelmontWizPage(sheet, WizardPageId::kApplyFolder) {
  BindText(kIdApplyFolder, &m_strApplyFolder);
  OnClicked(kIdBrowseApplyFolder, [this] {
    Take();
    auto folder =
        ApplyCommands(app(), this).BrowseFolder(m_strApplyFolder, kBrowseApplyFolderWizardTitle);
    if (!folder) return;
    m_strApplyFolder = *folder;
    Show();
  });
}

void CTrelmontWizPage5::OnInitDialog() {
  LoadSettings(kAtInit);
  Show();
  ShowPicture();
}

bool CTrelmontWizPage5::OnWizardNext() {
  Take();
  StoreSettings(kAtNext);  // also an empty folder
  // Neither forbidden characters nor the folder's existence are checked here: the apply does.
  if (auto problem = CheckApplyFolderField(m_strApplyFolder)) {
    ApplyCommands(app(), this).Report(*problem);
    FocusControl(kIdApplyFolder);
    return false;
  }
  sheet().m_strApplyFolder = m_strApplyFolder;
  return true;
}

void CTrelmontWizPage5::OnCancel() {
  Take();
  StoreSettings(kAtCancel);
}

// --- page 6 ------------------------------------------------------------------------------------

CTrelmontWizPage6::CTrelmontWizPage6(CTrelmontWiz& sheet)
    : CTrelmontWizPage(sheet, WizardPageId::kApplyPatch) {
  BindText(kIdApplyPatchFile, &m_strPatchFile);
  BindFlag(kIdBackup, &m_bBackup);
  BindText(kIdBackupExt, &m_strBackupExt);
  OnClicked(kIdBackup, [this] { OnBackup(); });
  OnClicked(kIdBrowseApplyPatch, [this] { OnBrowse(); });
}

void CTrelmontWizPage6::OnInitDialog() {
  LoadSettings(kAtInit);
  Show();
  ShowPicture();
  OnBackup();
}

void CTrelmontWizPage6::OnBackup() {
  Take();
  // A disabled extension field keeps its text.
  if (QWidget* extension = FindControl(this, kIdBackupExt)) extension->setEnabled(m_bBackup);
}

void CTrelmontWizPage6::OnBrowse() {
  Take();
  auto chosen = ApplyCommands(app(), this).BrowsePatchFile(kOpenPatchWizardTitle, false);
  if (!chosen) return;
  m_strPatchFile = *chosen;
  if (FileNameOf(m_strPatchFile).find('.') == std::string::npos) m_strPatchFile += ".tlm";
  Show();
}

void CTrelmontWizPage6::OnCancel() {
  Take();
  StoreSettings(kAtCancel);
}

bool CTrelmontWizPage6::OnWizardFinish() {
  Take();
  ApplySettings settings;
  settings.m_strApplyFolder = sheet().m_strApplyFolder;
  settings.m_strPatchFile = m_strPatchFile;
  settings.m_bBackup = m_bBackup;
  settings.m_strBackupExt = m_strBackupExt;
  ApplyField focus = ApplyField::kNone;
  ApplyOutcome outcome =
      ApplyCommands(app(), this).RunApply(settings, &sheet(), FrontEnd::kWizard, &focus);
  switch (outcome.end) {
    case ApplyEnd::kInputError:
      if (focus == ApplyField::kPatchFile) FocusControl(kIdApplyPatchFile);
      return false;
    case ApplyEnd::kOpenFailed:
      return false;  // the user can correct the name
    case ApplyEnd::kSelfExtracting:
      // Declined (or the program could not be started, which has been reported): stay, and
      // store nothing.
      if (!outcome.started) return false;
      break;
    default:
      break;
  }
  StoreSettings(kAtRunStarted);
  return true;
}

// -----------------------------------------------------------------------------------------------

CTrelmontWizPage* MakeWizardPage(CTrelmontWiz& sheet, WizardPageId id) {
  switch (id) {
    case WizardPageId::kChoice:
      return new CTrelmontWizPage1(sheet);
    case WizardPageId::kOldFolder:
      return new CTrelmontWizPage2(sheet);
    case WizardPageId::kNewFolder:
      return new CTrelmontWizPage3(sheet);
    case WizardPageId::kPatchFile:
      return new CTrelmontWizPage4(sheet);
    case WizardPageId::kApplyFolder:
      return new CTrelmontWizPage5(sheet);
    case WizardPageId::kApplyPatch:
    case WizardPageId::kNone:
      break;
  }
  return new CTrelmontWizPage6(sheet);
}

}  // namespace tlm::ui
