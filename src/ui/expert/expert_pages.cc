#include "ui/expert/expert_pages.h"

#include "ui/app/patch_commands.h"
#include "ui/app/trelmont_app.h"
#include "ui/toolkit/string_table.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {
namespace {

// An id is unique only within its page: 1007 is the Exit button here but the folder field on the
// apply page, and 1008 is an edit field here but a browse button there. Always look a control up
// through its own page.
constexpr ControlSpec kBuildPageControls[] = {
    {kNoId, ControlKind::kRightText, "旧文件所在文件夹：", 7, 7, 72, 8},
    {1000, ControlKind::kEdit, nullptr, 80, 6, 125, 14},
    {1002, ControlKind::kPushButton, "浏览...", 209, 6, 39, 14},
    {1055, ControlKind::kPushButton, "从当前文件系统中移除文件(&R)", 80, 23, 125, 14},
    {kNoId, ControlKind::kRightText, "新文件所在文件夹：", 7, 42, 72, 8},
    {1001, ControlKind::kEdit, nullptr, 80, 41, 125, 14},
    {1003, ControlKind::kPushButton, "浏览...", 209, 42, 39, 14},
    {1056, ControlKind::kPushButton, "从补丁程序中排除文件(&E)", 80, 58, 125, 14},
    {kNoId, ControlKind::kRightText, "默认应用文件夹：", 7, 77, 72, 8},
    {1008, ControlKind::kEdit, nullptr, 80, 76, 125, 14},
    {1012, ControlKind::kCheckBox, "将旧文件所在文件夹作为默认文件夹。", 80, 92, 159, 10},
    {kNoId, ControlKind::kRightText, "补丁文件名字：", 7, 106, 72, 8},
    {1004, ControlKind::kEdit, nullptr, 80, 105, 125, 14},
    {1006, ControlKind::kPushButton, "浏览...", 209, 105, 39, 14},
    {1059, ControlKind::kPushButton, "拆分补丁...", 183, 123, 65, 14},
    {1011, ControlKind::kCheckBox, "创建自释放补丁程序", 7, 125, 129, 10},
    {1034, ControlKind::kCheckBox, "创建日志文件", 7, 143, 65, 10},
    {1035, ControlKind::kPushButton, "查看日志文件(&V)...", 80, 141, 80, 14},
    {1044, ControlKind::kPushButton, "对话文本(&T)...", 183, 141, 65, 14},
    {1057, ControlKind::kPushButton, "打开方案(&O)...", 22, 163, 65, 14},
    {1054, ControlKind::kPushButton, "清除方案(&C)...", 95, 163, 65, 14},
    {244, ControlKind::kPushButton, "保存方案(&S)...", 168, 163, 65, 14},
    {1005, ControlKind::kPushButton, "构造补丁(&B)", 22, 180, 65, 14},
    {1013, ControlKind::kPushButton, "帮助(&H)", 95, 180, 65, 14},
    {1007, ControlKind::kPushButton, "退出(&X)", 168, 180, 65, 14},
};
constexpr DialogTemplate kBuildPage{129, "构造补丁文件", 255, 201, kBuildPageControls};

constexpr ControlSpec kApplyPageControls[] = {
    {kNoId, ControlKind::kRightText, "文件夹(&F)：", 7, 7, 60, 8},
    {1007, ControlKind::kEdit, nullptr, 68, 6, 131, 14},
    {1008, ControlKind::kPushButton, "浏览(&X)...", 204, 6, 45, 14},
    {kNoId, ControlKind::kRightText, "补丁文件名(&P)：", 7, 27, 60, 8},
    {1004, ControlKind::kEdit, nullptr, 68, 26, 131, 14},
    {1009, ControlKind::kPushButton, "浏览(&O)...", 204, 26, 45, 14},
    {1011, ControlKind::kCheckBox, "创建原始文件的备份(&B)", 7, 54, 98, 10},
    {kNoId, ControlKind::kText, "备份文件扩展名(&E)：", 134, 54, 76, 8},
    {1012, ControlKind::kEdit, nullptr, 214, 52, 35, 14},
    {1006, ControlKind::kPushButton, "应用补丁(&A)", 26, 180, 57, 14},
    {1013, ControlKind::kPushButton, "帮助(&H)", 99, 180, 57, 14},
    {1010, ControlKind::kPushButton, "退出(&X)", 172, 180, 57, 14},
};
constexpr DialogTemplate kApplyPage{130, "应用补丁文件", 255, 201, kApplyPageControls};

}  // namespace

