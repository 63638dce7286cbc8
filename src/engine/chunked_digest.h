#pragma once
// The chunked digest of a content, as version 2 of the hash trailer stores it
// (docs/patch_format.md): the SHA-256 of every chunk of kDigestChunk bytes (the last one may be
// shorter), then the SHA-256 of those chunk digests one after another. A content of one chunk or
// none has the plain SHA-256 of its bytes as its digest, as in version 1. Unlike the plain
// digest, the chunks of a large content can be hashed on several cores at once: on a 1 GB file
// the plain digest alone took 0.46 s on one core.
//
// ChunkHasher measures chunks handed to it in order, on threads of its own; MeasureChunksAt reads
// and measures a file's chunks on several threads at once. Both add up the byte sum too, so the
// thread that hands the chunks over only reads or writes them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/sha256.h"

namespace tlm {

inline constexpr size_t kDigestChunk = size_t{1} << 20;

// Whether a content of `size` bytes has more than one chunk: only then do the chunked digest and
// the plain SHA-256 differ.
constexpr bool SpansChunks(uint64_t size) {
  return size > kDigestChunk;
}

// Chunk buffers beyond the one each content always has, shared by every content measured or
// rebuilt at once in the process: the workers of an apply each take a large file, and without a
// common bound their buffers grow with the core count (15 workers on 24 files of 12 MiB held
// 189 MiB). A content that finds the budget spent goes on with fewer threads or buffers, and
// gives back what it took when it is done.
inline constexpr unsigned kSharedChunkBuffers = 24;
class ChunkBudget {
 public:
  explicit ChunkBudget(unsigned want);
  ~ChunkBudget();
  ChunkBudget(const ChunkBudget&) = delete;
  ChunkBudget& operator=(const ChunkBudget&) = delete;
  unsigned Granted() const { return m_granted; }

 private:
  unsigned m_granted = 0;
};

// How a content's digest is worked out: the plain SHA-256, or the chunked digest on up to
// `threads` threads.
struct DigestWay {
  bool chunked = false;
  unsigned threads = 1;
};

// What a content (or one chunk of it) holds, as the checks compare it.
struct ChunkedMeasure {
  uint64_t size = 0;
  uint32_t sum = 0;  // byte sum (CFilePatch::ByteSum)
  Sha256Digest hash{};
};

// The digest of a content whose chunks have the digests chunks[0, count).
Sha256Digest ChunkRoot(const Sha256Digest* chunks, size_t count);

// The chunked digest on the caller's thread, of bytes handed over in pieces of any size.
class ChunkedSha256 {
 public:
  void Update(const void* data, size_t size);
  Sha256Digest Final();  // starts afresh afterwards

 private:
  Sha256 m_chunk;
  size_t m_inChunk = 0;  // bytes of the chunk being hashed
  std::vector<Sha256Digest> m_done;
};

// The chunked digest of bytes in memory, on `threads` threads at once (the caller's included).
Sha256Digest ChunkedSha256Of(const uint8_t* data, size_t size, unsigned threads);

// Measures the chunks of one content, handed over in order, on threads of its own. A chunk's bytes
// must stay as they are until WaitFor(its index) or Final() has returned. Nothing here fails: when
// no thread can be had, Add() measures the chunk itself.
class ChunkHasher {
 public:
  // `threads`: threads to start (at least one is asked for).
  explicit ChunkHasher(unsigned threads);
  ~ChunkHasher();
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  // Hands over chunk number Count(): `size` bytes, kDigestChunk for every chunk but the last.
  void Add(const uint8_t* data, size_t size);
  size_t Count() const { return m_chunks.size(); }
  // Waits until chunk `index` (handed over) has been measured: its bytes are free again.
  void WaitFor(size_t index);
  // Waits for every chunk; the size, the byte sum and the chunked digest of all of them.
  ChunkedMeasure Final();

 private:
  struct Chunk {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ChunkedMeasure measure;
    bool done = false;
  };
  void Work();
  void Measure(Chunk& chunk);

  std::mutex m_mutex;
  std::condition_variable m_work;  // threads wait for chunks
  std::condition_variable m_done;  // the caller waits for a chunk measured
  std::deque<Chunk> m_chunks;      // stable references: chunks are only ever appended
  size_t m_next = 0;               // the first chunk no thread has taken
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

// Reads `file` positionally from its start, `limit` bytes at most, and measures it chunk by chunk
// on `threads` threads at once, each reading its own chunks (another thread may read the file
// meanwhile; its position is left alone). A chunk that the file's end cuts short is the last one
// counted. An error when a read fails.
Status MeasureChunksAt(File& file, uint64_t limit, unsigned threads, ChunkedMeasure* measured);

}  // namespace tlm
