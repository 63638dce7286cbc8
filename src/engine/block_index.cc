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

int CBlockNode::Cut(const uint8_t*& position, const uint8_t* end, uint8_t anchor) {
  if (position >= end) return 0;
  const size_t left = static_cast<size_t>(end - position);
  size_t length = left;
  if (left > kMinBlockLength) {
    // The cut falls before an anchor byte at index 50 or later that is not followed by another
    // anchor byte (the end of the content counts as not an anchor byte).
    const uint8_t* p = position + kMinBlockLength;
    while (p < end) {
      p = static_cast<const uint8_t*>(std::memchr(p, anchor, static_cast<size_t>(end - p)));
      if (p == nullptr) break;
      if (p + 1 == end || p[1] != anchor) {
        length = static_cast<size_t>(p - position);
        break;
      }
      ++p;
    }
  }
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

size_t BlockIndex::KeyOf(const CBlockNode& node) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(node.m_pData), node.m_nLength));
}

void BlockIndex::Build(const uint8_t* data, size_t size, uint8_t anchor) {
  const uint8_t* position = data;
  CBlockNode node;
  while (node.Cut(position, data + size, anchor)) Insert(node);
}

void BlockIndex::Insert(const CBlockNode& node) {
  auto [it, fresh] = m_firstWithKey.try_emplace(KeyOf(node), uint32_t(m_blocks.size()));
  if (!fresh) {
    uint32_t at = it->second;
    for (;;) {
      ++m_comparisons;
      if (m_blocks[at].SameBytes(node)) return;  // the earlier block stays the answer
      if (m_nextWithKey[at] == kNoBlock) break;
      at = m_nextWithKey[at];
    }
    m_nextWithKey[at] = uint32_t(m_blocks.size());
  }
  m_blocks.push_back(node);
  m_nextWithKey.push_back(kNoBlock);
}

const CBlockNode* BlockIndex::Find(const CBlockNode& node) const {
  auto it = m_firstWithKey.find(KeyOf(node));
  if (it == m_firstWithKey.end()) return nullptr;
  for (uint32_t at = it->second; at != kNoBlock; at = m_nextWithKey[at]) {
    ++m_comparisons;
    if (m_blocks[at].SameBytes(node)) return &m_blocks[at];
  }
  return nullptr;
}

}  // namespace tlm
