#include "terminal/memory_reuse.h"

#include <malloc.h>

namespace tlm {

// A run allocates and frees buffers of up to a few megabytes for every file (transfer buffers,
// rebuilt stretches, windows of the work file). By default the allocator maps each block above
// 128 KiB afresh and unmaps it when it is freed, and trims the top of the heap, so every buffer's
// pages are faulted in and cleared by the system again, file after file. A first touch of a page
// costs several microseconds, far more on a virtual machine than the copy that fills the page:
// on an update of 200 files it was a fifth of the apply's processor time. Blocks up to 32 MiB (the
// largest threshold the allocator takes) now come from the heap and stay there for reuse; larger
// ones (a build's block index) are still mapped and returned. The peak memory does not grow: only
// memory already used is kept.
void KeepFreedMemoryForReuse() {
  constexpr int kKeepUpTo = 32 << 20;
  (void)mallopt(M_MMAP_THRESHOLD, kKeepUpTo);
  (void)mallopt(M_TRIM_THRESHOLD, 2 * kKeepUpTo);
}

}  // namespace tlm
