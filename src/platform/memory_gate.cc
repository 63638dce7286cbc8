/*
 * Counts granted bytes under one mutex; a Take that does not fit sleeps until a Give lowers the
 * count.
 */
#include "platform/memory_gate.h"

#include <algorithm>

namespace tlm {

void MemoryGate::Take(uint64_t bytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The min stops unsigned wrap: budget 100, taken 150 leaves 0.
  m_freed.wait(lock,
               [&] { return m_taken == 0 || bytes <= m_budget - std::min(m_budget, m_taken); });
  m_taken += bytes;
  m_peak = std::max(m_peak, m_taken);
}

void MemoryGate::Give(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taken -= std::min(bytes, m_taken);
  }
  // Wakes all, as waiters need different amounts.
  m_freed.notify_all();
}

uint64_t MemoryGate::Taken() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_taken;
}

uint64_t MemoryGate::Peak() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_peak;
}

}  // namespace tlm
