#pragma once
// The container's own message texts, byte for byte as the system shows them. Texts with a "%s"
// in the system are written here as a lead (and tail) around the path.

#include <string_view>

namespace tlm::container_text {

// Header writing: fields the format cannot hold.
inline constexpr std::string_view kTooManyDeleteNames =
    "要删除的文件超过 65535 个，无法保存在补丁文件中。";
inline constexpr std::string_view kDeleteNameTooLong =
    "下列要删除的文件名超过 256 字节，无法保存在补丁文件中：\n";
inline constexpr std::string_view kDefaultFolderTooLong =
    "默认文件夹超过 256 字节，无法保存在补丁文件中：\n";
inline constexpr std::string_view kDialogTextCut =
    "对话框文本超过 256 字节，补丁文件中只保存了它的前 256 字节。";

// Finishing a build.
inline constexpr std::string_view kNothingToPatch =
    "旧文件所在文件夹与新文件所在文件夹完全相同。\nTrelmont 补丁文件未被创建。";

// Compression (lead, path, tail).
inline constexpr std::string_view kOpenFileError = "打开文件出现错误：\n";
inline constexpr std::string_view kCreateFileError = "创建此文件出现错误：\n";
inline constexpr std::string_view kWriteFileError = "写入此文件出现错误：\n";
inline constexpr std::string_view kForCompression = "\n它用于数据压缩。";
inline constexpr std::string_view kForDecompression = "\n它用于数据解压缩。";
inline constexpr std::string_view kDamagedStream = "补丁文件已损坏，无法解压缩：\n";
// Why: the compressed data breaks the format, or ends before the stream does.
inline constexpr std::string_view kStreamDamaged = "压缩数据已损坏。";
inline constexpr std::string_view kStreamCutShort = "压缩数据不完整，文件可能被截断。";
inline constexpr std::string_view kBeyondRecords =
    "解压缩后的数据超出了补丁文件的文件记录所能容纳的长度。";
// Too little space in the temporary folder (lead, patch path, MB needed, MB free, tail).
inline constexpr std::string_view kNoSpaceLead = "磁盘空间不足，无法解压缩补丁文件：\n";
inline constexpr std::string_view kNoSpaceNeeded = "\n解压缩还需要 ";
inline constexpr std::string_view kNoSpaceFree = " MB，临时文件夹所在的磁盘只有 ";
inline constexpr std::string_view kNoSpaceTail = " MB 可用。";

// Outer forms.
inline constexpr std::string_view kStubMissing =
    "在 Trelmont 文件夹中无法找到文件“TlApply.exe”。\n此文件对于创建自释放补丁文件是必需的。\n"
    "你应该重新安装 Trelmont 或者复制一份 TlApply.exe\n到 Trelmont 文件夹中以创建自释放补丁文件。";
inline constexpr std::string_view kOpenPatchLead = "无法打开 Trelmont 补丁文件：\n\n";
inline constexpr std::string_view kOpenPatchTail =
    "\n\n这个文件必须用来创建一个自释放格式的补丁文件。";
inline constexpr std::string_view kPartTooSmall =
    "分割大小太小，第一个文件放不下 TlApply.exe 和补丁数据的开头。\n请选择更大的分割大小。";

// Reassembly.
inline constexpr std::string_view kCannotOpen = "无法打开这个文件：\n";
inline constexpr std::string_view kCannotCreateWork = "无法创建临时工作文件：\n";
inline constexpr std::string_view kCannotRead = "无法读取下列文件：\n";
inline constexpr std::string_view kNotAPatch = "下列文件不是 Trelmont 补丁文件：\n";
inline constexpr std::string_view kInsertDisk =
    "请将保存有第 %s 个补丁文件的磁盘放入驱动器 %s 中， \n完成之后请按『确定』按钮。";
inline constexpr std::string_view kPlacePart =
    "请将文件 %s 置于文件夹 %s 中，完成后按『确定』按钮。";
inline constexpr std::string_view kPartPromptCaption = "Trelmont 讯息";

// Header reading.
inline constexpr std::string_view kDamagedHeader = "补丁文件已损坏：\n";

// Hash trailer: the build gave digests for some records only (never for a consistent build).
inline constexpr std::string_view kHashCountMismatch =
    "散列值的数目与文件记录的数目不符，补丁文件未被创建：\n";

}  // namespace tlm::container_text
