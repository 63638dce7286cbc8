#pragma once
// Blocks of content and the lookup of the old content's blocks (delta builder).
//
// The old content is cut into blocks at the anchor byte (CBlockNode::Cut) and every block goes
// into a BlockIndex; each block of the new content, cut by the same rule, is looked up there.
// Find gives the earliest block of the old content with the same length and bytes (and so the
// same byte sum): the answer of an unbalanced search tree keyed by byte sum with equal sums
// inserted to the lower side, without the tree's cost when many blocks share one sum (a file of
// repeated blocks would make the tree a chain).
//
// The index is compact: one open-addressing table of 8-byte slots (32-bit offset and length of a
// distinct block) at a load of at most two thirds, so it costs at most 12 bytes per block of the
// old content. It keeps offsets into the old content, which must outlive it and stay unchanged.
// CFilePatch owns the index (m_pBlockTree) and drops it with the content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/file_content.h"

namespace tlm {

// One block of content: a range of a buffer owned elsewhere, with its byte sum.
struct CBlockNode {
  const uint8_t* m_pData = nullptr;
  uint32_t m_nLength = 0;
  uint32_t m_nSum = 0;

  // Takes the block that starts at `position` and moves `position` behind it; 0 when
  // `position` has reached `end`. A block is at least 50 bytes long unless it is the rest of the
  // content; it ends right before an anchor byte that is not followed by another anchor byte.
  int Cut(const uint8_t*& position, const uint8_t* end, uint8_t anchor);
  // Equal sum, equal length and equal bytes.
  bool SameBytes(const CBlockNode& other) const;
};

// The length of the block Cut would take at `position` (position < end), without its sum.
size_t CutLength(const uint8_t* position, const uint8_t* end, uint8_t anchor);

// The cuts of one content, for walking it block by block: LengthAt(start) is what CutLength
// gives at `start`, but the anchor bytes that can end a block are found 64 bytes at a time and
// the latest 64 bytes' findings are kept for the next block. The content must outlive the cutter.
class BlockCutter {
 public:
  BlockCutter(const uint8_t* data, size_t size, uint8_t anchor)
      : m_data(data), m_size(size), m_anchor(anchor) {}
  // The length of the block that starts at offset `start` (below the size).
  size_t LengthAt(size_t start);

 private:
  // Bit i set: the byte at base + i is an anchor byte not followed by another anchor byte.
  uint64_t EndsAt(size_t base) const;

  const uint8_t* m_data;
  size_t m_size;
  uint8_t m_anchor;
  size_t m_base = SIZE_MAX;  // the 64 bytes whose findings m_ends holds
  uint64_t m_ends = 0;
};

// The number of blocks BlockCutter cuts `data` into. A large content is counted in chunks of at
// least `minChunk` bytes on up to `workers` threads, each cut from its own start; the cut from
// the content's start takes over a chunk's blocks from the first block start the two share (cuts
// meet again within a few blocks), so the count is the same for any chunks and workers.
size_t CountBlocks(const uint8_t* data, size_t size, uint8_t anchor, unsigned workers,
                   size_t minChunk = size_t(1) << 20);

// The blocks BlockCutter cuts a content into, from its start, kept as their lengths (2 bytes a
// block), so that a content cut once can be walked block by block again without cutting. A large
// content is cut in chunks of at least `minChunk` bytes on several workers at once, each chunk
// from its own start; a chunk's blocks are taken from the first start its cut shares with the cut
// from the content's start, and the blocks before it are cut from that start on the caller's
// thread (cuts meet within a few blocks; where they never meet, every block of the chunk is cut
// there). So the blocks are the same for any chunks and workers.
class BlockCuts {
 public:
  // The blocks of one stretch of the content, in order.
  struct Run {
    size_t start = 0;   // where the first block starts
    size_t blocks = 0;  // how many there are
    // Lengths in order; 0 stands for a length of 65,536 or more, taken in order from `longer`.
    std::vector<uint16_t> lengths;
    std::vector<uint32_t> longer;
    size_t from = 0, longerFrom = 0;  // the run's first length in each
  };
  // Reads the lengths of a run in order.
  class Reader {
   public:
    explicit Reader(const Run& run)
        : m_lengths(run.lengths.data() + run.from), m_longer(run.longer.data() + run.longerFrom) {}
    size_t Next() {
      const uint16_t n = *m_lengths++;
      return n != 0 ? n : *m_longer++;
    }

