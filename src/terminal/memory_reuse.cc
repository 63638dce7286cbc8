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

// By default each thread gets a pool of its own (up to 8 per core), and what one worker frees
// only that worker reuses: an apply on 15 workers of 24 large files kept 96 MiB of private memory,
// 50 MiB with two pools (and 41 MiB on 4 workers either way), in the same time. Builds keep the
// default: their many small allocations on every worker measured up to a tenth slower with two.
void ShareFreedMemoryAmongThreads() {
  (void)mallopt(M_ARENA_MAX, 2);
}

}  // namespace tlm
