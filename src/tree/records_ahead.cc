#include "tree/records_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace tlm {

RecordsAhead::RecordsAhead(std::vector<Item> plan, FileSystem& files, BuildFunction build,
                           unsigned workers)
    : m_plan(std::move(plan)),
      m_files(files),
      m_build(std::move(build)),
      m_workers(workers == 0 ? 1 : workers),
      m_state(m_plan.size(), State::kOpen),
      m_built(m_plan.size()) {}

void RecordsAhead::Start() {
  size_t ahead = 0;
  for (const Item& item : m_plan) ahead += item.kind == Kind::kAhead;
  // A thread costs more than building a few small pairs.
  const size_t threads = std::min<size_t>(m_workers - 1, ahead / 4);
  m_windowItems = kWindowItems * (threads + 1);
  m_windowBytes = std::min(kWindowBytes * (threads + 1), kMaxWindowBytes);
  m_written.resize(threads);
  try {
    m_threads.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
      const unsigned builder = static_cast<unsigned>(t + 1);
      m_threads.emplace_back([this, builder] { Work(builder); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the run and the workers there are build every item.
  }
}

void RecordsAhead::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_forWorkers.notify_all();
  m_forRun.notify_all();
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  m_written.clear();
  m_givenBack.clear();
}

void RecordsAhead::GiveBack::operator()(Built* built) const {
  std::unique_ptr<Built> owned(built);
  // Only the run gives records back, and it alone starts and stops the workers.
  if (ahead != nullptr && owned->builder != 0 && !ahead->m_threads.empty()) {
    ahead->m_givenBack.push_back(std::move(owned));
  }
}

void RecordsAhead::PassWrittenLocked(std::vector<std::unique_ptr<Built>>& overflow) {
  for (std::unique_ptr<Built>& built : m_givenBack) {
    const size_t worker = built->builder - 1;
    Written* to = worker < m_written.size() ? &m_written[worker] : nullptr;
    if (to != nullptr && (to->records.empty() || to->bytes + built->bytes <= kWrittenBytes)) {
      to->bytes += built->bytes;
      to->records.push_back(std::move(built));
    } else {
      overflow.push_back(std::move(built));
    }
  }
  m_givenBack.clear();
}

// Items are built ahead in walk order, never past an item the run builds itself before the run
// has gone beyond it, and only while the window has room (one item always fits).
size_t RecordsAhead::ClaimLocked() {
  while (m_next < m_plan.size()) {
    const Item& item = m_plan[m_next];
    if (item.kind == Kind::kRun) {
      if (m_current <= m_next) return kNone;
      ++m_next;
      continue;
    }
    if (item.kind == Kind::kSkip || item.kind == Kind::kRunShared ||
        m_state[m_next] != State::kOpen) {
      ++m_next;
      continue;
    }
    // While the run builds a shared item, whose build holds memory of its own, a quarter.
    const uint64_t windowBytes =
        m_current < m_plan.size() && m_plan[m_current].kind == Kind::kRunShared ? m_windowBytes / 4
                                                                                : m_windowBytes;
    if (m_aheadItems > 0 &&
        (m_aheadItems >= m_windowItems || m_aheadBytes + item.bytes > windowBytes)) {
      m_windowFull = true;
      return kNone;
    }
    m_state[m_next] = State::kClaimed;
    ++m_aheadItems;
    m_aheadBytes += item.bytes;
    return m_next++;
  }
  return kNone;
}

bool RecordsAhead::ClaimBatchLocked(std::vector<size_t>& claimed) {
  claimed.clear();
  uint64_t bytes = 0;
  while (claimed.size() < kClaimItems && (claimed.empty() || bytes < kClaimBytes)) {
    const size_t index = ClaimLocked();
    if (index == kNone) break;
    claimed.push_back(index);
    bytes += m_plan[index].bytes;
  }
  return !claimed.empty();
}

std::unique_ptr<RecordsAhead::Built> RecordsAhead::BuildOne(size_t index, unsigned builder) {
  try {
    auto built = std::make_unique<Built>(m_files);
    built->builder = builder;
    built->bytes = m_plan[index].bytes;
    built->result = m_build(index, built->record, builder);
    return built;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool RecordsAhead::PublishLocked(std::vector<Finished>& finished) {
  bool wake = false;
  for (Finished& f : finished) {
    if (f.built) {
      m_built[f.index] = std::move(f.built);
      m_state[f.index] = State::kDone;
    } else {
      // Left to the run, which builds it in its own context when it gets there.
      m_state[f.index] = State::kOpen;
      --m_aheadItems;
      m_aheadBytes -= m_plan[f.index].bytes;
    }
    wake = wake || m_runWaitsFor.load(std::memory_order_relaxed) == f.index;
  }
  finished.clear();
  return wake;
}

bool RecordsAhead::RunSeemsToWaitFor(const std::vector<Finished>& finished) const {
  const size_t waited = m_runWaitsFor.load(std::memory_order_relaxed);
  for (const Finished& f : finished)
    if (f.index == waited) return true;
  return false;
}

void RecordsAhead::Work(unsigned builder) {
  Written& mine = m_written[builder - 1];
  std::vector<std::unique_ptr<Built>> written;
  std::vector<size_t> claimed;
  std::vector<Finished> finished;
  claimed.reserve(kClaimItems);
  finished.reserve(kClaimItems);
  for (;;) {
    written.clear();  // the records the run has written, freed outside the lock
    {
      std::unique_lock lock(m_mutex);
      while (!m_stop && !ClaimBatchLocked(claimed) && mine.records.empty()) {
        ++m_idleWorkers;
        m_forWorkers.wait(lock);
        --m_idleWorkers;
      }
      if (m_stop) return;
      written.swap(mine.records);
      mine.bytes = 0;
    }
    // Once memory runs out, the items left are handed back unbuilt, and this worker ends: the
    // others build the rest.
    bool outOfMemory = false;
    for (size_t k = 0; k < claimed.size(); ++k) {
      std::unique_ptr<Built> built = outOfMemory ? nullptr : BuildOne(claimed[k], builder);
      outOfMemory = outOfMemory || built == nullptr;
      finished.push_back({claimed[k], std::move(built)});
      if (k + 1 < claimed.size() && !outOfMemory && !RunSeemsToWaitFor(finished)) continue;
      bool wake = false;
      {
        std::lock_guard lock(m_mutex);
        wake = PublishLocked(finished);
      }
      if (wake) m_forRun.notify_one();
    }
    if (outOfMemory) return;
  }
}

// Idle workers are woken when the run has gone past an item it built itself, and when the window
// that stopped them is half empty again: each wake-up then builds many items, not one.
RecordsAhead::BuiltPtr RecordsAhead::Take(size_t index) {
  std::vector<std::unique_ptr<Built>> overflow;  // freed here, after the lock
  std::unique_lock lock(m_mutex);
  PassWrittenLocked(overflow);
  m_current = index;
  bool wake = m_idleWorkers > 0 && m_next < m_plan.size() && m_plan[m_next].kind == Kind::kRun &&
              index > m_next;
  auto wakeWorkers = [&] {
    if (!wake) return;
    lock.unlock();
    m_forWorkers.notify_all();
  };
  for (;;) {
    if (m_state[index] == State::kDone) {
      --m_aheadItems;
      m_aheadBytes -= m_plan[index].bytes;
      if (m_windowFull && m_aheadItems <= m_windowItems / 2 && m_aheadBytes <= m_windowBytes / 2) {
        m_windowFull = false;
        wake = wake || m_idleWorkers > 0;
      }
      BuiltPtr built(m_built[index].release(), GiveBack{this});
      wakeWorkers();
      return built;
    }
    if (m_state[index] == State::kOpen) {
      m_state[index] = State::kClaimed;  // by the run, which builds it itself
      wakeWorkers();
      return BuiltPtr(nullptr, GiveBack{this});
    }
    // A worker is building it: build the next item meanwhile rather than wait.
    if (size_t next = ClaimLocked(); next != kNone) {
      lock.unlock();
      std::vector<Finished> finished;
      finished.push_back({next, BuildOne(next, 0)});
      lock.lock();
      (void)PublishLocked(finished);  // the run itself is the one that waits
      continue;
    }
    m_runWaitsFor = index;
    m_forRun.wait(lock);
    m_runWaitsFor = kNone;
  }
}

}  // namespace tlm
