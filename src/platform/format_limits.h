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
// Shown alone.
inline constexpr std::string_view kTooManyRecords =
    "补丁文件最多只能包含 65535 个文件记录，补丁文件未被创建。";

}  // namespace tlm::format_limits
