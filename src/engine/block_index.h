#pragma once
// Blocks of content and the lookup of the old content's blocks (delta builder).
//
// The old content is cut into blocks at the anchor byte (CBlockNode::Cut) and every block goes
// into a BlockIndex; each block of the new content, cut by the same rule, is looked up there.
// Find gives the earliest block of the old content with the same byte sum, length and bytes;
// that is the answer of an unbalanced search tree keyed by byte sum with equal sums inserted to
// the lower side, without the tree's cost when many blocks share one sum (a file of repeated
// blocks would make the tree a chain). The index keeps pointers into the old content: the
// content must outlive it. CFilePatch owns the index (m_pBlockTree) and drops it with the
// content.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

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

class BlockIndex {
 public:
  BlockIndex() = default;
  BlockIndex(const BlockIndex&) = delete;
  BlockIndex& operator=(const BlockIndex&) = delete;

  // Cuts `size` bytes of `data` with `anchor` and inserts every block in file order.
  void Build(const uint8_t* data, size_t size, uint8_t anchor);
  // Adds a block; blocks must be inserted in file order. A block equal to one already held is
  // not stored again (the earlier one is the answer for both).
  void Insert(const CBlockNode& node);
  // The earliest inserted block that has the same bytes as `node`, or nullptr.
  const CBlockNode* Find(const CBlockNode& node) const;
  // Number of distinct blocks held.
  size_t DistinctBlocks() const { return m_blocks.size(); }
  // Blocks compared byte for byte so far by Insert and Find (what the index costs).
  size_t Comparisons() const { return m_comparisons; }

 private:
  static constexpr uint32_t kNoBlock = UINT32_MAX;
  static size_t KeyOf(const CBlockNode& node);

  std::vector<CBlockNode> m_blocks;
  // Blocks whose keys collide, chained by index.
  std::vector<uint32_t> m_nextWithKey;
  std::unordered_map<size_t, uint32_t> m_firstWithKey;
  mutable size_t m_comparisons = 0;
};

}  // namespace tlm
