#pragma once
// The stored layout of a patch: the uncompressed patch document (header, then the record
// stream), the 8-byte outer block, the self-extracting marker and the names of split parts.
// The writer and the reader both use these constants; docs/patch_format.md describes the format
// in prose. All numbers are little-endian, all texts GBK in zero-filled fixed fields.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace tlm::patch_format {

// --- patch document header ---------------------------------------------------------------------
inline constexpr std::string_view kMagic = "Trelmont_Version1abc.13";
inline constexpr size_t kMagicSize = 64;       // magic text, then zero bytes
inline constexpr size_t kDateStampSize = 4;    // u32: year + month + day of the local date
inline constexpr size_t kReservedSize = 68;    // two reserved fields, all zero
inline constexpr size_t kTextFieldSize = 260;  // default folder, dialog text, each delete name
inline constexpr size_t kMaxTextBytes = 256;   // the last four bytes of a text field stay zero

inline constexpr size_t kDateStampOffset = 64;
inline constexpr size_t kReserved1Offset = 68;
inline constexpr size_t kReserved2Offset = 136;
inline constexpr size_t kDefaultFolderOffset = 204;
inline constexpr size_t kDialogTextOffset = 464;
inline constexpr size_t kDeleteCountOffset = 724;  // u16 n
inline constexpr size_t kDeleteNamesOffset = 726;  // n fields of kTextFieldSize

// Both counts of the header are 16-bit (the record count's limit is in platform/format_limits.h).
inline constexpr size_t kMaxDeleteNames = 65535;

// Offset of the u16 file record count, of the u32 body offset, and of the body, for n names.
constexpr uint64_t RecordCountOffset(size_t n) {
  return kDeleteNamesOffset + kTextFieldSize * n;
}
constexpr uint64_t BodyOffsetOffset(size_t n) {
  return RecordCountOffset(n) + 2;
}
constexpr uint64_t HeaderLength(size_t n) {
  return BodyOffsetOffset(n) + 4;
}

static_assert(kDefaultFolderOffset + 2 * kTextFieldSize == kDeleteCountOffset);
static_assert(HeaderLength(0) == 732 && HeaderLength(3) == 1512);

// The date stamp of a header for a local date: 4 January 2003 gives 2008.
inline uint32_t DateStampOf(const std::tm& local) {
  return static_cast<uint32_t>((local.tm_year + 1900) + (local.tm_mon + 1) + local.tm_mday);
}

// --- hash trailer (optional, after the last record) --------------------------------------------
// One entry per record, in record order: SHA-256 of the old content (zero bytes for a new file),
// then SHA-256 of the new content. Then the footer: u64 start (document offset of the trailer's
// first byte, where the last record ends), u32 entry count (the header's record count), u32
// version, SHA-256 of every trailer byte before it, and the magic as the document's last bytes.
// Readers that stop after the counted records never see it. Version 1 holds plain SHA-256
// digests; version 2, of the same layout, the chunked digests (engine/chunked_digest.h), which
// differ from the plain ones only for contents larger than one chunk: a build writes version 2
// only when it has such a content, and a reader that knows version 1 only reads a patch with a
// version 2 trailer as one without hashes.
inline constexpr size_t kHashEntrySize = 64;
inline constexpr size_t kHashFooterSize = 64;
inline constexpr size_t kHashFooterStart = 0;      // u64
inline constexpr size_t kHashFooterCount = 8;      // u32
inline constexpr size_t kHashFooterVersion = 12;   // u32
inline constexpr size_t kHashFooterChecksum = 16;  // 32 bytes
inline constexpr size_t kHashFooterMagic = 48;     // 16 bytes
inline constexpr uint32_t kHashTrailerVersion = 1;
inline constexpr uint32_t kHashTrailerChunkedVersion = 2;
inline constexpr uint32_t kNewestHashTrailerVersion = kHashTrailerChunkedVersion;
inline constexpr std::string_view kHashTrailerMagic{"Trelmont.Hashes\0", 16};
static_assert(kHashFooterMagic + kHashTrailerMagic.size() == kHashFooterSize);

constexpr uint64_t HashTrailerLength(size_t records) {
  return kHashEntrySize * records + kHashFooterSize;
}

// --- outer forms -------------------------------------------------------------------------------
// The block in front of the gzip stream: u32 part count, u32 part size; both 0 when not split.
inline constexpr size_t kOuterBlockSize = 8;
// Between the stub program and the block of a self-extracting patch, without a terminating zero.
inline constexpr std::string_view kMarker = "@Zodur@Uvoz@oduvi@";
inline constexpr size_t kMarkerSize = 18;
static_assert(kMarker.size() == kMarkerSize);
// Bytes between the stub and the gzip stream.
inline constexpr size_t kSelfExtractGap = kMarkerSize + kOuterBlockSize;
// A split size counts in units of this many bytes.
inline constexpr uint64_t kSplitUnit = 1000;

// --- working buffers ---------------------------------------------------------------------------
inline constexpr size_t kGzipChunk = 65536;       // compression copy buffer
inline constexpr size_t kAssemblyChunk = 262144;  // reassembly copy buffer for the first file

// Fixed names of the working files, inside a private folder.
inline constexpr std::string_view kBuildWorkExtension = "~tlm";
inline constexpr std::string_view kApplyWorkName = "tempUCPathc.tlm";
inline constexpr std::string_view kAssemblyName = "AssyTempfile.tmp";
inline constexpr std::string_view kPackedName = "TempFile.tmp";
inline constexpr std::string_view kFirstFileName = "NewFile.tmp";
inline constexpr std::string_view kStubName = "TlApply.exe";

}  // namespace tlm::patch_format