const DialogTemplate& BuildPageTemplate() {
  return kBuildPage;
}
const DialogTemplate& ApplyPageTemplate() {
  return kApplyPage;
}

// --- build page --------------------------------------------------------------------------------

CBuildPatchPage::CBuildPatchPage(CTrelmontApp& app, QWidget* parent)
    : DialogPage(app, kBuildPage, kHelpBuildPage, parent) {
  m_binding.Text(1000, &m_strOldFolder)
      .Text(1001, &m_strNewFolder)
      .Text(1004, &m_strPatchFile)
      .Flag(1034, &m_bLogFile)
      .Flag(1011, &m_bSelfExtract)
      .Text(1008, &m_strDefaultFolder)
      .Flag(1012, &m_bDefaultEqualsNew);
  OnClicked(1002, [this] { OnBrowseOld(); });
  OnClicked(1003, [this] { OnBrowseNew(); });
  OnClicked(1006, [this] { OnBrowsePatch(); });
  OnClicked(1011, [this] { OnSelfExtract(); });
  OnClicked(1012, [this] { OnDefaultFolderRule(); });
  OnEdited(1000, [this] { OnDefaultFolderRule(); });
  OnClicked(1055, [this] { OnRemoveFiles(); });
  OnClicked(1056, [this] { OnExcludeFiles(); });
  OnClicked(1044, [this] { OnDialogText(); });
  OnClicked(1059, [this] { OnSplit(); });
  OnClicked(1057, [this] { OnOpenProject(); });
  OnClicked(244, [this] { OnSaveProject(); });
  OnClicked(1054, [this] { OnClearProject(); });
  OnClicked(1035, [this] { OnViewLog(); });
  OnClicked(1005, [this] { OnBuild(); });
  OnClicked(1013, [this] { Help(); });
  OnClicked(1007, [this] { OnExit(); });
}

void CBuildPatchPage::OnInitDialog() {
  const AppSettings& s = app().settings();
  m_bLogFile = s.m_nLogFile != 0;
  m_strOldFolder = s.m_strOldFolder;
  m_strNewFolder = s.m_strNewFolder;
  m_strPatchFile = s.m_strPatchFile;
  m_bSelfExtract = s.m_nSelfExtract != 0;
  m_strDefaultFolder = s.m_strDefaultFolder;
  m_bDefaultEqualsNew = s.m_nDefaultEqualsNew != 0;
  Show();
  m_strPatchFile = ForcePatchExtension(m_strPatchFile, m_bSelfExtract);
  Show();
}

bool CBuildPatchPage::OnKillActive() {
  StoreShortSet();
  return true;
}

void CBuildPatchPage::OnClose() {
  StoreShortSet();
}

void CBuildPatchPage::OnDestroy() {
  StoreShortSet();
}

void CBuildPatchPage::StoreShortSet() {
  Take();
  AppSettings& s = app().settings();
  s.m_strOldFolder = m_strOldFolder;
  s.m_strNewFolder = m_strNewFolder;
  s.m_strPatchFile = m_strPatchFile;
  s.m_nLogFile = m_bLogFile ? 1 : 0;
  s.m_nSelfExtract = m_bSelfExtract ? 1 : 0;
}

void CBuildPatchPage::StoreFullSet() {
  StoreShortSet();
  app().settings().m_strDefaultFolder = m_strDefaultFolder;
  app().settings().m_nDefaultEqualsNew = m_bDefaultEqualsNew ? 1 : 0;
}

PatchProject CBuildPatchPage::Project() {
  PatchProject project = app().settings().BuildSettings();
  project.m_strOldFolder = m_strOldFolder;
  project.m_strNewFolder = m_strNewFolder;
  project.m_strPatchFile = m_strPatchFile;
  project.m_bSelfExtract = m_bSelfExtract;
  project.m_strDefaultFolder = m_strDefaultFolder;
  project.m_bDefaultEqualsNew = m_bDefaultEqualsNew;
  return project;
}

void CBuildPatchPage::OnBrowseOld() {
  Take();
  // What the page shows itself: the default-folder rule does not run.
  if (auto folder = Commands().BrowseFolder(kBrowseOldFolderTitle, m_strOldFolder)) {
    m_strOldFolder = *folder;
    Show();
  }
}

