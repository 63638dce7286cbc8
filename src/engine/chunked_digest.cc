#include "engine/chunked_digest.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

#include "engine/file_patch.h"
#include "platform/in_parts.h"

namespace tlm {

Sha256Digest ChunkRoot(const Sha256Digest* chunks, size_t count) {
  if (count == 0) return Sha256::Of(nullptr, 0);
  if (count == 1) return chunks[0];
  return Sha256::Of(chunks, count * sizeof(Sha256Digest));
}

void ChunkedSha256::Update(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t take = std::min(size, kDigestChunk - m_inChunk);
    m_chunk.Update(bytes, take);
    m_inChunk += take;
    bytes += take;
    size -= take;
    if (m_inChunk == kDigestChunk) {
      m_done.push_back(m_chunk.Final());
      m_inChunk = 0;
    }
  }
}

Sha256Digest ChunkedSha256::Final() {
  // A content of at most one chunk is hashed as it stands; the last chunk of a longer one counts
  // only when it holds bytes.
  if (m_done.empty() || m_inChunk > 0) m_done.push_back(m_chunk.Final());
  Sha256Digest root = ChunkRoot(m_done.data(), m_done.size());
  m_done.clear();
  m_inChunk = 0;
  return root;
}

namespace {

std::atomic<unsigned> g_freeChunkBuffers{kSharedChunkBuffers};

}  // namespace

Sha256Digest ChunkedSha256Of(const uint8_t* data, size_t size, unsigned threads) {
  const size_t count = (size + kDigestChunk - 1) / kDigestChunk;
  if (count <= 1) return Sha256::Of(data, size);
  std::vector<Sha256Digest> digests(count);
  InParts(count, std::max(threads, 1u), [&](size_t i) {
    const size_t at = i * kDigestChunk;
    digests[i] = Sha256::Of(data + at, std::min(kDigestChunk, size - at));
  });
  return ChunkRoot(digests.data(), count);
}

ChunkHasher::ChunkHasher(unsigned threads) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    try {
      m_threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: Add() measures on the caller's thread
    }
  }
}

ChunkHasher::~ChunkHasher() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_work.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void ChunkHasher::Measure(Chunk& chunk) {
  Sha256 sha;
  sha.Update(chunk.data, chunk.size);
  chunk.measure.hash = sha.Final();
  chunk.measure.sum = CFilePatch::ByteSum(chunk.data, chunk.size);
  chunk.measure.size = chunk.size;
}

void ChunkHasher::Add(const uint8_t* data, size_t size) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_chunks.push_back(Chunk{data, size, {}, false});
  if (m_threads.empty()) {
    Measure(m_chunks.back());
    m_chunks.back().done = true;
    ++m_next;
    return;
  }
  lock.unlock();
  m_work.notify_one();
}

void ChunkHasher::WaitFor(size_t index) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_done.wait(lock, [&] { return m_chunks[index].done; });
}

ChunkedMeasure ChunkHasher::Final() {
  ChunkedMeasure total;
  std::vector<Sha256Digest> digests;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (Chunk& chunk : m_chunks) {
    m_done.wait(lock, [&] { return chunk.done; });
    total.size += chunk.measure.size;
    total.sum += chunk.measure.sum;
    digests.push_back(chunk.measure.hash);
  }
  total.hash = ChunkRoot(digests.data(), digests.size());
  return total;
}

void ChunkHasher::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_work.wait(lock, [this] { return m_next < m_chunks.size() || m_stop; });
    if (m_next == m_chunks.size()) return;  // stopped, with nothing left to measure
    Chunk& chunk = m_chunks[m_next++];
    lock.unlock();
    Measure(chunk);
    lock.lock();
    chunk.done = true;
    m_done.notify_all();
  }
}

ChunkBudget::ChunkBudget(unsigned want) {
  unsigned free = g_freeChunkBuffers.load();
  unsigned take = 0;
  do {
    take = std::min(want, free);
  } while (take > 0 && !g_freeChunkBuffers.compare_exchange_weak(free, free - take));
  m_granted = take;
}

ChunkBudget::~ChunkBudget() {
  if (m_granted > 0) g_freeChunkBuffers.fetch_add(m_granted);
}

Status MeasureChunksAt(File& file, uint64_t limit, unsigned threads, ChunkedMeasure* measured) {
  const size_t count = static_cast<size_t>((limit + kDigestChunk - 1) / kDigestChunk);
  // Each thread holds a buffer of one chunk: the caller's always, the others' from the budget.
  const unsigned wanted = static_cast<unsigned>(std::min<size_t>(std::max(threads, 1u), count));
  const ChunkBudget extra(wanted - 1);
  threads = 1 + extra.Granted();
  struct Found {
    ChunkedMeasure measure;
    bool cut = false;  // the file ended inside the chunk
    std::optional<Status> error;
  };
  std::vector<Found> found(count);
  // The first chunk the file's end cut short: no thread reads beyond it.
  std::atomic<size_t> cutAt{count};
  InParts(count, threads, [&](size_t i) {
    if (i > cutAt.load()) return;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kDigestChunk]);  // no zero fill: read first
    const uint64_t at = uint64_t(i) * kDigestChunk;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kDigestChunk, limit - at));
    size_t got = 0;
    Found& f = found[i];
    if (Status st = file.ReadAt(at, buffer.get(), want, &got); !st) {
      f.error = std::move(st);
      got = 0;
    }
    f.cut = got < want;
    f.measure.size = got;
    f.measure.sum = CFilePatch::ByteSum(buffer.get(), got);
    f.measure.hash = Sha256::Of(buffer.get(), got);
    if (f.cut) {
      for (size_t was = cutAt.load(); i < was && !cutAt.compare_exchange_weak(was, i);) {
      }
    }
  });

  ChunkedMeasure total;
  std::vector<Sha256Digest> digests;
  for (size_t i = 0; i < count; ++i) {
    if (found[i].error) return *found[i].error;
    if (found[i].measure.size > 0) {
      total.size += found[i].measure.size;
      total.sum += found[i].measure.sum;
      digests.push_back(found[i].measure.hash);
    }
    if (found[i].cut) break;
  }
  total.hash = ChunkRoot(digests.data(), digests.size());
  *measured = total;
  return Status::Ok();
}

}  // namespace tlm
