// Blocks of content and the lookup of the old content's blocks.

#include "engine/block_index.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "engine/file_patch.h"

namespace tlm {
namespace {

constexpr uint32_t kMinBlockLength = 50;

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

uint64_t BlockIndex::HashOf(const uint8_t* block, size_t length) {
  const uint64_t h =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(block), length));
  return h;
}

size_t BlockIndex::Probe(const uint8_t* block, size_t length, uint64_t hash) const {
  // The upper 32 bits of the hash scaled to the table's size give the first slot.
  size_t at = static_cast<size_t>(((hash >> 32) * m_slots.size()) >> 32);
  for (;; at = at + 1 == m_slots.size() ? 0 : at + 1) {
    const Slot& slot = m_slots[at];
    if (slot.length == 0) return at;
    if (slot.length == length) {
      ++m_comparisons;
      if (std::memcmp(m_data + slot.offset, block, length) == 0) return at;
    }
  }
}

void BlockIndex::Build(const uint8_t* data, size_t size, uint8_t anchor) {
  m_data = data;
  m_distinct = 0;
  // A first pass counts the blocks, so that the table is made once at its final size.
  size_t blocks = 0;
  for (const uint8_t* p = data; p < data + size; p += CutLength(p, data + size, anchor)) ++blocks;
  m_slots.assign(blocks + blocks / 2 + 1, Slot{});
  for (const uint8_t* p = data; p < data + size;) {
    const size_t length = CutLength(p, data + size, anchor);
    Slot& slot = m_slots[Probe(p, length, HashOf(p, length))];
    if (slot.length == 0) {  // an equal earlier block stays the answer
      slot.offset = static_cast<uint32_t>(p - data);
      slot.length = static_cast<uint32_t>(length);
      ++m_distinct;
    }
    p += length;
  }
}

const uint8_t* BlockIndex::Find(const uint8_t* block, size_t length) const {
  if (m_slots.empty() || length == 0) return nullptr;
  const Slot& slot = m_slots[Probe(block, length, HashOf(block, length))];
  return slot.length == 0 ? nullptr : m_data + slot.offset;
}

}  // namespace tlm
