/*
 * Describes the wizard's pages as constant data and hands out one page's description by its id.
 * Each control table feeds a DialogTemplate, which adds the caption and size, and kPages joins
 * that template to a picture and a help topic. The page code builds its controls from the template
 * and looks them up by id. The order of the rows matters as well, because
 * CTrelmontWizPage::firstFieldId takes the first suitable row of a table.
 */
#include "ui/wizard/wizard_dialogs.h"

namespace tlm::ui {
namespace {

using K = ControlKind;

// Only the first radio button carries kGroupStart; the second follows it in the same group. The
// picture has no text here: its bitmap number stands in kPages and is set by ShowPicture.
constexpr ControlSpec kPage1Controls[] = {
    {kNoId, K::kText,
     "你希望构造一个补丁文件吗？ "
     "还是想要将补丁文件应用到一个包含了一组需要更新的旧文件的文件夹？",
     150, 7, 163, 29},
    {kIdChoiceBuild, K::kRadioButton, "构造一个新补丁文件", 150, 40, 115, 10, kGroupStart},
    {kIdChoiceApply, K::kRadioButton, "应用补丁文件到一个文件夹", 150, 53, 108, 10},
    {kIdChoicePicture, K::kPicture, nullptr, 7, 7, 135, 177},
};

// The push buttons ahead of the old folder's edit are passed over by firstFieldId, so the edit is
// still the page's first field. The right edge is shared: 150 + 163 and 268 + 45 both give 313,
// which leaves 7 of the width of 320, the same margin as left of the picture.
constexpr ControlSpec kPage2Controls[] = {
    {kIdOpenProject, K::kPushButton, "打开(&O)...", 167, 43, 62, 14},
    {kIdClearProject, K::kPushButton, "清除方案(&C)", 235, 43, 62, 14},
    {kIdOldFolder, K::kEdit, nullptr, 150, 87, 112, 14},
    {kIdBrowseOld, K::kPushButton, "浏览(&B)...", 268, 87, 45, 14},
    {kIdRemoveFiles, K::kPushButton, "移除文件(&R)...", 199, 190, 62, 14},
    {kNoId, K::kText, "哪个文件夹包含了一组需要经过分析来创建补丁文件的旧文件？", 150, 68, 163, 18},
    {kNoId, K::kText, "请注意：Trelmont 将自动搜索并分析包含在此文件夹内的所有文件夹中的全部文件。",
     150, 106, 163, 27},
    {kIdPagePicture, K::kPicture, nullptr, 7, 7, 136, 175},
    {kNoId, K::kText,
     "如果你想在补丁处理过程中移除这些文件中的任何一个 "
     "(因为它们在用户的文件系统中已经被废弃并不再需要)，请按『移除文件』按钮，然后选择要移除的文"
     "件。",
     150, 140, 157, 41},
    {kNoId, K::kText,
     "如果你想要打开一个已为某个 Trelmont 方案保存设置的 Trelmont "
     "方案文件，请按『打开』按钮。如果你想要清除方案设置，请按『清除方案』按钮。",
     150, 7, 163, 32},
};

// Ids are unique only within a page: 1054 is the default folder's edit here but the clear button
// on page 2, and 1053 is the split button here but opens a project there. A lookup must therefore
// start from the right page.
constexpr ControlSpec kPage3Controls[] = {
    {kIdNewFolder, K::kEdit, nullptr, 150, 28, 112, 14},
    {kIdBrowseNew, K::kPushButton, "浏览(&B)...", 268, 28, 45, 14},
    {kIdDefaultFolder, K::kEdit, nullptr, 150, 103, 163, 14},
    {kIdExcludeFiles, K::kPushButton, "排除(&E)...", 268, 133, 45, 14},
    {kNoId, K::kText, "哪个文件夹包含了一组需要经过分析来创建补丁文件的新文件？", 150, 7, 163, 18},
    {kIdPagePicture, K::kPicture, nullptr, 7, 7, 136, 175},
    {kNoId, K::kText, "请注意：Trelmont 将自动搜索并分析包含在此文件夹内的所有文件夹中的全部文件。",
     150, 47, 163, 27},
    {kNoId, K::kText,
     "如果你想要排除新文件所在文件夹中已包括在补丁文件中的文件，请按『排除』按钮。", 150, 128, 115,
     28},
    {kNoId, K::kText, "你想要在用户电脑中应用补丁文件的默认文件夹名字是：", 150, 82, 163, 20},
    {kIdSplit, K::kPushButton, "拆分(&S)...", 268, 168, 45, 14},
    {kNoId, K::kText,
     "如果你想要拆分补丁文件为多个文件以便补丁文件可以复制到软盘，请按『拆分』按钮。", 150, 163,
     115, 28},
};

// The ids of the fields also stand as plain numbers in the setting flows (1032, 1011 and 1045 for
// this page). If an id changes in one place only, LoadSettings and StoreSettings find no bound
// field for that row and skip it silently.
constexpr ControlSpec kPage4Controls[] = {
    {kIdPatchFile, K::kEdit, nullptr, 150, 37, 112, 14},
    {kIdBrowsePatch, K::kPushButton, "浏览(&B)...", 268, 37, 45, 14},
    {kIdSelfExtract, K::kCheckBox, "创建自释放补丁程序", 150, 54, 129, 10},
    // Enter is not a line break here: it presses Finish; Ctrl+Enter breaks the line.
    {kIdDialogText, K::kMultiLineEdit, nullptr, 150, 100, 162, 43, kVScroll},
    {kIdSaveProject, K::kPushButton, "保存(&S)", 205, 190, 50, 14},
    {kNoId, K::kText, "你想创建的补丁文件的名字是什么？", 150, 18, 162, 19},
    {kNoId, K::kText,
     "请按『保存』按钮将 Trelmont 方案设置保存为一个 Trelmont "
     "方案文件。按『完成』按钮开始构造补丁文件。",
     152, 159, 160, 26},
    {kNoId, K::kText, "你基本上已为创建 Trelmont 文件准备就绪！", 150, 7, 162, 10},
    {kIdPagePicture, K::kPicture, nullptr, 7, 7, 136, 175},
    {kNoId, K::kText,
     "请输入用户在应用你创建的补丁文件时你想在 Trelmont 应用程序对话框中显示给他们的文本说明：",
     150, 72, 162, 25},
    {kNoId, K::kText, "要输入回车符，请按 <Ctrl>+<回车> 键。", 150, 146, 162, 8},
};

constexpr ControlSpec kPage5Controls[] = {
    {kIdApplyFolder, K::kEdit, nullptr, 149, 31, 112, 14},
    {kIdBrowseApplyFolder, K::kPushButton, "浏览(&B)...", 268, 31, 45, 14},
    {kNoId, K::kText, "哪个文件夹包含了你需要用补丁文件更新的一组旧文件？", 150, 7, 163, 18},
    {kIdPagePicture, K::kPicture, nullptr, 7, 7, 136, 175},
};

// The patch file's edit has to stay ahead of the backup check box, as firstFieldId would otherwise
// return the check box.
constexpr ControlSpec kPage6Controls[] = {
    {kIdApplyPatchFile, K::kEdit, nullptr, 150, 36, 112, 14},
    {kIdBrowseApplyPatch, K::kPushButton, "浏览(&B)...", 268, 36, 45, 14},
    {kIdBackup, K::kCheckBox, "是的，请备份。", 150, 81, 148, 10},
    {kIdBackupExt, K::kEdit, nullptr, 150, 116, 43, 14},
    {kNoId, K::kText, "你想使用的补丁文件的名字是什么？", 150, 21, 163, 12},
    {kNoId, K::kText, "在更新文件之前你想备份它们吗？", 150, 60, 163, 17},
    {kNoId, K::kText, "你想为备份的文件使用的文件扩展名是什么？", 150, 97, 163, 19},
    {kNoId, K::kText, "请选择『完成』按钮来应用补丁文件。", 150, 145, 163, 8},
    {kNoId, K::kText, "你基本上已为应用 Trelmont 文件准备就绪！", 150, 7, 162, 10},
    {kIdPagePicture, K::kPicture, nullptr, 7, 7, 136, 174},
};

// The templates need static storage because WizardPageSpec keeps a reference to its template, not
// a copy. The step counts in the captions leave this page out: a build has three steps after it,
// an apply two.
constexpr DialogTemplate kPage1{123, "Trelmont 向导", 320, 190, kPage1Controls};
constexpr DialogTemplate kPage2{124, "Trelmont 向导: 构造补丁之步骤 1 (共 3 步)", 320, 212,
                                kPage2Controls};
constexpr DialogTemplate kPage3{109, "Trelmont 向导: 构造补丁之步骤 2 (共 3 步)", 320, 212,
                                kPage3Controls};
constexpr DialogTemplate kPage4{110, "Trelmont 向导: 构造补丁之步骤 3 (共 3 步)", 320, 212,
                                kPage4Controls};
constexpr DialogTemplate kPage5{111, "Trelmont 向导: 应用补丁之步骤 1 (共 2 步)", 320, 190,
                                kPage5Controls};
constexpr DialogTemplate kPage6{131, "Trelmont 向导: 应用补丁之步骤 2 (共 2 步)", 320, 189,
                                kPage6Controls};

using P = WizardPageId;

// In sheet order: the index of a page is its id.
const WizardPageSpec kPages[kWizardPageCount] = {
    {P::kChoice, kPage1, kIdChoicePicture, 135, 6},
    {P::kOldFolder, kPage2, kIdPagePicture, 142, 7},
    {P::kNewFolder, kPage3, kIdPagePicture, 141, 8},
    {P::kPatchFile, kPage4, kIdPagePicture, 137, 9},
    {P::kApplyFolder, kPage5, kIdPagePicture, 141, 10},
    {P::kApplyPatch, kPage6, kIdPagePicture, 137, 11},
};

}  // namespace

// The id is used directly as an index: kPatchFile is 3 and gives the fourth row, kPage4.
// Reordering WizardPageId means reordering kPages with it. There is no range check, and kNone (-1)
// would read before the array.
const WizardPageSpec& WizardPage(WizardPageId id) {
  return kPages[static_cast<int>(id)];
}

}  // namespace tlm::ui
