#pragma once
// BackgroundSha256: SHA-256 of a stream of chunks, worked out on a second thread while the caller
// reads, writes and adds up the next chunk. On a large file the digest costs as much as all the
// rest of a check together; on two cores it then costs hardly any time.
//
// The caller hands over chunks in order. A chunk is read by the thread until the next Update() or
// Final() returns, so the caller fills a different buffer meanwhile (two, in turn, are enough).
// When no thread can be started, the chunks are hashed on the caller's thread instead.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sha256.h"

namespace tlm {

class BackgroundSha256 {
 public:
  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Waits until the chunk before is hashed, then hands this one over.
  void Update(const uint8_t* data, size_t size);
  // The digest of every chunk handed over.
  Sha256Digest Final();

 private:
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  void Work();

  Sha256 m_sha;  // touched by the thread only while a chunk is pending
  std::mutex m_mutex;
  std::condition_variable m_changed;
  const uint8_t* m_pending = nullptr;
  size_t m_pendingSize = 0;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace tlm
