/*
 * A worker thread and the reader pass 256 KB buffers through a queue guarded by one mutex. Work
 * fills them from the inner reader, and Decode hands them out in order and gives each used one
 * back for refilling. An error is kept apart and returned once the queue has run empty.
 */
#include "platform/section_ahead.h"

#include <system_error>
#include <utility>

namespace tlm {

SectionAhead::SectionAhead(std::unique_ptr<SectionReader> inner, size_t stretches)
    : m_inner(std::move(inner)), m_stretches(stretches > 0 ? stretches : 1) {
  try {
    m_thread = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: Decode reads the inner reader itself.
  }
}

SectionAhead::~SectionAhead() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_room.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void SectionAhead::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_room.wait(lock, [this] { return m_stop || m_decoded.size() < m_stretches; });
    if (m_stop) return;
    std::vector<uint8_t> stretch;
    if (!m_spare.empty()) {
      stretch = std::move(m_spare.back());
      m_spare.pop_back();
    }
    // Decoding runs unlocked so that Decode can take finished stretches meanwhile; once started,
    // only this thread reads m_inner.
    lock.unlock();
    stretch.resize(kStretchSize);
    size_t got = 0;
    Status st = m_inner->Read(stretch.data(), stretch.size(), &got);
    stretch.resize(got);
    lock.lock();
    // A stretch read before an error still comes first; the end is an empty stretch.
    if (got > 0 || st) m_decoded.push_back(std::move(stretch));
    if (!st) m_status = std::move(st);
    if (!st || got == 0) m_finished = true;
    m_ready.notify_one();
    if (m_finished) return;
  }
}

Status SectionAhead::Decode(const uint8_t** data, size_t* size) {
  *size = 0;
  if (!m_thread.joinable()) {
    m_held.resize(kStretchSize);
    size_t got = 0;
    if (Status st = m_inner->Read(m_held.data(), m_held.size(), &got); !st) return st;
    *data = m_held.data();
    *size = got;
    return Status::Ok();
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  // The data handed out last stays valid until this call, which gives its buffer back to the
  // thread.
  if (m_held.capacity() > 0) m_spare.push_back(std::move(m_held));
  m_held = {};
  m_ready.wait(lock, [this] { return !m_decoded.empty() || m_finished; });
  // After the empty end stretch was taken, m_status is still Ok, so a further call reports the end
  // again.
  if (m_decoded.empty()) return m_status;
  m_held = std::move(m_decoded.front());
  m_decoded.pop_front();
  m_room.notify_one();
  *data = m_held.data();
  *size = m_held.size();
  return Status::Ok();
}

}  // namespace tlm
