#pragma once
// The matcher of the second format: finds, for a new file, the stretches of its old content (its
// own old file and other old files of the tree) that it repeats exactly or nearly, and writes
// them as copy, difference and literal pieces (Patch2PieceWriter).
//
// An index of the old content gives an exact match at a position; the match is then grown
// forward and backward for as long as at least half of the bytes agree, so that a stretch in
// which a few bytes changed (a shifted address in an executable) becomes one difference piece
// whose changed bytes are small values among zeros, rather than many short copies.
//
// Two indexes: by default a hash table of sampled old positions (1 to 2 bytes per old byte, built
// in one pass; a run of bytes that goes on equal where the match followed so far points is taken
// without a search), with `suffixArray` a suffix array (libdivsufsort), which finds the longest
// match at every position at many times the cost; its old content above windowBytes is cut into
// overlapping windows, each part of the new file matched against the window at the corresponding
// place, so that it never exceeds 4 bytes per window byte. The new file is cut into parts of
// partBytes, matched on several threads at once; the pieces do not depend on the thread count.

#include <cstdint>
#include <vector>

#include "engine/patch2_records.h"

namespace tlm {

struct Patch2Corpus {
  struct Part {
    uint32_t source = 0;  // 0 the own old file, k the record's k-th listed source
    const uint8_t* data = nullptr;
    uint64_t size = 0;
  };
  std::vector<Part> parts;
};

struct Patch2MatchOptions {
  int threads = 1;
  // The suffix array (slow, the longest match everywhere) instead of the hash index.
  bool suffixArray = false;
  // With the suffix array, old content above this is matched window by window.
  uint64_t windowBytes = uint64_t{256} << 20;
  // New content is cut into parts of this size, matched on their own (on the threads at hand).
  uint64_t partBytes = uint64_t{4} << 20;
};

// Writes the pieces that make `newData` from `corpus` into `out`, front to back. Nothing here
// fails: content that matches nothing becomes literal pieces.
void MatchPatch2(const Patch2Corpus& corpus, const uint8_t* newData, uint64_t newSize,
                 const Patch2MatchOptions& options, Patch2PieceWriter& out);

}  // namespace tlm
