#include "engine/piece_coverage.h"

#include <algorithm>

#include "platform/record_format.h"

namespace tlm {

PieceCoverage::PieceCoverage(uint64_t oldSize, uint64_t newSize, uint64_t oldCount,
                             uint64_t newCount)
    : m_oldSize(oldSize), m_newSize(newSize), m_oldCount(oldCount), m_newCount(newCount) {}

PieceCoverage::Verdict PieceCoverage::CheckCounts() const {
  // Pieces are not empty, so a file has at most one piece per byte; an emptied file may carry
  // its one piece of no bytes.
  return m_oldCount + m_newCount > std::max<uint64_t>(m_newSize, 1) ? Verdict::kNotCovered
                                                                    : Verdict::kOk;
}

PieceCoverage::List PieceCoverage::Wants() const {
  if (m_failed) return List::kNone;
  if (!m_hasOld && m_oldFed < m_oldCount) return List::kOld;
  if (!m_hasNew && m_newFed < m_newCount) return List::kNew;
  return List::kNone;
}

PieceCoverage::Verdict PieceCoverage::Fault(Verdict verdict) {
  m_failed = true;
  return verdict;
}

PieceCoverage::Verdict PieceCoverage::AddOld(uint32_t oldOffset, uint32_t newOffset,
                                             uint32_t length) {
  const uint64_t end = uint64_t(newOffset) + length;
  // Lengths and ends are computed in 64 bits: nothing wraps at 4 GiB.
  if (length == 0 || !record_format::FitsIn(oldOffset, length, m_oldSize) ||
      !record_format::FitsIn(newOffset, length, m_newSize) ||
      (m_oldFed > 0 && end <= m_lastOldEnd)) {
    return Fault(Verdict::kBadOldPiece);
  }
  if (m_oldFed > 0 && newOffset < m_lastOldEnd) {
    m_oldReachBack = std::max<uint64_t>(m_oldReachBack, m_lastOldEnd - newOffset);
  }
  ++m_oldFed;
  m_lastOldEnd = end;
  m_oldWaiting = Range{newOffset, end};
  m_hasOld = true;
  return Settle();
}

PieceCoverage::Verdict PieceCoverage::AddNew(uint32_t newOffset, uint32_t length) {
  const bool emptied = length == 0 && m_newSize == 0;
  if ((length == 0 && !emptied) || !record_format::FitsIn(newOffset, length, m_newSize) ||
      (m_newFed > 0 && newOffset < m_lastNewEnd)) {
    return Fault(Verdict::kBadNewPiece);
  }
  const uint64_t end = uint64_t(newOffset) + length;
  ++m_newFed;
  m_lastNewEnd = end;
  m_newWaiting = Range{newOffset, end};
  m_hasNew = true;
  return Settle();
}

PieceCoverage::Verdict PieceCoverage::Settle() {
  // A piece is taken once the next piece of the other list is known, or that list is done. Any
  // piece that starts within what is written so far may be taken, and taking it never hurts:
  // the written stretch only grows. New pieces go first, so that one lying over an old piece the
  // fine builder wrote across a few changed bytes is taken before that old piece ends.
  while ((m_hasOld || m_oldFed == m_oldCount) && (m_hasNew || m_newFed == m_newCount) &&
         (m_hasOld || m_hasNew)) {
    const bool takeNew = m_hasNew && m_newWaiting.begin <= m_reach;
    if (!takeNew && !(m_hasOld && m_oldWaiting.begin <= m_reach)) {
      return Fault(Verdict::kNotCovered);
    }
    const Range piece = takeNew ? m_newWaiting : m_oldWaiting;
    (takeNew ? m_hasNew : m_hasOld) = false;
    m_reach = std::max(m_reach, piece.end);
  }
  return Verdict::kOk;
}

}  // namespace tlm
