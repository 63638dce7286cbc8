#pragma once
// PieceCoverage: the rule by which the pieces of one record describe its new file, kept in one
// place. The record reader refuses a record that breaks it as damaged; the delta builder keeps
// the fine builder's pieces only when they follow it, so every record a build writes is one the
// reader takes.
//
// For a record of an old file of `oldSize` bytes and a new file of `newSize` bytes:
// - there are at most max(newSize, 1) pieces in all;
// - every piece lies inside the new file, an old piece inside the old file as well;
// - no piece is empty, except the one new piece of no bytes at offset 0 that the classic rules
//   give a file emptied to nothing;
// - every old piece ends after the old piece before it; every new piece starts no earlier than
//   where the new piece before it ends (the order builders write them in);
// - the pieces write every byte of the new file, as seen by merging the two lists: the next
//   piece of either list is taken once it starts no later than where the pieces taken so far
//   reach (the new list's first), and the merge must neither get stuck with both next pieces
//   starting beyond that nor end short of `newSize`. This takes the classic builder's pieces
//   (old pieces grown back over the ones before, new pieces in the gaps) and the fine
//   builder's (new pieces lying over an old piece joined across a few changed bytes).
// How far old pieces reach back: the most bytes by which an old piece starts before the end of
// the old piece before it (0 when none does). An applier that writes the file front to back knows
// from it how far ahead to look for pieces that still write into a stretch.
//
// The caller feeds each list in its own order, one piece at a time, from the list Wants() names.
// The two lists are merged while one waiting piece of each is held, so memory does not grow with
// the number of pieces and a reader can walk them straight from the work file.

#include <cstdint>

namespace tlm {

class PieceCoverage {
 public:
  enum class Verdict {
    kOk,
    kBadOldPiece,  // an old piece outside its files, empty, or not ending after the one before
    kBadNewPiece,  // a new piece outside the new file, empty, or overlapping the one before
    kNotCovered,   // too many pieces, or a stretch of the new file that no piece writes
  };
  enum class List { kOld, kNew, kNone };

  PieceCoverage(uint64_t oldSize, uint64_t newSize, uint64_t oldCount, uint64_t newCount);

  // kNotCovered when the counts alone break the rule; ask before feeding any piece, so that a
  // hostile count is refused before it drives a long loop.
  Verdict CheckCounts() const;
  // The list whose next piece is wanted; kNone once every piece has been taken or one broke
  // the rule.
  List Wants() const;
  // Feed the next piece of the list Wants() named. Anything but kOk ends the walk.
  Verdict AddOld(uint32_t oldOffset, uint32_t newOffset, uint32_t length);
  Verdict AddNew(uint32_t newOffset, uint32_t length);

  // Once every piece is taken: whether they reach the new size (every byte of the new file is
  // written; true without pieces only for an empty new file), and how far old pieces reach back.
  bool Covers() const { return m_reach == m_newSize; }
  uint64_t OldReachBack() const { return m_oldReachBack; }

 private:
  struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;
  };
  Verdict Fault(Verdict verdict);
  // Takes waiting pieces while the next piece of both lists is known (see the rule above).
  Verdict Settle();

  uint64_t m_oldSize;
  uint64_t m_newSize;
  uint64_t m_oldCount;
  uint64_t m_newCount;
  uint64_t m_oldFed = 0;
  uint64_t m_newFed = 0;
  Range m_oldWaiting;
  Range m_newWaiting;
  bool m_hasOld = false;
  bool m_hasNew = false;
  uint64_t m_lastOldEnd = 0;
  uint64_t m_lastNewEnd = 0;
  uint64_t m_reach = 0;  // [0, m_reach) is written by the pieces taken so far
  uint64_t m_oldReachBack = 0;
  bool m_failed = false;
};

}  // namespace tlm
