/*
 * Walks the patch document as a state machine fed with buffers of any size. Take first passes over
 * the bytes counted in m_skip, then gathers one field of m_want bytes in m_field; Step reads that
 * field and sets the next skip and the next field. Buffers must arrive in document order, starting
 * with its first byte. Damage is final, while after the last record the bytes are only counted.
 */
#include "container/document_meter.h"

#include <algorithm>

#include "container/patch_format.h"
#include "platform/little_endian.h"
#include "platform/record_format.h"

namespace tlm {
namespace pf = patch_format;
namespace rf = record_format;

void DocumentMeter::Want(Stage stage, size_t bytes) {
  m_stage = stage;
  m_want = bytes;
  m_field.clear();
}

void DocumentMeter::Take(const uint8_t* data, size_t size) {
  if (!m_started) {
    m_started = true;
    Want(Stage::kHeader, pf::kDeleteNamesOffset);
  }
  while (size > 0) {
    if (m_stage == Stage::kDamaged) return;
    // The skip goes before the stage: the last record's data can still be pending when the stage
    // is already kDone, and must not count as bytes beyond the document.
    if (m_skip > 0) {
      const uint64_t n = std::min<uint64_t>(m_skip, size);
      m_skip -= n;
      m_announced -= std::min(m_announced, n);
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (m_stage == Stage::kDone) {
      m_beyond += size;
      return;
    }
    const size_t n = std::min(m_want - m_field.size(), size);
    m_field.insert(m_field.end(), data, data + n);
    // Clamped at zero because the first header field is taken without having been announced; an
    // unsigned wrap would make Announced() huge.
    m_announced -= std::min<uint64_t>(m_announced, n);
    data += n;
    size -= n;
    if (m_field.size() == m_want) Step();
  }
}

void DocumentMeter::NextRecord() {
  if (m_recordsLeft == 0) {
    m_stage = Stage::kDone;
    return;
  }
  --m_recordsLeft;
  Want(Stage::kRecordHead, rf::kNameOffset);
}

void DocumentMeter::Step() {
  // This points into m_field, which Want clears, so each case reads its values before calling
  // Want.
  const uint8_t* f = m_field.data();
  switch (m_stage) {
    case Stage::kHeader: {
      const uint64_t deletes = le::LoadU16(f + pf::kDeleteCountOffset);
      m_skip = pf::kTextFieldSize * deletes;
      m_announced = m_skip + 6;
      Want(Stage::kHeaderTail, 6);  // record count and body offset
      return;
    }
    case Stage::kHeaderTail:
      m_recordsLeft = le::LoadU16(f);
      m_allowance = std::max(kTrailerAllowance, pf::HashTrailerLength(m_recordsLeft));
      NextRecord();
      return;
    case Stage::kRecordHead: {
      const size_t nameField = le::LoadU16(f + rf::kNameLengthOffset);
      if (!rf::TagMatches(f, rf::kFileTag) || nameField < rf::kMinNameField ||
          nameField > rf::kMaxNameField) {
        m_stage = Stage::kDamaged;
        return;
      }
      m_announced = nameField + rf::kTailSize;
      Want(Stage::kRecordFields, nameField + rf::kTailSize);
      return;
    }
    case Stage::kRecordFields: {
      const uint8_t* tail = f + m_field.size() - rf::kTailSize;
      m_newSize = le::LoadU32(tail + rf::kNewSizeOffset);
      // Both counts are widened to 64 bits so that their sum cannot wrap. With a new size of 10, 4
      // old and 6 new pieces pass, 4 and 7 are damaged.
      const uint64_t oldCount = le::LoadU32(tail + rf::kOldCountOffset);
      const uint64_t newCount = le::LoadU32(tail + rf::kNewCountOffset);
      // Every piece writes at least one byte of the new file (an emptied file's one piece
      // excepted), so a record cannot have more pieces than its file has bytes.
      if (oldCount + newCount > std::max<uint64_t>(m_newSize, 1)) {
        m_stage = Stage::kDamaged;
        return;
      }
      m_skip = oldCount * rf::kOldPieceSize;
      m_announced = m_skip + newCount * rf::kNewPieceHeadSize;
      m_newPiecesLeft = static_cast<uint32_t>(newCount);
      m_newBytes = 0;
      if (m_newPiecesLeft == 0) {
        NextRecord();
      } else {
        // Counted down when a head is asked for: of two pieces, 1 is left while the first head is
        // gathered and 0 during the second.
        --m_newPiecesLeft;
        Want(Stage::kNewPieceHead, rf::kNewPieceHeadSize);
      }
      return;
    }
    case Stage::kNewPieceHead: {
      const uint64_t length = le::LoadU32(f + rf::kNewPieceLength);
      // New pieces do not overlap and stay inside the new file: together they carry at most the
      // new size.
      m_newBytes += length;
      if (!rf::TagMatches(f, rf::kNewPieceTag) || m_newBytes > m_newSize) {
        m_stage = Stage::kDamaged;
        return;
      }
      m_skip = length;
      // Added, not assigned: the heads of later pieces are still in the count.
      m_announced += length;
      if (m_newPiecesLeft == 0) {
        // The data is passed over first; the next record's head follows it.
        NextRecord();
      } else {
        --m_newPiecesLeft;
        Want(Stage::kNewPieceHead, rf::kNewPieceHeadSize);
      }
      return;
    }
    case Stage::kDone:
    case Stage::kDamaged:
      return;
  }
}

}  // namespace tlm
