#include "tree/records_ahead.h"

#include <new>
#include <system_error>

namespace tlm {

RecordsAhead::RecordsAhead(std::vector<Item> plan, FileSystem& files, BuildFunction build)
    : m_plan(std::move(plan)),
      m_files(files),
      m_build(std::move(build)),
      m_state(m_plan.size(), State::kOpen),
      m_built(m_plan.size()) {}

void RecordsAhead::Start() {
  size_t ahead = 0;
  for (const Item& item : m_plan) ahead += item.kind == Kind::kAhead;
  // A thread costs more than building one or two small pairs.
  if (ahead < 4) return;
  try {
    m_thread = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No second thread to be had: the run builds every item itself.
  }
}

void RecordsAhead::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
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
    if (item.kind == Kind::kSkip || m_state[m_next] != State::kOpen) {
      ++m_next;
      continue;
    }
    if (m_aheadItems > 0 &&
        (m_aheadItems >= kWindowItems || m_aheadBytes + item.bytes > kWindowBytes)) {
      return kNone;
    }
    m_state[m_next] = State::kClaimed;
    ++m_aheadItems;
    m_aheadBytes += item.bytes;
    return m_next++;
  }
  return kNone;
}

bool RecordsAhead::BuildAhead(size_t index) {
  std::unique_ptr<Built> built;
  try {
    built = std::make_unique<Built>(m_files);
    built->result = m_build(index, built->record);
  } catch (const std::bad_alloc&) {
    built.reset();
  }
  const bool done = built != nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (done) {
      m_built[index] = std::move(built);
      m_state[index] = State::kDone;
    } else {
      // Left to the run, which builds it in its own context when it gets there.
      m_state[index] = State::kOpen;
      --m_aheadItems;
      m_aheadBytes -= m_plan[index].bytes;
    }
  }
  m_changed.notify_all();
  return done;
}

void RecordsAhead::Work() {
  for (;;) {
    size_t index = kNone;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_stop || (index = ClaimLocked()) != kNone; });
      if (m_stop) {
        if (index != kNone) {
          m_state[index] = State::kOpen;
          --m_aheadItems;
          m_aheadBytes -= m_plan[index].bytes;
        }
        return;
      }
    }
    if (!BuildAhead(index)) return;  // out of memory: the run builds the rest itself
  }
}

std::unique_ptr<RecordsAhead::Built> RecordsAhead::Take(size_t index) {
  std::unique_lock lock(m_mutex);
  m_current = index;
  m_changed.notify_all();  // items past one the run built itself may now be built ahead
  for (;;) {
    if (m_state[index] == State::kDone) {
      --m_aheadItems;
      m_aheadBytes -= m_plan[index].bytes;
      m_changed.notify_all();
      return std::move(m_built[index]);
    }
    if (m_state[index] == State::kOpen) {
      m_state[index] = State::kClaimed;  // by the run, which builds it itself
      return nullptr;
    }
    // The worker is building it: build the next item meanwhile rather than wait.
    if (size_t next = ClaimLocked(); next != kNone) {
      lock.unlock();
      (void)BuildAhead(next);
      lock.lock();
      continue;
    }
    m_changed.wait(lock);
  }
}

}  // namespace tlm
