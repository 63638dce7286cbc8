#include "engine/file_patch.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/block_index.h"
#include "engine/rebuilt_file.h"

namespace tlm {

CFilePatch::CFilePatch(RunContext& ctx) : m_ctx(ctx) {}

CFilePatch::~CFilePatch() = default;

void CFilePatch::FreeAll() {
  m_pOldData.clear();
  m_pNewData.clear();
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
  uint64_t total = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the sum of absolute differences against zero adds each half of a
  // 16-byte load into a 64-bit lane, which cannot overflow. Every applied file and every block of
  // a build is summed, and this runs at memory speed where eight bytes a step did not.
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes0 = zero;
  __m128i lanes1 = zero;
  for (; size - i >= 64; i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(data + i);
    lanes0 = _mm_add_epi64(lanes0, _mm_sad_epu8(_mm_loadu_si128(at), zero));
    lanes1 = _mm_add_epi64(lanes1, _mm_sad_epu8(_mm_loadu_si128(at + 1), zero));
    lanes0 = _mm_add_epi64(lanes0, _mm_sad_epu8(_mm_loadu_si128(at + 2), zero));
    lanes1 = _mm_add_epi64(lanes1, _mm_sad_epu8(_mm_loadu_si128(at + 3), zero));
  }
  for (; size - i >= 16; i += 16) {
    const auto* at = reinterpret_cast<const __m128i*>(data + i);
    lanes0 = _mm_add_epi64(lanes0, _mm_sad_epu8(_mm_loadu_si128(at), zero));
  }
  const __m128i lanes = _mm_add_epi64(lanes0, lanes1);
  total = static_cast<uint64_t>(_mm_cvtsi128_si64(lanes)) +
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#else
  // Eight bytes at a time: the bytes at even and at odd places are added into the four 16-bit
  // lanes of two accumulators, which are emptied before a lane can overflow (127 steps add at
  // most 127 * 2 * 255 < 65536 to a lane).
  constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
  while (size - i >= 8) {
    uint64_t lanes = 0;
    const size_t steps = std::min<size_t>((size - i) / 8, 127);
    for (size_t k = 0; k < steps; ++k, i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      lanes += (word & kLanes) + ((word >> 8) & kLanes);
    }
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
#endif
  for (; i < size; ++i) total += data[i];
  return static_cast<uint32_t>(total);
}

}  // namespace tlm
