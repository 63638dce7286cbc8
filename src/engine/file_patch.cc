#include "engine/file_patch.h"

#include "engine/block_index.h"

namespace tlm {

CFilePatch::CFilePatch(RunContext& ctx) : m_ctx(ctx) {}

CFilePatch::~CFilePatch() = default;

void CFilePatch::FreeAll() {
  m_pOldData.clear();
  m_pOldData.shrink_to_fit();
  m_pNewData.clear();
  m_pNewData.shrink_to_fit();
  m_pBlockTree.reset();
  m_arrOldPatches.clear();
  m_arrNewPatches.clear();
  m_stored = StoredPieces();
}

uint64_t CFilePatch::OldPieceCount() const {
  return m_stored.inWorkFile ? m_stored.oldCount : m_arrOldPatches.size();
}

uint64_t CFilePatch::NewPieceCount() const {
  return m_stored.inWorkFile ? m_stored.newCount : m_arrNewPatches.size();
}

uint64_t CFilePatch::OldPieceBytes() const {
  if (m_stored.inWorkFile) return m_stored.oldBytes;
  uint64_t total = 0;
  for (const COldPatch& piece : m_arrOldPatches) total += piece.m_nLength;
  return total;
}

uint64_t CFilePatch::NewPieceBytes() const {
  if (m_stored.inWorkFile) return m_stored.newBytes;
  uint64_t total = 0;
  for (const CNewPatch& piece : m_arrNewPatches) total += piece.m_nLength;
  return total;
}

uint32_t CFilePatch::ByteSum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

}  // namespace tlm
