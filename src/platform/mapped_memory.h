#pragma once
// Memory for the compressors' large tables (xz and zstd encoders, tens of MiB each), taken from
// the system and given back to it when freed. malloc keeps a freed block of up to 32 MiB in the
// arena of the thread that freed it once it has raised its mapping threshold, so that encoders
// made and ended on several threads one after another leave their pages resident: the private
// memory of a build would follow the most that each thread ever held, not what is in use.

#include <cstddef>

namespace tlm {

// Like malloc (16-byte aligned, nullptr when out of memory); blocks from kMapFrom bytes on are
// mappings of their own. Free with MappedFree only.
void* MappedAllocate(size_t size);
void MappedFree(void* data);

constexpr size_t kMapFrom = size_t{256} << 10;

// From now on threads started anew allocate from malloc's main arena instead of arenas of their
// own: a thread's arena keeps the free space at its end resident after the thread has gone
// (malloc_trim gives back only the main arena's), so that what each worker of a build once held
// would stay in the private memory. For the rest of the process: malloc fixes its limit of
// arenas the first time a thread needs one of its own, so setting it back would change nothing.
void ShareMallocArena();

// Gives the whole free pages of malloc's arenas back to the system: after a phase that freed
// many small blocks (lists of 100,000 names), before one that needs the room for large tables.
void ReturnFreeMemory();

}  // namespace tlm
