#pragma once
// A budget of bytes shared by work that runs at once on several threads (the encoders of the
// second format's sections): each piece of work takes its share before it starts and gives it
// back as it frees the memory, and waits while its share does not fit beside those taken. A
// share larger than the budget is granted when nothing else is taken, so that all work ends.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tlm {

class MemoryGate {
 public:
  explicit MemoryGate(uint64_t budget) : m_budget(budget) {}
  MemoryGate(const MemoryGate&) = delete;
  MemoryGate& operator=(const MemoryGate&) = delete;

  // Waits until `bytes` fit (or nothing is taken), then takes them.
  void Take(uint64_t bytes);
  // Gives back `bytes` of what was taken (a share may be given back in parts).
  void Give(uint64_t bytes);

  uint64_t budget() const { return m_budget; }
  // What is taken now, and the most that was taken at once so far.
  uint64_t Taken();
  uint64_t Peak();

 private:
  const uint64_t m_budget;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  uint64_t m_taken = 0;
  uint64_t m_peak = 0;
};

}  // namespace tlm
