/*
 * Turns a string number into Qt text in two steps: Lookup picks a UTF-8 constant and LoadUiString
 * converts it to a QString. The constants are either defined here or taken from shared headers, so
 * rewording one of the shared ones changes it for its other users too.
 */
#include "ui/toolkit/string_table.h"

#include <string_view>

#include "container/container_text.h"
#include "platform/user_prompt.h"
#include "tree/strings.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {
namespace {

// The strings only the windows show.
constexpr std::string_view kAboutMenu = "关于 Trel&mont...";
constexpr std::string_view kFrameCaption = "Trelmont 1.3";
constexpr std::string_view kBuildProgress = "正在构造补丁文件";
constexpr std::string_view kApplyProgress = "应用补丁";
constexpr std::string_view kWizardCaption = "向导";
constexpr std::string_view kNotANumber = "你输入的值必须是数字。请在选择『确定』前纠正好。";

// The numbers have gaps (102, 106 and 110 have no string), so ids are matched one by one, not used
// as an index. With an int parameter the compiler does not report a UiStringId value that lacks a
// case.
std::string_view Lookup(int id) {
  switch (id) {
    case kStrAboutMenu:
      return kAboutMenu;
    case kStrFrameCaption:
      return kFrameCaption;
    case kStrBuildProgress:
      return kBuildProgress;
    case kStrTwoFolders:
      return text::kTwoFoldersNeeded;
    case kStrFoldersDiffer:
      return text::kFoldersMustDiffer;
    case kStrOldFolderMissing:
      return text::kOldFolderMissing;
    case kStrNewFolderMissing:
      return text::kNewFolderMissing;
    case kStrBuildFailed:
      return text::kBuildFailed;
    case kStrPatchFileNeeded:
      return text::kPatchFileNeeded;
    case kStrApplyProgress:
      return kApplyProgress;
    case kStrApplyFolder:
      return text::kApplyFolderNeeded;
    case kStrApplyPatch:
      return text::kApplyPatchNeeded;
    case kStrErrorCaption:
      return kErrorCaption;
    case kStrWizardCaption:
      return kWizardCaption;
    case kStrWizardOldFolder:
      return text::kOldFolderNeededWizard;
    case kStrWizardNewFolder:
      return text::kNewFolderNeededWizard;
    case kStrSelfExtractExe:
      return text::kSelfExtractNeedsExe;
    case kStrRunSelfExtract:
      return text::kRunSelfExtracting;
    case kStrStubMissing:
      return container_text::kStubMissing;
    case kStrNotANumber:
      return kNotANumber;
    case kStrFolderChars:
      return text::kFolderForbiddenChar;
    case kStrFileChars:
      return text::kFileForbiddenChar;
    default:
      return {};
  }
}

}  // namespace

// For 102 Lookup gives a view of length 0 and the result is an empty QString, so a caller cannot
// tell an unknown number from an empty text.
QString LoadUiString(int id) {
  return Q(Lookup(id));
}

}  // namespace tlm::ui
