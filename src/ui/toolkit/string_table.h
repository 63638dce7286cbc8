#pragma once
// The desktop program's string table: every numbered string (ids 101 to 130) in one place, by its
// id, and the texts the windows show of their own. A string the command line shows too comes
// from the core's constant (tree/strings.h, platform/user_prompt.h), so both say the same.

#include <QString>

namespace tlm::ui {

// The numbered string `id`, empty when the table has none.
QString LoadUiString(int id);

// Ids of the numbered strings the windows ask for by number.
enum UiStringId {
  kStrAboutMenu = 101,         // window-menu entry of the main dialog
  kStrFrameCaption = 103,      // expert frame
  kStrBuildProgress = 104,     // caption of the build progress dialog
  kStrTwoFolders = 105,        // build: both folders needed
  kStrFoldersDiffer = 107,     // build: the folders must differ
  kStrOldFolderMissing = 108,  // build: the old folder does not exist
  kStrNewFolderMissing = 109,  // build: the new folder does not exist
  kStrBuildFailed = 111,       // build: the run failed
  kStrPatchFileNeeded = 112,   // build (and the wizard's apply): no patch file
  kStrApplyProgress = 114,     // caption of the apply progress dialog
  kStrApplyFolder = 115,       // apply: no folder
  kStrApplyPatch = 116,        // apply: no patch file
  kStrErrorCaption = 120,      // caption of the engine's and container's errors
  kStrWizardCaption = 122,     // the wizard's caption
  kStrWizardOldFolder = 123,   // wizard: no old folder
  kStrWizardNewFolder = 124,   // wizard: no new folder
  kStrSelfExtractExe = 125,    // build: a self-extracting patch is named *.exe
  kStrRunSelfExtract = 126,    // apply: start the self-extracting patch?
  kStrStubMissing = 127,       // build: the stub is not beside the program
  kStrNotANumber = 128,        // split-size dialog: not a number
  kStrFolderChars = 129,       // a folder name holds a forbidden character
  kStrFileChars = 130,         // a file name holds a forbidden character
};

inline constexpr const char* kHelpFailed = "打开帮助失败。";
// Shown when the expert frame cannot be made; the main dialog comes back.
inline constexpr const char* kExpertFrameFailed = "无法打开专家模式窗口。";
// Shown when the file named on the command line cannot be read.
inline constexpr const char* kStartFileUnreadable = "无法打开下列文件：\n";

// Neutral contact line of the error-list dialog when the settings name nobody.
inline constexpr const char* kContactNameSetting = "ContactName";
inline constexpr const char* kContactCompanySetting = "ContactCompany";
inline constexpr const char* kDefaultContactName = "补丁的发布者";
inline constexpr const char* kDefaultContactCompany = "发布补丁的单位";

// Help topics.
inline constexpr int kHelpMainDialog = 5;
inline constexpr int kHelpBuildPage = 12;
inline constexpr int kHelpApplyPage = 13;
inline constexpr int kHelpRemoveFiles = 100;
inline constexpr int kHelpExcludeFiles = 106;

}  // namespace tlm::ui
