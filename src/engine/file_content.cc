/*
 * Holds file contents in memory, hands out zeroed memory for large tables, and measures byte sums
 * and SHA-256 digests of an old and a new content chunk by chunk. Start() lays out one slot per
 * chunk, and Work(), on helper threads or the caller's, claims slots through a shared atomic
 * counter and fills them with Measure(). Wait() joins the threads before it reads any slot,
 * measures what is left, and combines the slots in file order.
 */
#include "engine/file_content.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/chunked_digest.h"
#include "engine/file_patch.h"

namespace tlm {

Status FileContent::Load(File& file, uint64_t size) {
  clear();
  if (size > kMapAbove) {
    auto mapping = FileMapping::Map(file, size);
    if (!mapping) return mapping.status();
    // The pointer is taken from m_mapping after the move, since the member now owns the pages.
    m_mapping = std::move(*mapping);
    m_data = m_mapping.data();
    m_size = m_mapping.size();
    return Status::Ok();
  }
  m_owned.resize(static_cast<size_t>(size));
  // A failed read empties the object again, so a partly filled buffer is never seen as content.
  if (Status st = file.ReadExact(m_owned.data(), m_owned.size()); !st) {
    clear();
    return st;
  }
  m_data = m_owned.data();
  m_size = m_owned.size();
  return Status::Ok();
}

void FileContent::clear() {
  m_mapping.Reset();
  m_owned.clear();
  m_owned.shrink_to_fit();
  m_data = nullptr;
  m_size = 0;
}

void* AllocateZeroed(size_t bytes) {
  // calloc may return null for zero bytes, so one byte is requested and null can only mean
  // failure.
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes >= 4 * kHugePage) {
    // Only whole 2 MiB pages inside the block are advised: the start rounds up and the end down.
    // With p at 5 MiB and 8 MiB of bytes, that is 6 MiB to 12 MiB.
    const uintptr_t from =
        (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t(kHugePage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  return p;
}

namespace {

size_t ChunksOf(const FileContent* content) {
  return content == nullptr ? 0 : (content->size() + kDigestChunk - 1) / kDigestChunk;
}

}  // namespace

void ContentDigests::Start(const FileContent* old, const FileContent& now, bool withHashes,
                           unsigned workers) {
  // Threads of an earlier Start() must end before the fields they read are replaced.
  Stop();
  m_old = old;
  m_new = &now;
  m_withHashes = withHashes;
  m_stop.store(false, std::memory_order_relaxed);
  m_digests = Digests{};
  m_newChunks = ChunksOf(&now);
  m_chunks.assign(m_newChunks + ChunksOf(old), Chunk{});
  m_next.store(0, std::memory_order_relaxed);
  const uint64_t oldSize = old == nullptr ? 0 : old->size();
  if (workers <= 1 || oldSize + now.size() < kThreadFrom) {
    Work();
    return;
  }
  const size_t threads = std::min<size_t>(workers - 1, m_chunks.size());
  try {
    m_threads.reserve(threads);
    for (size_t t = 0; t < threads; ++t) m_threads.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // The threads there are (or Wait(), on the caller's thread) take every chunk.
  }
}

void ContentDigests::Work() {
  // fetch_add gives each index to one taker, so relaxed order is enough; the joins make the
  // results visible.
  for (size_t k; !m_stop.load(std::memory_order_relaxed) &&
                 (k = m_next.fetch_add(1, std::memory_order_relaxed)) < m_chunks.size();) {
    Measure(k);
  }
}

// A chunk is taken in stretches that stay in the processor's cache between the digest and the
// sum.
void ContentDigests::Measure(size_t index) {
  static constexpr size_t kStretch = size_t(1) << 18;
  const bool isNew = index < m_newChunks;
  const FileContent& content = isNew ? *m_new : *m_old;
  // Old chunks follow the new ones: with 3 new chunks, index 4 is the old content's chunk 1.
  const size_t from = (isNew ? index : index - m_newChunks) * kDigestChunk;
  const size_t to = std::min(content.size(), from + kDigestChunk);
  Sha256 sha;
  uint32_t sum = 0;
  for (size_t at = from; at < to; at += kStretch) {
    const size_t length = std::min(kStretch, to - at);
    if (m_withHashes) sha.Update(content.data() + at, length);
    // Sums wrap modulo 2^32, so adding partial sums gives the same result as one pass.
    sum += CFilePatch::ByteSum(content.data() + at, length);
  }
  Chunk& chunk = m_chunks[index];
  chunk.sum = sum;
  if (m_withHashes) chunk.hash = sha.Final();
  chunk.done = true;
}

void ContentDigests::Join() {
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
}

const ContentDigests::Digests& ContentDigests::Wait() {
  Join();
  // Chunks a thread could not be had for are measured here.
  for (size_t k = 0; k < m_chunks.size(); ++k)
    if (!m_chunks[k].done) Measure(k);
  // A content of one chunk or none has the plain digest of its bytes (ChunkRoot).
  auto join = [this](size_t from, size_t count, const FileContent* content, uint32_t& sum,
                     Sha256Digest& hash) {
    // Without an old file, its sum and digest keep the zeros set by Start().
    if (content == nullptr) return;
    std::vector<Sha256Digest> hashes;
    hashes.reserve(count);
    sum = 0;
    for (size_t k = from; k < from + count; ++k) {
      sum += m_chunks[k].sum;
      hashes.push_back(m_chunks[k].hash);
    }
    if (m_withHashes) hash = ChunkRoot(hashes.data(), hashes.size());
  };
  join(0, m_newChunks, m_new, m_digests.newSum, m_digests.newHash);
  join(m_newChunks, m_chunks.size() - m_newChunks, m_old, m_digests.oldSum, m_digests.oldHash);
  return m_digests;
}

void ContentDigests::Stop() {
  // The flag is read between chunks, so a thread first finishes the chunk it holds.
  m_stop.store(true, std::memory_order_relaxed);
  Join();
}

}  // namespace tlm
