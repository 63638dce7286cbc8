#pragma once
// Texts of the build and apply runs and their front-end checks, in the system's own words. The
// number in each comment is the text's id in the string table of the desktop program.

#include <string_view>

#include "engine/apply_texts.h"
#include "engine/build_texts.h"

namespace tlm::text {

inline constexpr std::string_view kTwoFoldersNeeded =  // 105
    "要想构造补丁文件你必须指定两个文件夹。";
inline constexpr std::string_view kFoldersMustDiffer =  // 107
    "要想构造补丁文件你必须为旧文件所在文件夹和新文件所在文件夹\n指定不同的名字。";
inline constexpr std::string_view kOldFolderMissing =  // 108
    "用于旧文件的文件夹不存在。";
inline constexpr std::string_view kNewFolderMissing =  // 109
    "用于新文件的文件夹不存在。";
inline constexpr std::string_view kBuildFailed =  // 111
    "当构造补丁文件时发生错误。\n\n要想获取更多信息请查阅联机帮助文件或联系 Trelmont 的技术支持。";
inline constexpr std::string_view kPatchFileNeeded =  // 112
    "请指定一个补丁文件名。";
inline constexpr std::string_view kOldFolderNeededWizard =  // 123
    "请在继续操作之前为需要分析的旧文件指定一个文件夹。";
inline constexpr std::string_view kNewFolderNeededWizard =  // 124
    "请在继续操作之前为需要分析的新文件指定一个文件夹。";
inline constexpr std::string_view kApplyFolderNeeded =  // 115
    "请指定应用补丁文件的文件夹名字。";
inline constexpr std::string_view kApplyPatchNeeded =  // 116
    "请指定补丁文件的名字。";
inline constexpr std::string_view kSelfExtractNeedsExe =  // 125
    "要创建一个自释放补丁程序，\n文件扩展名必须是“.exe”";
inline constexpr std::string_view kRunSelfExtracting =  // 126
    "你正在应用的 Trelmont 文件是一个自释放可执行文件，\n你想执行它吗？";
inline constexpr std::string_view kFolderForbiddenChar =  // 129
    "文件夹名中不能包含下列字符中的任何一个：\n/:*?\\\"<>|";
inline constexpr std::string_view kFileForbiddenChar =  // 130
    "文件名中不能包含下列字符中的任何一个：\n\\/:*?\\\"<>|";

inline constexpr std::string_view kInputErrorCaption = "！";
// A backup extension with a character no file name may hold, or a separator (then the extension).
inline constexpr std::string_view kBackupExtForbidden =
    "备份文件的扩展名中含有文件名中不允许的字符（? \" < > * | / \\）：\n";
inline constexpr std::string_view kApplyInputErrorCaption = "Trelmont 错误！";
inline constexpr std::string_view kQuestionCaption = "Trelmont 问题";
inline constexpr std::string_view kApplyResultCaption = "Trelmont 应用";

inline constexpr std::string_view kCreatePatchFailed = "创建 Trelmont 文件出现错误！ ";
inline constexpr std::string_view kCompressing = "正在压缩 Trelmont 文件......";
inline constexpr std::string_view kBuildCancelQuestion = build_text::kCancelQuestion;
inline constexpr std::string_view kApplyCancelQuestion = apply_text::kCancelQuestion;
inline constexpr std::string_view kEmptyPatch =
    "这个 Trelmont 文件里不包含任何可以用于补丁的文件。";
inline constexpr std::string_view kDeleteFailed =
    "无法移除下列在补丁文件被指定移动到排除列表中的文件：\n\n";
inline constexpr std::string_view kOpenPatchFailed = "打开补丁文件出现错误！";
inline constexpr std::string_view kApplySucceeded = "恭喜，Trelmont 文件已经成功地应用于你的系统！";
inline constexpr std::string_view kApplyFailed = "应用补丁文件时发生错误。";
// The wizard's result texts; the success texts name the patch file between head and tail.
// The self-test of a build (`tlm build --verify`): the finished patch applied to a scratch copy
// of the old files it changes, the result compared with the new folder.
inline constexpr std::string_view kSelfTestRunning = "正在检查补丁文件......";
inline constexpr std::string_view kSelfTestFailed = "补丁文件自检失败，补丁文件已被删除。\n";
inline constexpr std::string_view kSelfTestNotApplied = "补丁文件无法应用于旧文件的副本：\n";
inline constexpr std::string_view kSelfTestDiffers = "应用补丁之后，下列文件与新文件夹中的不同：\n";
inline constexpr std::string_view kSelfTestCopyFailed = "无法复制旧文件用于自检：\n";
inline constexpr std::string_view kBuildSucceededHead = "恭喜，补丁文件：";
inline constexpr std::string_view kBuildSucceededTail = " 已经被成功地创建！";
inline constexpr std::string_view kWizardApplySucceededHead = "恭喜，补丁文件：";
inline constexpr std::string_view kWizardApplySucceededTail = " 被成功应用于你的系统中。";
inline constexpr std::string_view kWizardApplyFailed = "当应用补丁文件进行更新操作时出现错误！";

// Texts of this implementation for limits of the format and unsafe requests.
inline constexpr std::string_view kPatchInsideNewFolder = "补丁文件不能位于新文件所在文件夹中：\n";
inline constexpr std::string_view kPatchNameIsWorkFile =
    "补丁文件的扩展名不能是“~tlm”，这是构造补丁时的工作文件的扩展名：\n";
inline constexpr std::string_view kDeleteNameOutside =
    "下列要移除的文件既不在默认应用文件夹中，也不在旧文件所在文件夹中：\n";
inline constexpr std::string_view kFolderBusy = "另一个 Trelmont 进程正在更新下列文件夹：\n";
inline constexpr std::string_view kFolderBusyQuestion = "\n\n要等它结束后再继续吗？";
inline constexpr std::string_view kProjectUnreadable = "无法读取下列方案文件：\n";

}  // namespace tlm::text
