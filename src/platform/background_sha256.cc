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
  m_changed.notify_all();
  m_thread.join();
}

void BackgroundSha256::WaitIdle(std::unique_lock<std::mutex>& lock) {
  m_changed.wait(lock, [this] { return m_pending == nullptr; });
}

void BackgroundSha256::Update(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (!m_thread.joinable()) {
    m_sha.Update(data, size);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitIdle(lock);
    m_pending = data;
    m_pendingSize = size;
  }
  m_changed.notify_all();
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
    m_changed.wait(lock, [this] { return m_pending != nullptr || m_stop; });
    if (m_pending == nullptr) return;  // stopped, with nothing left to hash
    const uint8_t* data = m_pending;
    const size_t size = m_pendingSize;
    lock.unlock();
    m_sha.Update(data, size);
    lock.lock();
    m_pending = nullptr;
    m_changed.notify_all();
  }
}

}  // namespace tlm
