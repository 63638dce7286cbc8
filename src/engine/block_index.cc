// Blocks of content and the lookup of the old content's blocks.

#include "engine/block_index.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/file_patch.h"
#include "platform/in_parts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tlm {
namespace {

constexpr uint32_t kMinBlockLength = 50;

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t RotateLeft(uint64_t v, int bits) {
  return (v << bits) | (v >> (64 - bits));
}

// Bit i set: byte i of the 64 at `p` equals `anchor`.
uint64_t EqualMask64(const uint8_t* p, uint8_t anchor) {
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(static_cast<char>(anchor));
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, a))))
            << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= uint64_t(p[i] == anchor) << i;
  return mask;
#endif
}

}  // namespace

// --- blocks ------------------------------------------------------------------------------------

size_t CutLength(const uint8_t* position, const uint8_t* end, uint8_t anchor) {
  const size_t left = static_cast<size_t>(end - position);
  if (left <= kMinBlockLength) return left;
  // The cut falls before an anchor byte at index 50 or later that is not followed by another
  // anchor byte (the end of the content counts as not an anchor byte).
  const uint8_t* p = position + kMinBlockLength;
  while (p < end) {
    p = static_cast<const uint8_t*>(std::memchr(p, anchor, static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    if (p + 1 == end || p[1] != anchor) return static_cast<size_t>(p - position);
    ++p;
  }
  return left;
}

uint64_t BlockCutter::EndsAt(size_t base) const {
  uint64_t equal;
  bool nextIsAnchor;
  if (m_size - base > 64) {
    equal = EqualMask64(m_data + base, m_anchor);
    nextIsAnchor = m_data[base + 64] == m_anchor;
  } else {
    equal = 0;
    for (size_t i = 0; base + i < m_size; ++i) equal |= uint64_t(m_data[base + i] == m_anchor) << i;
    nextIsAnchor = false;  // the end of the content is not an anchor byte
  }
  return equal & ~((equal >> 1) | (uint64_t(nextIsAnchor) << 63));
}

size_t BlockCutter::LengthAt(size_t start) {
  const size_t left = m_size - start;
  if (left <= kMinBlockLength) return left;
  const size_t from = start + kMinBlockLength;
  size_t base = from & ~size_t(63);
  if (base != m_base) {
    m_base = base;
    m_ends = EndsAt(base);
  }
  uint64_t ends = m_ends & (~uint64_t(0) << (from - base));
  while (ends == 0) {
    base += 64;
    if (base >= m_size) return left;
    m_base = base;
    ends = m_ends = EndsAt(base);
  }
  return base + static_cast<size_t>(__builtin_ctzll(ends)) - start;
}

int CBlockNode::Cut(const uint8_t*& position, const uint8_t* end, uint8_t anchor) {
  if (position >= end) return 0;
  const size_t length = CutLength(position, end, anchor);
  m_pData = position;
  m_nLength = static_cast<uint32_t>(length);
  m_nSum = CFilePatch::ByteSum(position, length);
  position += length;
  return 1;
}

bool CBlockNode::SameBytes(const CBlockNode& other) const {
  return m_nSum == other.m_nSum && m_nLength == other.m_nLength &&
         (m_nLength == 0 || std::memcmp(m_pData, other.m_pData, m_nLength) == 0);
}

// --- the index ---------------------------------------------------------------------------------

// Two independent lanes of 8 bytes, each multiplied and rotated, then a final mix: only where a
// block lands in the table depends on it, never which block is found.
uint64_t BlockIndex::HashOf(const uint8_t* block, size_t length) {
  constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
  uint64_t a = length * k2, b = ~length;
  size_t i = 0;
  if (length >= 16) {
    for (; i + 16 <= length; i += 16) {
      a = RotateLeft((a ^ Load8(block + i)) * k1, 29);
      b = RotateLeft((b ^ Load8(block + i + 8)) * k2, 31);
    }
    if (i < length) {  // the last 16 bytes, overlapping the ones before
      a = RotateLeft((a ^ Load8(block + length - 16)) * k1, 29);
      b = RotateLeft((b ^ Load8(block + length - 8)) * k2, 31);
    }
  } else {
    for (; i < length; ++i) a = (a ^ block[i]) * k1;
  }
  uint64_t h = a ^ RotateLeft(b, 32);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

size_t BlockIndex::Probe(const uint8_t* block, size_t length, uint64_t hash) const {
  // The upper 32 bits of the hash scaled to the table's size give the first slot.
  for (size_t at = FirstSlot(hash);; at = at + 1 == m_count ? 0 : at + 1) {
    const Slot slot = (*m_slots)[at];
    if (LengthOf(slot) == 0) return at;
    if (LengthOf(slot) == length) {
      ++m_comparisons;
      if (std::memcmp(m_data + OffsetOf(slot), block, length) == 0) return at;
    }
  }
}

// Slots only ever go from empty to a block, and then only to an earlier block of the same bytes,
// so a block's slot is where it would be had the blocks gone in one by one in some other order:
// the first empty slot from its first one, past blocks that differ. Which slot holds which block
// then depends on the order, but every lookup still finds the block it would, the earliest one.
void BlockIndex::InsertShared(size_t offset, size_t length, uint64_t hash, size_t& distinct,
                              size_t& comparisons) {
  const Slot mine = (uint64_t(length) << 32) | offset;
  for (size_t at = FirstSlot(hash);; at = at + 1 == m_count ? 0 : at + 1) {
    std::atomic_ref<Slot> slot((*m_slots)[at]);
    Slot seen = slot.load(std::memory_order_relaxed);
    if (seen == 0) {
      if (slot.compare_exchange_strong(seen, mine, std::memory_order_relaxed)) {
        ++distinct;
        return;
      }
      // Taken meanwhile: `seen` is what took it.
    }
    if (LengthOf(seen) != length) continue;
    ++comparisons;
    if (std::memcmp(m_data + OffsetOf(seen), m_data + offset, length) != 0) continue;
    // The same bytes: the earlier block stays.
    while (OffsetOf(seen) > offset &&
           !slot.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
    }
    return;
  }
}

size_t CountBlocks(const uint8_t* data, size_t size, uint8_t anchor, unsigned workers,
                   size_t minChunk) {
  const size_t chunks =
      std::max<size_t>(1, std::min<size_t>(workers, size / std::max<size_t>(minChunk, 1)));
  // Chunk k's cut from its own start: its first block starts (where the cut from the content's
  // start is looked for), how many blocks start in the chunk, and the first start after it.
  constexpr size_t kKept = 64;
  struct Counted {
    std::vector<size_t> starts;
    size_t blocks = 0;
    size_t next = 0;
  };
  std::vector<Counted> counted(chunks);
  InParts(chunks, workers, [&](size_t k) {
    Counted& c = counted[k];
    const size_t end = size * (k + 1) / chunks;
    BlockCutter cutter(data, size, anchor);
    size_t at = size * k / chunks;
    for (; at < end; at += cutter.LengthAt(at)) {
      if (c.starts.size() < kKept) c.starts.push_back(at);
      ++c.blocks;
    }
    c.next = at;
  });
  // The cut from the start goes through the chunks in order: block by block until it reaches a
  // start its chunk's own cut made, from where the two are the same.
  size_t blocks = counted[0].blocks;
  size_t at = counted[0].next;
  BlockCutter cutter(data, size, anchor);
  for (size_t k = 1; k < chunks; ++k) {
    const Counted& c = counted[k];
    const size_t end = size * (k + 1) / chunks;
    size_t seen = 0;  // c.starts[0, seen) lie before `at`
    while (at < end) {
      while (seen < c.starts.size() && c.starts[seen] < at) ++seen;
      if (seen < c.starts.size() && c.starts[seen] == at) {
        blocks += c.blocks - seen;
        at = c.next;
        break;
      }
      ++blocks;
      at += cutter.LengthAt(at);
    }
  }
  return blocks;
}

void BlockIndex::MakeTable(size_t blocks) {
  m_distinct = 0;
  m_count = blocks + blocks / 2 + 1;
  m_slots = std::make_unique<ZeroedTable<Slot>>(m_count);
}

void BlockIndex::Build(const uint8_t* data, size_t size, uint8_t anchor, unsigned workers) {
  m_data = data;
  // The blocks are counted first (on the workers), so that the table is made once at its final
  // size.
  MakeTable(CountBlocks(data, size, anchor, workers));
  // The blocks are cut and hashed a few ahead of their insertion, and the slot each one will
  // probe first is fetched meanwhile; they still go in strictly in order, so that of equal
  // blocks the earliest is kept.
  constexpr size_t kAhead = 16;
  struct Pending {
    size_t offset = 0, length = 0;
    uint64_t hash = 0;
  } ring[kAhead];
  BlockCutter cutter(data, size, anchor);
  size_t cutAt = 0, queued = 0, inserted = 0;
  auto queue = [&] {
    Pending& p = ring[queued % kAhead];
    p.offset = cutAt;
    p.length = cutter.LengthAt(cutAt);
    p.hash = HashOf(data + cutAt, p.length);
    __builtin_prefetch(&(*m_slots)[FirstSlot(p.hash)]);
    cutAt += p.length;
    ++queued;
  };
  while (cutAt < size && queued < kAhead) queue();
  while (inserted < queued) {
    const Pending p = ring[inserted % kAhead];
    ++inserted;
    if (cutAt < size) queue();
    Slot& slot = (*m_slots)[Probe(data + p.offset, p.length, p.hash)];
    if (slot == 0) {  // an equal earlier block stays the answer
      slot = (uint64_t(p.length) << 32) | p.offset;
      ++m_distinct;
    }
  }
}

void BlockIndex::Build(const uint8_t* data, size_t size, const BlockCuts& cuts, unsigned workers) {
  (void)size;
  m_data = data;
  MakeTable(cuts.Count());
  const std::vector<const BlockCuts::Run*> runs = cuts.Runs();
  std::atomic<size_t> distinct{0}, comparisons{0};
  // Each run's blocks are hashed a few ahead of their insertion, and the slot each one will probe
  // first is fetched meanwhile.
  InParts(runs.size(), workers, [&](size_t k) {
    const BlockCuts::Run& run = *runs[k];
    constexpr size_t kAhead = 16;
    struct Pending {
      size_t offset = 0, length = 0;
      uint64_t hash = 0;
    } ring[kAhead];
    BlockCuts::Reader reader(run);
    size_t at = run.start, queued = 0, inserted = 0, found = 0, compared = 0;
    auto queue = [&] {
      Pending& p = ring[queued % kAhead];
      p.offset = at;
      p.length = reader.Next();
      p.hash = HashOf(data + at, p.length);
      __builtin_prefetch(&(*m_slots)[FirstSlot(p.hash)]);
      at += p.length;
      ++queued;
    };
    while (queued < run.blocks && queued < kAhead) queue();
    while (inserted < queued) {
      const Pending p = ring[inserted % kAhead];
      ++inserted;
      if (queued < run.blocks) queue();
      InsertShared(p.offset, p.length, p.hash, found, compared);
    }
    distinct += found;
    comparisons += compared;
  });
  m_distinct = distinct;
  m_comparisons += comparisons;
}

const uint8_t* BlockIndex::Find(const uint8_t* block, size_t length) const {
  if (m_count == 0 || length == 0) return nullptr;
  const Slot slot = (*m_slots)[Probe(block, length, HashOf(block, length))];
  return LengthOf(slot) == 0 ? nullptr : m_data + OffsetOf(slot);
}

// --- cuts --------------------------------------------------------------------------------------

namespace {

void Append(BlockCuts::Run& run, size_t length) {
  if (length <= 0xFFFF) {
    run.lengths.push_back(static_cast<uint16_t>(length));
  } else {
    run.lengths.push_back(0);
    run.longer.push_back(static_cast<uint32_t>(length));
  }
  ++run.blocks;
}

}  // namespace

void BlockCuts::CutAll(const std::vector<Content>& contents, uint8_t anchor, unsigned workers,
                       size_t minChunk) {
  struct Part {
    size_t content, chunk, from, to;
  };
  std::vector<Part> parts;
  for (size_t c = 0; c < contents.size(); ++c) {
    const Content& content = contents[c];
    // Several chunks a worker, so that one held back by a busy machine leaves its share to others.
    const size_t chunks =
        std::max<size_t>(1, std::min<size_t>(workers > 1 ? size_t(4) * workers : 1,
                                             content.size / std::max<size_t>(minChunk, 1)));
    content.cuts->m_own.assign(chunks, Run{});
    content.cuts->m_junction.assign(chunks, Run{});
    for (size_t k = 0; k < chunks; ++k) {
      parts.push_back({c, k, content.size * k / chunks, content.size * (k + 1) / chunks});
    }
  }
  // Each chunk from its own start; its last block may end beyond it.
  InParts(parts.size(), workers, [&](size_t i) {
    const Part& part = parts[i];
    const Content& content = contents[part.content];
    Run& run = content.cuts->m_own[part.chunk];
    run.start = part.from;
    run.lengths.reserve((part.to - part.from) / 64);
    BlockCutter cutter(content.data, content.size, anchor);
    for (size_t at = part.from; at < part.to;) {
      const size_t length = cutter.LengthAt(at);
      Append(run, length);
      at += length;
    }
  });
  for (const Content& content : contents) content.cuts->Join(content.data, content.size, anchor);
}

// The cut from the content's start goes through the chunks in order: block by block until it
// reaches a start that the chunk's own cut made, from where the two are the same.
void BlockCuts::Join(const uint8_t* data, size_t size, uint8_t anchor) {
  auto endOf = [](const Run& run) {
    Reader reader(run);
    size_t at = run.start;
    for (size_t b = 0; b < run.blocks; ++b) at += reader.Next();
    return at;
  };
  m_blocks = m_own[0].blocks;
  size_t at = endOf(m_own[0]);
  BlockCutter cutter(data, size, anchor);
  const size_t chunks = m_own.size();
  for (size_t k = 1; k < chunks; ++k) {
    Run& own = m_own[k];
    Run& junction = m_junction[k];
    junction.start = at;
    const size_t end = size * (k + 1) / chunks;
    // Walks the own cut's starts alongside: `ownAt` is the start of its block number `taken`.
    Reader reader(own);
    size_t ownAt = own.start, taken = 0, longerTaken = 0;
    bool met = false;
    while (at < end) {
      while (taken < own.blocks && ownAt < at) {
        if (own.lengths[taken] == 0) ++longerTaken;
        ownAt += reader.Next();
        ++taken;
      }
      if (taken < own.blocks && ownAt == at) {
        met = true;
        break;
      }
      const size_t length = cutter.LengthAt(at);
      Append(junction, length);
      at += length;
    }
    m_blocks += junction.blocks;
    if (met) {
      own.start = ownAt;
      own.from = taken;
      own.longerFrom = longerTaken;
      own.blocks -= taken;
      m_blocks += own.blocks;
      at = endOf(own);
    } else {
      own = Run{};  // the junction holds every block of the chunk
      own.start = at;
    }
  }
}

std::vector<const BlockCuts::Run*> BlockCuts::Runs() const {
  std::vector<const Run*> runs;
  for (size_t k = 0; k < m_own.size(); ++k) {
    if (m_junction[k].blocks > 0) runs.push_back(&m_junction[k]);
    if (m_own[k].blocks > 0) runs.push_back(&m_own[k]);
  }
  return runs;
}

}  // namespace tlm
