#include "platform/mapped_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace tlm {
namespace {

// Each block starts with its size (so that MappedFree knows how it was made), padded to keep
// the caller's part 16-byte aligned.
constexpr size_t kHead = 16;

}  // namespace

void* MappedAllocate(size_t size) {
  if (size > SIZE_MAX - kHead) return nullptr;
  const size_t total = size + kHead;
  void* block = nullptr;
  if (total >= kMapFrom) {
    block = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
  } else {
    block = std::malloc(total);
    if (!block) return nullptr;
  }
  *static_cast<size_t*>(block) = total;
  return static_cast<char*>(block) + kHead;
}

void MappedFree(void* data) {
  if (!data) return;
  void* block = static_cast<char*>(data) - kHead;
  const size_t total = *static_cast<size_t*>(block);
  if (total >= kMapFrom) {
    ::munmap(block, total);
  } else {
    std::free(block);
  }
}

void ShareMallocArena() {
  (void)::mallopt(M_ARENA_MAX, 1);
}

void ReturnFreeMemory() {
  (void)::malloc_trim(0);
}

}  // namespace tlm
