/*
 * Lays out the two expert pages from constant control tables and wires their Help and Exit
 * buttons. Each constructor hands its template to BuildControls and then has ConnectHelpAndExit
 * find the two buttons by id. Help goes to CTrelmontApp with the page's topic number. Exit closes
 * the window around the page, and that frame refuses the close and asks the main dialog to end
 * instead. The template captions also serve as the tab titles.
 */
#include "ui/expert/expert_pages.h"

#include <QPushButton>

#include "ui/shell/trelmont_app.h"
#include "ui/shell/ui_strings.h"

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

// Help and Exit of a page: help at the page's topic; Exit closes the frame (the page's window).
void ConnectHelpAndExit(QWidget* page, CTrelmontApp& app, int helpId, int exitId, int topic) {
  // The page is the connection's context object, so the connection ends with the page. The app is
  // captured by reference and must outlive it.
  if (auto* help = Control<QPushButton>(page, helpId)) {
    QObject::connect(help, &QPushButton::clicked, page,
                     [page, &app, topic] { app.ShowHelp(page, topic); });
  }
  if (auto* exit = Control<QPushButton>(page, exitId)) {
    // window() is asked at the click, not at connect time, because the page only reaches its final
    // window after its constructor has run.
    QObject::connect(exit, &QPushButton::clicked, page, [page] { page->window()->close(); });
  }
}

}  // namespace

const DialogTemplate& BuildPageTemplate() {
  return kBuildPage;
}
const DialogTemplate& ApplyPageTemplate() {
  return kApplyPage;
}

CBuildPatchPage::CBuildPatchPage(CTrelmontApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  // The controls must exist before ConnectHelpAndExit looks for them; in the other order both
  // lookups would find nothing and the buttons would stay unconnected.
  BuildControls(this, kBuildPage);
  setObjectName(QStringLiteral("dialog129"));
  ConnectHelpAndExit(this, m_app, 1013, 1007, kHelpBuildPage);
}

QString CBuildPatchPage::caption() const {
  return QString::fromUtf8(kBuildPage.caption);
}

CApplyPatchPage::CApplyPatchPage(CTrelmontApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  BuildControls(this, kApplyPage);
  setObjectName(QStringLiteral("dialog130"));
  // Exit is 1010 on this page, since 1007 is taken by the folder field.
  ConnectHelpAndExit(this, m_app, 1013, 1010, kHelpApplyPage);
}

QString CApplyPatchPage::caption() const {
  return QString::fromUtf8(kApplyPage.caption);
}

}  // namespace tlm::ui
