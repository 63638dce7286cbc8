#pragma once
// The limits the stored formats set, and the one message for each, shown wherever a build or an
// apply refuses something for that limit. Sizes, offsets and lengths are stored in 32 bits, the
// record count of the header in 16 bits, and a record's name field holds at most 260 bytes with
// its terminating zero byte.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tlm::format_limits {

// Bytes of a stored name in GBK, without its terminating zero byte.
inline constexpr size_t kMaxNameBytes = 259;
// The largest file a record can describe: 4 GiB - 1 bytes.
inline constexpr uint64_t kMaxFileSize = UINT32_MAX;
// Records of one patch (16-bit count of the header).
inline constexpr size_t kMaxFileRecords = 65535;

// Each is followed by the name or path of the file it refuses (a line of its own).
inline constexpr std::string_view kNameTooLong =
    "下列文件的名字超过了补丁文件允许的 259 个字节：\n";
inline constexpr std::string_view kFileTooLarge =
    "下列文件的大小达到或超过 4 GB，无法保存到补丁文件中：\n";
// A name the patch readers refuse (a drive letter, a control character, an empty, "." or ".."
// part): every apply would stop on it.
inline constexpr std::string_view kNameRefusedByReaders =
    "下列文件的名字在应用补丁时会被拒绝，无法保存到补丁文件中：\n";
// A file of the new folder where the old folder has a folder of that name, or inside a folder of
// the new folder where the old folder has a file: no apply can turn the one into the other.
inline constexpr std::string_view kFolderBecomesFile =
    "下列文件在旧文件夹中是一个文件夹，补丁无法把文件夹变成文件：\n";
inline constexpr std::string_view kFileBecomesFolder =
    "下列文件在旧文件夹中是一个文件，补丁无法把文件变成文件夹：\n";
// Names that differ only in the case of their letters: the Windows builds cannot apply both.
inline constexpr std::string_view kCaseTwins =
    "下列文件的名字只有大小写不同，Windows 版本无法同时应用它们：\n";
// Shown alone.
inline constexpr std::string_view kTooManyRecords =
    "补丁文件最多只能包含 65535 个文件记录，补丁文件未被创建。";

}  // namespace tlm::format_limits
