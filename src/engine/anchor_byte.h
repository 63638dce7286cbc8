#pragma once
// The anchor byte of the delta builder: the byte value at whose occurrences the old and the new
// content are cut into blocks. It is chosen from the statistics of the old content so that blocks
// come out with a fairly steady length: a value that occurs on average every 20 to T bytes, with
// T as small as possible (80, 130, ..., 480), and whose occurrences are spread most evenly. The
// applier never repeats the cut, so the choice only affects how well a patch compresses the
// change, never whether it applies.

#include <cstddef>
#include <cstdint>

namespace tlm {

// The gaps between the occurrences of one byte value in a content of N bytes: the first counted
// from position -1, the last up to position N, so there are count + 1 gaps adding up to N + 1.
// (Positions and counts are 64-bit so that contents above 2 GiB count correctly.)
struct ByteGapStats {
  uint64_t gapSum = 0;
  double sumOfSquares = 0;
  double mean = 0;
  double deviation = 0;
  int64_t lastPosition = -1;
  int64_t count = 0;
};

// The anchor byte for `data` (0 when no value qualifies, and for every content of 80 bytes or
// less). Ties of deviation go to the lower byte value.
uint8_t ChooseAnchorByte(const uint8_t* data, size_t length);

}  // namespace tlm
