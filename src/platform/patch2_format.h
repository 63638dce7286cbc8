#pragma once
// The layout of the second patch format (docs/patch_format.md, "The second format"): what follows
// the outer block is a stream that begins with a fixed 96-byte head of our own, not a gzip stream,
// then six zstd frames: the header section, the directory, the control, difference and literal
// streams of the pieces, and the SHA-256 digests of the files. The writers (tree/, engine/) and the
// readers (container/, engine/) take every offset, tag and limit from here. Fixed numbers are
// little-endian; the sections hold variable-length integers (platform/zstd_stream.h) and
// length-prefixed GBK texts.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tlm::patch2_format {

// The first 16 bytes. A reader of the first format takes a stream without the gzip magic as an
// uncompressed document and compares the text of its first 64 bytes up to their first zero byte
// with its own magic: "Trelmont.Patch2" is not it, so such a reader refuses the patch before it
// looks at a single file.
inline constexpr std::string_view kMagic = "Trelmont.Patch2";  // + 1 zero byte
inline constexpr size_t kMagicSize = 16;
inline constexpr uint32_t kFormatNumber = 2;

// The fixed head.
inline constexpr size_t kFormatOffset = 16;   // u32, kFormatNumber
inline constexpr size_t kFlagsOffset = 20;    // u32, XzSectionFlag bits (others are refused)
inline constexpr size_t kLengthsOffset = 24;  // 6 x u64: the sections' stored lengths
inline constexpr size_t kSectionCount = 6;
inline constexpr size_t kHeadDigestOffset = 72;  // SHA-256 of bytes 0 to 71
inline constexpr size_t kHeadSize = 104;

// The sections in stored order.
enum Section : size_t {
  kHeaderSection = 0,      // date stamp, default folder, dialog text, delete list, counts
  kDirectorySection = 1,   // the old files copied from by index, then one entry per record
  kControlSection = 2,     // the pieces of every record, in record order
  kDifferenceSection = 3,  // the bytes added to old bytes by difference pieces
  kLiteralSection = 4,     // the bytes of literal pieces
  kDigestSection = 5,      // the SHA-256 of every source, then of every entry's old and new file
};

// A flag bit per section: (1 << section) set, the section is one .xz stream instead of one zstd
// frame. The header section is always zstd (the stub reads it from the first file), and so is the
// digest section: digests do not pack, but a zstd frame packs a digest that stands twice.
inline constexpr uint32_t XzSectionFlag(size_t section) {
  return uint32_t{1} << section;
}
inline constexpr uint32_t kKnownHeadFlags = 0x1E;

// Record flags (a varint in the directory entry).
inline constexpr uint64_t kNewFileFlag = 1;
// The new file is a gzip file the apply deflates again (platform/gzip_member.h): the pieces make
// its inflated content, the entry carries that content's size, the level and the gzip head.
inline constexpr uint64_t kGzipNewFlag = 2;
// The own old file is a gzip file whose inflated content the pieces read (its size in the entry).
inline constexpr uint64_t kGzipOldFlag = 4;
// The literal bytes inside the entry's code range (x86 machine code) carry their call targets
// absolute (engine/call_targets.h): the entry carries the range's start and length.
inline constexpr uint64_t kCodeFlag = 8;
inline constexpr uint64_t kKnownFlags = kNewFileFlag | kGzipNewFlag | kGzipOldFlag | kCodeFlag;
// The inflated content of either side of such a record is at most this large: the apply holds
// both in memory.
inline constexpr uint64_t kMaxGzipContent = uint64_t{16} << 20;

// A piece in the control stream: a varint (length << 2 | kind), then for a copy or difference
// piece the zigzag varint distance of its old offset from where the previous one ended.
enum PieceKind : uint64_t {
  kCopyPiece = 0,        // length bytes of the source from the old offset
  kDifferencePiece = 1,  // the same, each byte plus one byte of the difference stream (mod 256)
  kLiteralPiece = 2,     // length bytes of the literal stream
  kSourcePiece = 3,      // "length" is the source the next pieces read: 0 the record's own old
                         // file, k its k-th listed source
};
inline constexpr unsigned kKindBits = 2;

// Limits of the texts (GBK bytes), as in the first format.
inline constexpr size_t kMaxFolderBytes = 256;
inline constexpr size_t kMaxDialogBytes = 256;
inline constexpr size_t kMaxNameBytes = 259;
// Sources one record may list.
inline constexpr size_t kMaxSourcesPerRecord = 16;

}  // namespace tlm::patch2_format
