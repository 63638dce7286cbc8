#pragma once
// Texts of the applier and its file steps, in the system's own words.

#include <string_view>

namespace tlm::apply_text {

inline constexpr std::string_view kCannotOpenFile = "无法打开下列文件：\n";
inline constexpr std::string_view kCannotCreateFile = "无法创建下列文件：\n";
inline constexpr std::string_view kCannotCreateFolder = "无法创建下列目录：\n";
// VerifyFile's own message: the path follows without a line break.
inline constexpr std::string_view kCannotOpenForCheck = "无法打开下列文件：";

inline constexpr std::string_view kTargetMissing = "下列要用补丁进行更新的文件丢失：\n";
inline constexpr std::string_view kTargetMismatch = "下列文件与你想要用补丁来更新的文件不匹配：\n";
inline constexpr std::string_view kProblemEnd = "\n\n";

inline constexpr std::string_view kQuestionHead = "下列文件：";
inline constexpr std::string_view kModifiedTail =
    "\n自从补丁文件创建以来已经被修改。\n\n这个补丁文件不能应用于此文件。\n你想要终止补丁文件更新进"
    "程吗？";
inline constexpr std::string_view kDamagedTail =
    "\n它无法正确应用文件补贴。\n\n这个补丁文件看起来很有可能被破坏。\n你想要终止补丁文件更新进程吗"
    "？";

// Asked when Cancel was pressed during an apply.
inline constexpr std::string_view kCancelQuestion =
    "如果你取消了 Trelmont 补丁工具应用进程， \n你的文件将会滞留在一种不可使用的状态！\n\n"
    "你真的想要取消这个进程吗？";

inline constexpr std::string_view kLogPieceHead = "正在应用补丁中第 ";
inline constexpr std::string_view kLogPieceMiddle = " 块补贴，被更新的文件是：";
inline constexpr std::string_view kLogPieceStart = "补贴起始位：";
inline constexpr std::string_view kLogPieceLength = ", 补贴的大小：";

// Text of this implementation: a piece whose range does not fit the file it refers to.
inline constexpr std::string_view kPieceOutOfRange = "补丁文件中的数据块超出了文件的范围：\n";

// Texts of this implementation for targets and records the pre-check refuses. Each is followed by
// the path (or the record's name) and kProblemEnd, like the system's own problem texts.
inline constexpr std::string_view kNotRegularFile = "下列文件不是普通文件，不能用补丁更新：\n";
inline constexpr std::string_view kNameIsFolder =
    "补丁中的下列新文件在要更新的文件夹中已经是一个文件夹：\n";
// Too little free space for the apply (MB needed, MB free, then the folder and kProblemEnd).
inline constexpr std::string_view kNoSpaceHead = "磁盘空间不足：更新需要 ";
inline constexpr std::string_view kNoSpaceMiddle = " MB，下列文件夹所在的磁盘只有 ";
inline constexpr std::string_view kNoSpaceTail = " MB 可用：\n";
// Too few free file entries (inodes) for the files the apply makes.
inline constexpr std::string_view kNoEntriesHead = "文件系统可建立的文件数不足：更新需要建立 ";
inline constexpr std::string_view kNoEntriesMiddle = " 个文件，下列文件夹所在的文件系统只能再建立 ";
inline constexpr std::string_view kNoEntriesTail = " 个：\n";
// A step of the apply that would fail on what stands in the folder now.
inline constexpr std::string_view kFolderNotWritable = "下列文件夹不能写入，无法更新其中的文件：\n";
inline constexpr std::string_view kFileNotWritable =
    "下列文件是只读的或不可更改，不能用补丁更新：\n";
inline constexpr std::string_view kNameTooLong = "下列文件的名称太长，文件系统无法保存：\n";
inline constexpr std::string_view kDuplicateRecord = "补丁文件中下列文件出现了不止一次：\n";
// Said of a target that already is the new file (left alone by the apply).
inline constexpr std::string_view kUpToDate = "已是最新";
// The patch's hash trailer does not begin where its records end.
inline constexpr std::string_view kTrailerMisplaced =
    "补丁文件的散列值与文件记录不相符，这个补丁文件看起来很有可能被破坏：\n";
inline constexpr std::string_view kRebuildFailed =
    "下列文件无法用补丁正确重建，这个补丁文件看起来很有可能被破坏：\n";

}  // namespace tlm::apply_text