void CBuildPatchPage::OnBrowseNew() {
  Take();
  if (auto folder = Commands().BrowseFolder(kBrowseNewFolderTitle, m_strNewFolder)) {
    m_strNewFolder = *folder;
    Show();
  }
  OnDefaultFolderRule();  // also after a cancelled browser
}

void CBuildPatchPage::OnBrowsePatch() {
  Take();
  if (auto patch = Commands().BrowsePatchFile(m_bSelfExtract)) {
    m_strPatchFile = *patch;
    Show();
  }
}

void CBuildPatchPage::OnSelfExtract() {
  Take();
  m_strPatchFile = ForcePatchExtension(m_strPatchFile, m_bSelfExtract);
  Show();
}

void CBuildPatchPage::OnDefaultFolderRule() {
  Take();
  if (m_bDefaultEqualsNew) m_strDefaultFolder = m_strOldFolder;
  Show();
}

void CBuildPatchPage::OnRemoveFiles() {
  Take();
  Commands().ChooseFiles(FileListMode::kRemove, m_strOldFolder);
}

void CBuildPatchPage::OnExcludeFiles() {
  Take();
  Commands().ChooseFiles(FileListMode::kExclude, m_strNewFolder);
}

void CBuildPatchPage::OnDialogText() {
  Commands().EditDialogText();
}

void CBuildPatchPage::OnSplit() {
  Commands().ChooseSplitSize();
}

bool CBuildPatchPage::LoadProjectFile(const std::string& path) {
  PatchProject project;
  if (!Commands().OpenProjectFile(path, project)) return false;
  TakeProject(project);
  return true;
}

void CBuildPatchPage::OnOpenProject() {
  PatchProject project;
  if (Commands().OpenProject(project)) TakeProject(project);
}

void CBuildPatchPage::TakeProject(const PatchProject& project) {
  // The log flag is not a project value; the old folder reaches its setting when the page next
  // stores its values.
  AppSettings& s = app().settings();
  m_strPatchFile = s.m_strPatchFile = project.m_strPatchFile;
  s.m_nSplitSize = project.m_nSplitSize;
  m_bSelfExtract = project.m_bSelfExtract;
  s.m_nSelfExtract = project.m_bSelfExtract ? 1 : 0;
  m_bDefaultEqualsNew = project.m_bDefaultEqualsNew;
  s.m_nDefaultEqualsNew = project.m_bDefaultEqualsNew ? 1 : 0;
  s.m_strDialogText = project.m_strDialogText;
  m_strOldFolder = project.m_strOldFolder;
  m_strNewFolder = s.m_strNewFolder = project.m_strNewFolder;
  m_strDefaultFolder = s.m_strDefaultFolder = project.m_strDefaultFolder;
  s.m_strBuilder = project.m_bFineBuilder ? "fine" : "classic";
  Show();
}

void CBuildPatchPage::OnSaveProject() {
  Take();
  Commands().SaveProject(Project());
}

void CBuildPatchPage::OnClearProject() {
  PatchProject project = Project();
  Commands().ClearProject(project, FrontEnd::kExpert);
  AppSettings& s = app().settings();
  m_bLogFile = false;
  s.m_nLogFile = 0;
  app().log().SetEnabled(false);
  m_strOldFolder = s.m_strOldFolder = project.m_strOldFolder;
  m_strNewFolder = s.m_strNewFolder = project.m_strNewFolder;
  m_strPatchFile = s.m_strPatchFile = project.m_strPatchFile;
  m_strDefaultFolder = s.m_strDefaultFolder = project.m_strDefaultFolder;
  m_bSelfExtract = project.m_bSelfExtract;
  s.m_nSelfExtract = 1;
  m_bDefaultEqualsNew = project.m_bDefaultEqualsNew;
  s.m_nDefaultEqualsNew = 1;
  Show();
}

void CBuildPatchPage::OnViewLog() {
  // The desktop's viewer for the log; nothing is reported when none starts.
  (void)app().OpenWithDesktop(Q(app().log().path().string()));
}

