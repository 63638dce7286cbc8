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
}

uint32_t CFilePatch::ByteSum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

}  // namespace tlm
