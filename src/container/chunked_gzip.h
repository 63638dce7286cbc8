#pragma once
// One gzip member (RFC 1952) made of chunks deflated on several threads at once. The member is
// standard gzip
// with one deflate stream inside: every chunk but the last is turned into blocks that are not the
// stream's last, followed by an empty stored block that ends on a byte boundary, as a deflater's
// sync flush leaves them, so zlib's gzread, isa-l and every other gzip reader read it. That
// block's length fields (00 00 FF FF) mark each seam for a reader that inflates the chunks on
// several threads (container/parallel_inflate.h).
// Each chunk starts without the previous chunk's 32 KiB of history; on patch documents that cost
// less than 0.1 percent. The member depends on the plan's levels and chunk size only, never on how
// many workers made it; a document of one chunk is the member libdeflate's gzip writer makes.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tlm {

struct ChunkedGzipPlan {
  // The chunks whose middle lies in the first `slowBytes` bytes are deflated at `level`, the
  // others at `restLevel`: a budget of a few bytes gives no chunk the slow level.
  int level = 6;
  size_t slowBytes = SIZE_MAX;
  int restLevel = 6;
  // Bytes per chunk (the last may be shorter); at least 1.
  size_t chunkSize = size_t(4) << 20;
  // Threads that deflate chunks at once, the caller's among them.
  unsigned workers = 2;
  // Asked on the caller's thread before each chunk it takes, so that a large document answers a
  // cancel within a chunk; true stops every thread from taking another chunk.
  std::function<bool()> cancelled;
};

// What ChunkedGzip returns when `cancelled` answered true.
inline constexpr size_t kChunkedGzipCancelled = SIZE_MAX;

// The chunk size for a document of `size` bytes: about an eighth of it, so that several threads
// share the chunks evenly, from 1 MiB to 4 MiB.
size_t ChunkSizeFor(size_t size);

// The most bytes ChunkedGzip writes for `size` bytes of input.
size_t ChunkedGzipBound(size_t size, const ChunkedGzipPlan& plan);

// Compresses data[0, size) into out[0, capacity), capacity at least ChunkedGzipBound. Returns the
// length of the member, or 0 when it could not be made (no memory for a compressor, or a chunk
// that did not read back as its input); the caller then compresses another way. A cancel returns
// kChunkedGzipCancelled.
size_t ChunkedGzip(const uint8_t* data, size_t size, const ChunkedGzipPlan& plan, uint8_t* out,
                   size_t capacity);

}  // namespace tlm
