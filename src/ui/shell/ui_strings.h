#pragma once
// Texts of the desktop program's windows that the string table holds, by their ids, and the
// texts the shell shows of its own.

#include <QString>

namespace tlm::ui {

inline constexpr const char* kString101AboutMenu = "关于 Trel&mont...";  // window-menu entry
inline constexpr const char* kString103FrameCaption = "Trelmont 1.3";    // expert frame
inline constexpr const char* kString104BuildProgress = "正在构造补丁文件";
inline constexpr const char* kString114ApplyProgress = "应用补丁";
inline constexpr const char* kString122WizardCaption = "向导";

// The string with the given id, empty when the table has none.
inline QString LoadUiString(int id) {
  switch (id) {
    case 101:
      return QString::fromUtf8(kString101AboutMenu);
    case 103:
      return QString::fromUtf8(kString103FrameCaption);
    case 104:
      return QString::fromUtf8(kString104BuildProgress);
    case 114:
      return QString::fromUtf8(kString114ApplyProgress);
    case 122:
      return QString::fromUtf8(kString122WizardCaption);
    default:
      return QString();
  }
}

inline constexpr const char* kHelpFailed = "打开帮助失败。";
// Shown when the expert frame cannot be made; the main dialog comes back.
inline constexpr const char* kExpertFrameFailed = "无法打开专家模式窗口。";

// Neutral contact line of the error-list dialog when the settings name nobody.
inline constexpr const char* kContactNameSetting = "ContactName";
inline constexpr const char* kContactCompanySetting = "ContactCompany";
inline constexpr const char* kDefaultContactName = "补丁的发布者";
inline constexpr const char* kDefaultContactCompany = "发布补丁的单位";

// Help topics.
inline constexpr int kHelpMainDialog = 5;
inline constexpr int kHelpBuildPage = 12;
inline constexpr int kHelpApplyPage = 13;

}  // namespace tlm::ui
