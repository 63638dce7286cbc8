#pragma once
// How a terminal front end (tlm, the stub) has the C library's allocator treat freed memory.

namespace tlm {

// Keeps freed blocks of up to 32 MiB in the process for the next allocation, instead of handing
// them back to the system; call once at start, before the first large allocation.
void KeepFreedMemoryForReuse();

}  // namespace tlm
