/*
 * Turns a requested thread count into one of at most kMaxWorkers, where 0 asks for the cores the
 * calling thread may run on.
 */
#include "platform/worker_count.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tlm {

unsigned AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return std::min(static_cast<unsigned>(count), kMaxWorkers);
  }
  // hardware_concurrency may return 0, which the clamp raises to 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
}

unsigned WorkersFor(unsigned asked) {
  return asked == 0 ? AvailableCores() : std::min(asked, kMaxWorkers);
}

}  // namespace tlm
