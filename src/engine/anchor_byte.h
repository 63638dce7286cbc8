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

// The anchor byte for `data` (0 when no value qualifies, and for every content of 80 bytes or
// less). Ties of deviation go to the lower byte value.
uint8_t ChooseAnchorByte(const uint8_t* data, size_t length);

}  // namespace tlm
