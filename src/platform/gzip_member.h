#pragma once
// Gzip files (RFC 1952) of one member whose deflate stream this program can make again, byte for
// byte. Most compressed files of a software update (Debian's man pages and changelogs,
// `gzip -9n`) change as a whole when a few lines of their text change: matched as they are
// stored they are literals; matched inflated they are a few small pieces. A patch of the second
// format may therefore describe the inflated content of such a file and leave it to the apply to
// deflate it again, which is only sound where that deflate reproduces the stored file exactly:
// DeflateAsGzip is the lazy-matching deflate of GNU gzip (levels 4 to 9) with its window, hash
// chains, block ends and Huffman trees, and the build keeps a file inflated only after rebuilding
// it and comparing every byte (FindGzipRebuild).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tlm {

// The levels DeflateAsGzip makes (gzip's lazy matcher; 1 to 3 use another matcher).
inline constexpr int kMinGzipLevel = 4;
inline constexpr int kMaxGzipLevel = 9;
// The gzip head a patch may carry for a rebuilt file (the fixed fields, a name, a comment).
inline constexpr size_t kMaxGzipHeadBytes = 1024;

// The parts of a gzip file of exactly one member with nothing after it.
struct GzipParts {
  std::string head;              // the bytes before the deflate stream
  std::vector<uint8_t> content;  // the inflated content
};

// Splits and inflates `data`; false if it is not one whole member (a bad check, trailing bytes,
// a head above kMaxGzipHeadBytes) or its content would exceed `maxContent` bytes.
bool InflateGzipFile(const uint8_t* data, size_t size, uint64_t maxContent, GzipParts* parts);

// Appends the deflate stream GNU gzip writes for `content` at `level` (kMinGzipLevel to
// kMaxGzipLevel) to `out`.
void DeflateAsGzip(const uint8_t* content, size_t size, int level, std::vector<uint8_t>& out);

// `head`, the deflate stream of `content` at `level`, then the CRC-32 and size trailer.
void RebuildGzipFile(const std::string& head, int level, const uint8_t* content, size_t size,
                     std::vector<uint8_t>& out);

// The level at which RebuildGzipFile remakes `data` from `parts` byte for byte, or 0. The level
// the head's extra flags name is tried first.
int FindGzipRebuild(const uint8_t* data, size_t size, const GzipParts& parts);

}  // namespace tlm