   private:
    const uint16_t* m_lengths;
    const uint32_t* m_longer;
  };

  BlockCuts() = default;
  BlockCuts(const BlockCuts&) = delete;
  BlockCuts& operator=(const BlockCuts&) = delete;
  BlockCuts(BlockCuts&&) = default;
  BlockCuts& operator=(BlockCuts&&) = default;

  // Cuts every content of `contents` (each below 4 GiB) at `anchor`, their chunks on up to
  // `workers` threads at once.
  struct Content {
    BlockCuts* cuts;
    const uint8_t* data;
    size_t size;
  };
  static void CutAll(const std::vector<Content>& contents, uint8_t anchor, unsigned workers,
                     size_t minChunk = size_t(1) << 20);

  size_t Count() const { return m_blocks; }
  // The runs in content order: their blocks, one after another, are the content's blocks.
  std::vector<const Run*> Runs() const;

 private:
  void Join(const uint8_t* data, size_t size, uint8_t anchor);

  std::vector<Run> m_own;       // chunk k's own cut, from where it meets the cut from the start
  std::vector<Run> m_junction;  // the blocks before that meeting (chunk 0: none)
  size_t m_blocks = 0;
};

class BlockIndex {
 public:
  BlockIndex() = default;
  BlockIndex(const BlockIndex&) = delete;
  BlockIndex& operator=(const BlockIndex&) = delete;

  // Cuts `size` bytes (below 4 GiB) of `data` with `anchor` and holds every distinct block; of
  // equal blocks the earliest is kept. The blocks are counted on up to `workers` threads; they go
  // in on the caller's.
  void Build(const uint8_t* data, size_t size, uint8_t anchor, unsigned workers = 1);
  // The same from the content's blocks cut already; they go in on up to `workers` threads at
  // once, and the index holds the same blocks as if they had gone in one after another.
  void Build(const uint8_t* data, size_t size, const BlockCuts& cuts, unsigned workers);
  // The start of the earliest block of the indexed content that has the same bytes as the
  // `length` bytes at `block`, or nullptr.
  const uint8_t* Find(const uint8_t* block, size_t length) const;
  const uint8_t* Find(const CBlockNode& node) const { return Find(node.m_pData, node.m_nLength); }
  // Number of distinct blocks held.
  size_t DistinctBlocks() const { return m_distinct; }
  // Blocks compared byte for byte so far by Build and Find (what the index costs).
  size_t Comparisons() const { return m_comparisons; }
  // Bytes the index holds (its table).
  size_t MemoryBytes() const { return m_count * sizeof(Slot); }

 private:
  // A slot: the offset in the lower 32 bits, the length in the upper (0: empty; every block has at
  // least one byte).
  using Slot = uint64_t;
  static uint32_t OffsetOf(Slot s) { return static_cast<uint32_t>(s); }
  static uint32_t LengthOf(Slot s) { return static_cast<uint32_t>(s >> 32); }
  static uint64_t HashOf(const uint8_t* block, size_t length);
  size_t FirstSlot(uint64_t hash) const { return size_t(((hash >> 32) * m_count) >> 32); }
  // The slot that holds the block equal to `block`, or the empty slot where it would go.
  size_t Probe(const uint8_t* block, size_t length, uint64_t hash) const;
  // Puts in the block at `offset` from any thread: of equal blocks the earliest stays. Counts the
  // blocks it found new and the comparisons it made.
  void InsertShared(size_t offset, size_t length, uint64_t hash, size_t& distinct,
                    size_t& comparisons);
  void MakeTable(size_t blocks);

  const uint8_t* m_data = nullptr;
  // The table: m_count slots, zero-filled when made.
  std::unique_ptr<ZeroedTable<Slot>> m_slots;
  size_t m_count = 0;
  size_t m_distinct = 0;
  mutable size_t m_comparisons = 0;
};

}  // namespace tlm
