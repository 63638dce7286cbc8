#include "ui/wizard/wizard_flow.h"

namespace tlm::ui {

WizardPageId WizardRoute(WizardPageId page, WizardMove move, int choice) {
  using P = WizardPageId;
  const bool back = move == WizardMove::kBack;
  const P afterChoice = choice == kChoiceApply ? P::kApplyFolder : P::kOldFolder;
  // clang-format off
  switch (page) {
    //                         Back                  Next (or Finish)
    case P::kChoice:      return back ? P::kNone        : afterChoice;
    case P::kOldFolder:   return back ? P::kChoice      : P::kNewFolder;
    case P::kNewFolder:   return back ? P::kOldFolder   : P::kPatchFile;
    case P::kPatchFile:   return back ? P::kNewFolder   : P::kNone;  // Finish: the build
    case P::kApplyFolder: return back ? P::kChoice      : P::kApplyPatch;
    case P::kApplyPatch:  return back ? P::kApplyFolder : P::kNone;  // Finish: the apply
    case P::kNone:        break;
  }
  // clang-format on
  return P::kNone;
}

unsigned WizardButtons(WizardPageId page) {
  if (page == WizardPageId::kNone) return 0;
  unsigned buttons = 0;
  if (WizardRoute(page, WizardMove::kBack, kChoiceBuild) != WizardPageId::kNone) {
    buttons |= kButtonBack;
  }
  // Page 1 goes on with either choice; the last page of a chain ends with Finish.
  buttons |= WizardRoute(page, WizardMove::kNext, kChoiceBuild) != WizardPageId::kNone
                 ? kButtonNext
                 : kButtonFinish;
  return buttons;
}

namespace {

using P = WizardPageId;
using S = AppSettings;

// clang-format off
constexpr SettingFlow kFlows[] = {
  // page            control  setting             slot                      loaded                    stored
  {P::kOldFolder,    1020, "OldFolder",      &S::m_strOldFolder,      kAtInit,                  kAtNextValid | kAtCancel},
  {P::kNewFolder,    1021, "NewFolder",      &S::m_strNewFolder,      kAtActivate,              kAtNextValid | kAtCancel},
  // An empty default folder is offered as the sheet's old folder (page 3's own step).
  {P::kNewFolder,    1054, "DefaultFolder",  &S::m_strDefaultFolder,  kAtInit | kAtActivate,    kAtNextValid | kAtCancel},
  {P::kPatchFile,    1032, "PatchFile",      &S::m_strPatchFile,      kAtActivate,              kAtCancel},
  {P::kPatchFile,    1011, "Self-Extract",   &S::m_nSelfExtract,      kAtActivate,              kAtCancel},
  {P::kPatchFile,    1045, "DialogText",     &S::m_strDialogText,     kAtActivate,              kAtFinish},
  {P::kApplyFolder,  1025, "ApplyFolder",    &S::m_strApplyFolder,    kAtInit,                  kAtNext | kAtCancel},
  {P::kApplyPatch,   1027, "ApplyPatchFile", &S::m_strApplyPatchFile, kAtInit,                  kAtRunStarted | kAtCancel},
  {P::kApplyPatch,   1029, "Backup",         &S::m_nBackup,           kAtInit,                  kAtRunStarted | kAtCancel},
  {P::kApplyPatch,   1030, "BackupExt",      &S::m_strBackupExt,      kAtInit,                  kAtRunStarted | kAtCancel},
};
// clang-format on

}  // namespace

std::span<const SettingFlow> WizardSettingFlows() {
  return kFlows;
}

}  // namespace tlm::ui
