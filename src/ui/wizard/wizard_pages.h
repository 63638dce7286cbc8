#pragma once
// The six pages of the wizard. Page 1 chooses build or apply; pages 2 to 4 collect a build and
// page 4's Finish runs it; pages 5 and 6 collect an apply and page 6's Finish runs it (or starts
// a self-extracting patch). Which setting each field comes from and goes to, and when, is the
// flow table of wizard_flow.h; the checks, the runs and the project files are the core's, and
// the commands that the expert pages share (browse, file lists, split, projects, runs) are
// BuildCommands and ApplyCommands (ui/app/patch_commands.h).
//
// Every failed check shows its message, owned by the page, puts the focus on the field named and
// keeps the page.

#include <string>

#include "settings/patch_project.h"
#include "ui/wizard/wizard_page.h"

namespace tlm::ui {

// Page 1 (dialog 123): build (1017) or apply (1018). Init shows the application's last choice;
// Next keeps the selection as that choice; Cancel keeps the choice taken at Init or at the last
// Next, not the selection on display.
class CTrelmontWizPage1 : public CTrelmontWizPage {
  Q_OBJECT

 public:
  explicit CTrelmontWizPage1(CTrelmontWiz& sheet);
  bool OnWizardNext() override;

  int m_nChoice = 0;

 protected:
  void OnInitDialog() override;
  void OnCancel() override;

 private:
  bool m_bBuild = true;
  bool m_bApply = false;
};

// Page 2 (dialog 124): the old folder (1020, browse 1019), the remove list (1046), and project
// Open (1053) and Clear (1054).
class CTrelmontWizPage2 : public CTrelmontWizPage {
  Q_OBJECT

 public:
  explicit CTrelmontWizPage2(CTrelmontWiz& sheet);
  bool OnWizardNext() override;

  std::string m_strOldFolder;

 protected:
  void OnInitDialog() override;
  void OnCancel() override;

 private:
  void OnBrowse();
  void OnRemoveFiles();
  void OnOpenProject();
  void OnClearProject();
  // Puts an opened or cleared project where the wizard keeps it; `oldFolderSetting` says whether
  // the setting OldFolder takes the project's old folder too (Clear) or keeps its value (Open).
  void PlaceProject(const PatchProject& project, bool oldFolderSetting);
};

// Page 3 (dialog 109): the new folder (1021, browse 1022), the default folder (1054; an empty one
// is offered as the old folder), the exclude list (1052) and the split size (1053).
class CTrelmontWizPage3 : public CTrelmontWizPage {
  Q_OBJECT

 public:
  explicit CTrelmontWizPage3(CTrelmontWiz& sheet);
  bool OnWizardNext() override;

  std::string m_strNewFolder;
  std::string m_strDefaultFolder;

 protected:
  void OnInitDialog() override;
  void OnSetActive() override;
  void OnCancel() override;

 private:
  void OfferOldFolderAsDefault();
};

// Page 4 (dialog 110): the patch file (1032, browse 1031) with its extension forced by the
// self-extract box (1011), the dialog text (1045: Enter presses Finish, Ctrl+Enter breaks the
// line), project Save (1053). Finish builds the patch; once the build has started the wizard
// closes whatever the outcome, and only a successful build writes the build settings back.
class CTrelmontWizPage4 : public CTrelmontWizPage {
  Q_OBJECT

 public:
  explicit CTrelmontWizPage4(CTrelmontWiz& sheet);
  bool OnWizardFinish() override;

  std::string m_strPatchFile;
  std::string m_strDialogText;
  bool m_bSelfExtract = false;

 protected:
  void OnInitDialog() override;
  void OnSetActive() override;
  void OnCancel() override;

 private:
  void OnSelfExtract();
  void OnBrowse();
  void OnSaveProject();
  // The build's settings: the sheet's folders and follows-old flag, this page's patch file,
  // self-extract flag and dialog text, and the split size and build options of the settings.
  PatchProject Project();
};

// Page 5 (dialog 111): the folder to update (1025, browse 1026).
class CTrelmontWizPage5 : public CTrelmontWizPage {
  Q_OBJECT

 public:
  explicit CTrelmontWizPage5(CTrelmontWiz& sheet);
  bool OnWizardNext() override;

  std::string m_strApplyFolder;

 protected:
  void OnInitDialog() override;
  void OnCancel() override;
};

// Page 6 (dialog 131): the patch file (1027, browse 1028), the backup box (1029) and extension
// (1030, enabled with the box). Finish applies the patch, or offers a self-extracting one for
// starting; once the apply has run or the program has started, the wizard stores the three apply
// settings and closes.
class CTrelmontWizPage6 : public CTrelmontWizPage {
  Q_OBJECT

 public:
  explicit CTrelmontWizPage6(CTrelmontWiz& sheet);
  bool OnWizardFinish() override;

  std::string m_strPatchFile;
  std::string m_strBackupExt;
  bool m_bBackup = false;

 protected:
  void OnInitDialog() override;
  void OnCancel() override;

 private:
  void OnBackup();
  void OnBrowse();
};

// Builds the page with the given id.
CTrelmontWizPage* MakeWizardPage(CTrelmontWiz& sheet, WizardPageId id);

}  // namespace tlm::ui
