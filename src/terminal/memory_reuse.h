#pragma once
// How a terminal front end (tlm, the stub) has the C library's allocator treat freed memory.

namespace tlm {

// Keeps freed blocks of up to 32 MiB in the process for the next allocation, instead of handing
// them back to the system; call once at start, before the first large allocation.
void KeepFreedMemoryForReuse();

// Has every thread allocate from a few shared pools: the freed blocks KeepFreedMemoryForReuse
// keeps then serve the next record on any worker, instead of staying in the pool of the thread
// that freed them. For an apply, whose workers each take a large file at once; call before the
// first thread starts.
void ShareFreedMemoryAmongThreads();

}  // namespace tlm
