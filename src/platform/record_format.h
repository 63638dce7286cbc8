#pragma once
// The layout of the record stream: the body of a patch document is a sequence of file records,
// each followed by its old pieces and then its new pieces (see docs/record_format.md). The record
// writer and the record reader (engine/) lay out and pick apart the fixed parts through these
// constants, and the decompression (container/) follows the record sizes through them to know
// where the document ends, so none of them can disagree. All numbers are little-endian; texts
// are GBK bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/format_limits.h"
#include "platform/little_endian.h"

namespace tlm::record_format {

using le::LoadU16;
using le::LoadU32;
using le::LoadU64;
using le::StoreU16;
using le::StoreU32;
using le::StoreU64;

// Every record and piece starts with an 8-byte tag: the tag text, then zero bytes.
inline constexpr size_t kTagSize = 8;
inline constexpr std::string_view kFileTag = "file";         // + 4 zero bytes
inline constexpr std::string_view kOldPieceTag = "oldptch";  // + 1 zero byte
inline constexpr std::string_view kNewPieceTag = "newptch";  // + 1 zero byte

// File record head: tag, then the name length L (16-bit, counting the name's zero byte).
inline constexpr size_t kNameLengthOffset = 8;
inline constexpr size_t kNameOffset = 10;
// L is at least 2 (one name byte and the zero byte) and at most 260, so a name holds at most
// 259 bytes.
inline constexpr size_t kMinNameField = 2;
inline constexpr size_t kMaxNameBytes = format_limits::kMaxNameBytes;
inline constexpr size_t kMaxNameField = kMaxNameBytes + 1;

// The fixed fields that follow the name, as offsets from the first byte after the name.
inline constexpr size_t kNewFileFlagOffset = 0;
inline constexpr size_t kOldSumOffset = 4;
inline constexpr size_t kNewSumOffset = 8;
inline constexpr size_t kOldSizeOffset = 12;
inline constexpr size_t kNewSizeOffset = 16;
inline constexpr size_t kCreationTimeOffset = 20;
inline constexpr size_t kAccessTimeOffset = 28;
inline constexpr size_t kWriteTimeOffset = 36;
inline constexpr size_t kOldCountOffset = 44;
inline constexpr size_t kNewCountOffset = 48;
inline constexpr size_t kTailSize = 52;

// A record without pieces is kRecordFixedSize + L bytes long.
inline constexpr size_t kRecordFixedSize = kNameOffset + kTailSize;  // 62

// Old piece, 20 bytes.
inline constexpr size_t kOldPieceOldOffset = 8;
inline constexpr size_t kOldPieceNewOffset = 12;
inline constexpr size_t kOldPieceLength = 16;
inline constexpr size_t kOldPieceSize = 20;

// New piece, kNewPieceHeadSize + length bytes; the data follows the head.
inline constexpr size_t kNewPieceNewOffset = 8;
inline constexpr size_t kNewPieceLength = 12;
inline constexpr size_t kNewPieceHeadSize = 16;

// Whether [offset, offset + length) lies within `size` bytes, without 32-bit wrap-around.
inline bool FitsIn(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Writes `tag` and its zero padding into the kTagSize bytes at `at`.
inline void StoreTag(uint8_t* at, std::string_view tag) {
  for (size_t i = 0; i < kTagSize; ++i) at[i] = i < tag.size() ? uint8_t(tag[i]) : 0;
}
// Whether the kTagSize bytes at `at` hold `tag` followed by a zero byte. Bytes after that zero
// byte are not looked at (the stored text ends at its first zero byte).
inline bool TagMatches(const uint8_t* at, std::string_view tag) {
  for (size_t i = 0; i < tag.size(); ++i) {
    if (at[i] != uint8_t(tag[i])) return false;
  }
  return at[tag.size()] == 0;
}

}  // namespace tlm::record_format