void CBuildPatchPage::OnBuild() {
  Take();
  app().settings().m_nLogFile = m_bLogFile ? 1 : 0;
  app().log().SetEnabled(m_bLogFile);
  PatchProject project = Project();
  auto problem = CheckBuildSettings(project, FrontEnd::kExpert);
  // A patch file name without a folder has been completed: the page shows the full name.
  if (project.m_strPatchFile != m_strPatchFile) {
    m_strPatchFile = project.m_strPatchFile;
    Show();
  }
  if (problem) {
    FocusField(Commands().Report(*problem));
    return;
  }
  // The default apply folder becomes the setting before the header is written.
  app().settings().m_strDefaultFolder = m_strDefaultFolder;
  Commands().RunBuild(project, this);
}

void CBuildPatchPage::FocusField(BuildField field) {
  switch (field) {
    case BuildField::kOldFolder:
      FocusControl(1000);
      break;
    case BuildField::kNewFolder:
      FocusControl(1001);
      break;
    case BuildField::kPatchFile:
      FocusControl(1004);
      break;
    case BuildField::kDefaultFolder:
      FocusControl(1008);
      break;
    case BuildField::kNone:
      break;
  }
}

void CBuildPatchPage::OnExit() {
  StoreFullSet();
  window()->close();  // the frame's close request ends the program
}

BuildCommands CBuildPatchPage::Commands() {
  return BuildCommands(app(), this);
}

// --- apply page --------------------------------------------------------------------------------

CApplyPatchPage::CApplyPatchPage(CTrelmontApp& app, QWidget* parent)
    : DialogPage(app, kApplyPage, kHelpApplyPage, parent) {
  m_binding.Text(1007, &m_apply.m_strApplyFolder)
      .Text(1004, &m_apply.m_strPatchFile)
      .Flag(1011, &m_apply.m_bBackup)
      .Text(1012, &m_apply.m_strBackupExt);
  OnClicked(1008, [this] { OnBrowseFolder(); });
  OnClicked(1009, [this] { OnBrowsePatch(); });
  OnClicked(1011, [this] { OnBackupRule(); });
  OnClicked(1006, [this] { OnApply(); });
  OnClicked(1013, [this] { Help(); });
  OnClicked(1010, [this] { OnExit(); });
  // Before the first display the page shows what its object holds: the extension "bak".
  Show();
}

void CApplyPatchPage::OnInitDialog() {
  const AppSettings& s = app().settings();
  m_apply.m_strPatchFile = s.m_strApplyPatchFile.empty() ? s.m_strPatchFile : s.m_strApplyPatchFile;
  m_apply.m_strApplyFolder = s.m_strApplyFolder.empty() ? s.m_strOldFolder : s.m_strApplyFolder;
  m_apply.m_bBackup = s.m_nBackup != 0;
  m_apply.m_strBackupExt = s.m_strBackupExt;
  Show();
  OnBackupRule();
}

void CApplyPatchPage::SetPatchFile(const std::string& path) {
  Take();
  m_apply.m_strPatchFile = path;
  Show();
}

bool CApplyPatchPage::OnKillActive() {
  Store();
  return true;
}

void CApplyPatchPage::OnCancel() {
  Store();
}

void CApplyPatchPage::OnClose() {
  Store();
}

void CApplyPatchPage::OnDestroy() {
  Store();
}

void CApplyPatchPage::Store() {
  Take();
  app().settings().StoreApplySettings(m_apply);
}

void CApplyPatchPage::OnBrowseFolder() {
  Take();
  if (auto folder = ApplyCommands(app(), this).BrowseFolder(m_apply.m_strApplyFolder)) {
    m_apply.m_strApplyFolder = *folder;
    Show();
  }
}

void CApplyPatchPage::OnBrowsePatch() {
  Take();
  if (auto patch = ApplyCommands(app(), this).BrowsePatchFile()) {
    m_apply.m_strPatchFile = *patch;
    Show();
  }
}

void CApplyPatchPage::OnBackupRule() {
  Take();
  // Greyed, its text kept.
  FindControl(this, 1012)->setEnabled(m_apply.m_bBackup);
}

void CApplyPatchPage::OnApply() {
  Take();
  ApplyField focus = ApplyField::kNone;
  ApplyCommands(app(), this).RunApply(m_apply, this, FrontEnd::kExpert, &focus);
  if (focus == ApplyField::kFolder) FocusControl(1007);
  if (focus == ApplyField::kPatchFile) FocusControl(1004);
}

void CApplyPatchPage::OnExit() {
  Store();
  window()->close();
}

}  // namespace tlm::ui
