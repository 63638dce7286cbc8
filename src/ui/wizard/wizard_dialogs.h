#pragma once
// The six wizard pages as dialogs: each page's control table (dialog 123, 124, 109, 110, 111,
// 131), with the page caption that the title bar shows while the page is on display, and the
// page's picture and help topic. Every page has its picture control in the left column and its
// texts and fields from x = 150.

#include "ui/toolkit/dialog_template.h"
#include "ui/wizard/wizard_flow.h"

namespace tlm::ui {

// Control ids of the wizard pages.
enum WizardControlId {
  kIdChoiceBuild = 1017,  // page 1
  kIdChoiceApply = 1018,
  kIdChoicePicture = 1038,
  kIdPagePicture = 1039,  // pages 2 to 6
  kIdOpenProject = 1053,  // page 2
  kIdClearProject = 1054,
  kIdOldFolder = 1020,
  kIdBrowseOld = 1019,
  kIdRemoveFiles = 1046,
  kIdNewFolder = 1021,  // page 3
  kIdBrowseNew = 1022,
  kIdDefaultFolder = 1054,
  kIdExcludeFiles = 1052,
  kIdSplit = 1053,
  kIdPatchFile = 1032,  // page 4
  kIdBrowsePatch = 1031,
  kIdSelfExtract = 1011,
  kIdDialogText = 1045,
  kIdSaveProject = 1053,
  kIdApplyFolder = 1025,  // page 5
  kIdBrowseApplyFolder = 1026,
  kIdApplyPatchFile = 1027,  // page 6
  kIdBrowseApplyPatch = 1028,
  kIdBackup = 1029,
  kIdBackupExt = 1030,
};

struct WizardPageSpec {
  WizardPageId id;
  const DialogTemplate& dialog;  // its caption is the page caption
  int pictureId;
  int bitmapId;
  int helpTopic;
};

// The page with the given id (not kNone).
const WizardPageSpec& WizardPage(WizardPageId id);

}  // namespace tlm::ui
