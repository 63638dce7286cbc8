#pragma once
// The anchor byte of the delta builder: the byte value at whose occurrences the old and the new
// content are cut into blocks. It is chosen from the statistics of the old content so that blocks
// come out with a fairly steady length: a value that occurs on average every 20 to T bytes, with
// T as small as possible (80, 130, ..., 480), and whose occurrences are spread most evenly. The
// applier never repeats the cut, so the choice only affects how well a patch compresses the
// change, never whether it applies.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tlm {

// The anchor byte for `data` (0 when no value qualifies, and for every content of 80 bytes or
// less). Ties of deviation go to the lower byte value. The statistics are counted in chunks of at
// least `minChunk` bytes on up to `workers` threads; the result does not depend on either.
uint8_t ChooseAnchorByte(const uint8_t* data, size_t length, unsigned workers = 1,
                         size_t minChunk = size_t(1) << 20);

// The exact integer statistics the choice is made from: for every byte value, how often it occurs
// and, for a value that occurs, the sum of its gaps' squares (the first gap counted from position
// -1, the last up to position `length`; 0 for a value that never occurs), counted as
// ChooseAnchorByte counts them.
struct GapTotals {
  std::array<uint64_t, 256> squares{};
  std::array<uint64_t, 256> counts{};
};
GapTotals CountGaps(const uint8_t* data, size_t length, unsigned workers, size_t minChunk);

}  // namespace tlm
