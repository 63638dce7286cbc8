/*
 * Hashes chunks in order on a worker thread fed through a ring of kQueued slots. Update() fills
 * the next free slot, Work() hashes the chunk at m_first, and Final() and the destructor wait
 * until no chunk is left. The mutex guards the ring but not m_sha, which the worker hashes into
 * with the lock released.
 */
#include "platform/background_sha256.h"

#include <system_error>

namespace tlm {

BackgroundSha256::BackgroundSha256() {
  try {
    m_thread = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No second thread to be had: Update() hashes on the caller's thread.
  }
}

BackgroundSha256::~BackgroundSha256() {
  if (!m_thread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitIdle(lock);
    m_stop = true;
  }
  m_work.notify_one();
  m_thread.join();
}

void BackgroundSha256::WaitIdle(std::unique_lock<std::mutex>& lock) {
  m_room.wait(lock, [this] { return m_waiting == 0; });
}

void BackgroundSha256::Update(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (!m_thread.joinable()) {
    m_sha.Update(data, size);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait(lock, [this] { return m_waiting < kQueued; });
    // With m_first = 6 and m_waiting = 3 the new chunk goes to slot 9 % 8 = 1.
    m_queue[(m_first + m_waiting) % kQueued] = Chunk{data, size};
    ++m_waiting;
  }
  m_work.notify_one();
}

Sha256Digest BackgroundSha256::Final() {
  if (m_thread.joinable()) {
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitIdle(lock);
  }
  return m_sha.Final();
}

void BackgroundSha256::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_work.wait(lock, [this] { return m_waiting > 0 || m_stop; });
    if (m_waiting == 0) return;  // stopped, with nothing left to hash
    const Chunk chunk = m_queue[m_first];
    lock.unlock();
    m_sha.Update(chunk.data, chunk.size);
    lock.lock();
    // The slot is given back only after its chunk is hashed, so m_waiting == 0 also means that
    // m_sha is at rest.
    m_first = (m_first + 1) % kQueued;
    --m_waiting;
    m_room.notify_one();
  }
}

}  // namespace tlm
