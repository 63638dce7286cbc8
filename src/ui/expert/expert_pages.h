#pragma once
// The two pages of the expert sheet, built from their control tables:
// - CBuildPatchPage (dialog 129, "构造补丁文件"): the build settings (old, new and default folder,
//   patch file, self-extract and log flags) with the browsers, the file lists, the dialog text,
//   the split size, the project commands and the build.
// - CApplyPatchPage (dialog 130, "应用补丁文件"): the folder to update, the patch file and the
//   backup choice, and the apply.
// Each page loads its fields from the application's settings when it is first shown and stores
// them back at fixed moments:
// - build page: leaving the page, a close request and destroy store the short set (old folder,
//   new folder, patch file, log flag, self-extract flag); Exit stores the full set (also the
//   default folder and its follows-old flag);
// - apply page: leaving, cancel, close request, destroy and Exit store all four values.
// Reactions run on user edits only (textEdited, clicked): what a page shows itself never runs the
// default-folder rule. Every command calls the shared commands (ui/app/patch_commands.h).

#include <string>

#include "settings/patch_project.h"
#include "tree/build_run.h"
#include "ui/app/dialog_page.h"
#include "ui/app/patch_commands.h"

namespace tlm::ui {

const DialogTemplate& BuildPageTemplate();
const DialogTemplate& ApplyPageTemplate();

class CBuildPatchPage : public DialogPage {
  Q_OBJECT

 public:
  CBuildPatchPage(CTrelmontApp& app, QWidget* parent);

  // Loads the project file `path` (a project named on the command line).
  bool LoadProjectFile(const std::string& path);

  // The commands of the page's buttons.
  void OnBrowseOld();
  void OnBrowseNew();
  void OnBrowsePatch();
  void OnSelfExtract();
  void OnDefaultFolderRule();
  void OnRemoveFiles();
  void OnExcludeFiles();
  void OnDialogText();
  void OnSplit();
  void OnOpenProject();
  void OnSaveProject();
  void OnClearProject();
  void OnViewLog();
  void OnBuild();
  void OnExit();

 protected:
  void OnInitDialog() override;
  bool OnKillActive() override;
  void OnClose() override;
  void OnDestroy() override;

 private:
  void StoreShortSet();
  void StoreFullSet();
  void FocusField(BuildField field);
  BuildCommands Commands();
  // The build settings: the page's fields over the settings it does not hold.
  PatchProject Project();
  // Takes a loaded project into the fields and the settings.
  void TakeProject(const PatchProject& project);

  std::string m_strOldFolder;
  std::string m_strNewFolder;
  std::string m_strPatchFile;
  bool m_bLogFile = false;
  bool m_bSelfExtract = false;
  std::string m_strDefaultFolder;
  bool m_bDefaultEqualsNew = false;
};

class CApplyPatchPage : public DialogPage {
  Q_OBJECT

 public:
  CApplyPatchPage(CTrelmontApp& app, QWidget* parent);

  // Fills in the patch file (a patch named on the command line); the page must be initialised.
  void SetPatchFile(const std::string& path);

  void OnBrowseFolder();
  void OnBrowsePatch();
  void OnBackupRule();
  void OnApply();
  void OnExit();

 protected:
  void OnInitDialog() override;
  bool OnKillActive() override;
  void OnCancel() override;
  void OnClose() override;
  void OnDestroy() override;

 private:
  void Store();

  ApplySettings m_apply;
};

}  // namespace tlm::ui
