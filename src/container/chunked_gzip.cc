// Chunks deflated apart and joined into one deflate stream. libdeflate deflates a whole buffer
// into a stream whose last block is final and whose last byte may be partly used; it has no
// flush. So each chunk but the last is read back with zlib's inflate, one block at a time
// (Z_BLOCK), which tells where each block's header starts and how many bits of the stream's last
// byte are unused: the last block's final bit is cleared and the free bits are filled with an
// empty stored block, whose length fields then end on a byte boundary. The next chunk's stream
// starts on the byte after. Reading the chunk back also checks it against its input.

#include "container/chunked_gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tlm {
namespace {

constexpr size_t kHeaderSize = 10, kTrailerSize = 8;
// An empty stored block: at most one byte for the rest of its three header bits, then its
// length and the length's complement.
constexpr size_t kJoinBytes = 5;
constexpr size_t kScratchSize = 64 * 1024;

size_t ChunkCount(size_t size, size_t chunkSize) {
  return std::max<size_t>(1, (size + chunkSize - 1) / chunkSize);
}

size_t RegionSize(size_t chunkSize) {
  return libdeflate_deflate_compress_bound(nullptr, chunkSize) + kJoinBytes;
}

struct Chunk {
  size_t length = 0;  // its deflate data
  uint32_t crc = 0;
  bool done = false;
};

// Makes the raw deflate stream at stream[0, length), the deflate of input[0, inputSize), one
// whose blocks are none of them final and end on a byte boundary. Returns its new length (at
// most length + kJoinBytes), or 0 when the stream does not read back as the input.
size_t JoinableStream(z_stream& zs, uint8_t* stream, size_t length, const uint8_t* input,
                      size_t inputSize, uint8_t* scratch) {
  if (inflateReset(&zs) != Z_OK) return 0;
  zs.next_in = stream;
  zs.avail_in = static_cast<uInt>(length);
  size_t finalByte = 0;  // where the header of the block being read starts: the first bit
  unsigned finalMask = 1;
  size_t produced = 0;
  unsigned unused = 0;  // bits of the stream's last byte after the final block's end code
  for (;;) {
    zs.next_out = scratch;
    zs.avail_out = static_cast<uInt>(kScratchSize);
    const int rc = inflate(&zs, Z_BLOCK);
    const size_t got = kScratchSize - zs.avail_out;
    if (got > inputSize - produced || std::memcmp(scratch, input + produced, got) != 0) return 0;
    produced += got;
    if (rc != Z_OK) return 0;
    // Bit 128: stopped right after a block's end code, bit 64: that block was the final one; the
    // low three bits count the unused bits of the last byte read, and the next block's header
    // starts at the first of them. (A further call would drop those bits and end the stream.)
    if (zs.data_type & 128) {
      unused = unsigned(zs.data_type) & 7;
      if (zs.data_type & 64) break;
      const size_t consumed = size_t(zs.next_in - stream);
      if (unused != 0) {
        finalByte = consumed - 1;
        finalMask = 0x100u >> unused;
      } else {
        finalByte = consumed;
        finalMask = 1;
      }
    }
  }
  const size_t consumed = size_t(zs.next_in - stream);
  if (produced != inputSize || consumed != length || finalByte >= length ||
      (stream[finalByte] & finalMask) == 0) {
    return 0;
  }
  stream[finalByte] &= uint8_t(~finalMask);
  // The empty stored block is written also where the stream already ends on a byte boundary:
  // its length fields (00 00 FF FF) right before every seam are how a reader finds the seams and
  // inflates the chunks on several threads.
  size_t end = length;
  stream[end - 1] &= uint8_t((1u << (8 - unused)) - 1);
  // The stored block's header bits are zeros: those that do not fit take a byte of their own.
  if (unused < 3) stream[end++] = 0;
  const uint8_t lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(stream + end, lengths, sizeof lengths);
  end += sizeof lengths;
  return end;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

size_t ChunkSizeFor(size_t size) {
  return std::clamp(size / 8, size_t(1) << 20, size_t(4) << 20);
}

size_t ChunkedGzipBound(size_t size, const ChunkedGzipPlan& plan) {
  return kHeaderSize + kTrailerSize + ChunkCount(size, plan.chunkSize) * RegionSize(plan.chunkSize);
}

size_t ChunkedGzip(const uint8_t* data, size_t size, const ChunkedGzipPlan& plan, uint8_t* out,
                   size_t capacity) {
  if (plan.chunkSize == 0 || capacity < ChunkedGzipBound(size, plan)) return 0;
  const size_t count = ChunkCount(size, plan.chunkSize);
  const size_t region = RegionSize(plan.chunkSize);
  std::vector<Chunk> chunks(count);
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};

  // Each worker takes the next chunk until none is left, with a compressor and an inflater of its
  // own; chunk k's data goes to its own region of `out`, packed together at the end. A worker
  // that cannot have its tools takes no chunk, and any chunk left undone fails the whole.
  auto work = [&](bool caller) {
    using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
    Compressor slow(nullptr, libdeflate_free_compressor);
    Compressor rest(nullptr, libdeflate_free_compressor);
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kScratchSize]);
    z_stream zs{};
    if (!scratch || inflateInit2(&zs, -15) != Z_OK) return;
    for (size_t k; !stopped.load(std::memory_order_relaxed);) {
      if (caller && plan.cancelled && plan.cancelled()) {
        stopped = true;
        break;
      }
      if ((k = next.fetch_add(1)) >= count) break;
      const size_t from = k * plan.chunkSize;
      const size_t n = std::min(plan.chunkSize, size - from);
      const bool isSlow = from + n / 2 < plan.slowBytes;
      Compressor& compressor = isSlow ? slow : rest;
      if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(isSlow ? plan.level : plan.restLevel));
        if (!compressor) break;
      }
      uint8_t* stream = out + kHeaderSize + k * region;
      size_t length = libdeflate_deflate_compress(compressor.get(), data + from, n, stream,
                                                  region - kJoinBytes);
      if (length != 0 && k + 1 < count) {
        length = JoinableStream(zs, stream, length, data + from, n, scratch.get());
      }
      if (length == 0) break;
      chunks[k].length = length;
      chunks[k].crc = uint32_t(libdeflate_crc32(0, data + from, n));
      chunks[k].done = true;
    }
    inflateEnd(&zs);
  };
  std::vector<std::thread> others;
  const size_t threads = std::min<size_t>(count, std::max(plan.workers, 1u)) - 1;
  try {
    others.reserve(threads);
    for (size_t t = 0; t < threads; ++t) others.emplace_back(work, false);
  } catch (const std::system_error&) {
    // No more threads to be had: those there are take every chunk.
  }
  work(true);
  for (std::thread& t : others) t.join();
  if (stopped) return kChunkedGzipCancelled;

  const uint8_t header[kHeaderSize] = {
      0x1F, 0x8B, 8, 0, 0, 0, 0, 0, uint8_t(plan.level >= 8 && plan.slowBytes > 0 ? 2 : 0), 0xFF};
  std::memcpy(out, header, kHeaderSize);
  size_t at = kHeaderSize;
  uLong crc = 0;
  for (size_t k = 0; k < count; ++k) {
    if (!chunks[k].done) return 0;
    std::memmove(out + at, out + kHeaderSize + k * region, chunks[k].length);
    at += chunks[k].length;
    const size_t n = std::min(plan.chunkSize, size - k * plan.chunkSize);
    crc = k == 0 ? chunks[k].crc : crc32_combine(crc, chunks[k].crc, z_off_t(n));
  }
  StoreLe32(out + at, uint32_t(crc));
  StoreLe32(out + at + 4, uint32_t(size));
  return at + kTrailerSize;
}

}  // namespace tlm
