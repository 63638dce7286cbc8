#pragma once
// BackgroundSha256: SHA-256 of a stream of chunks, worked out on a second thread while the caller
// reads, writes and adds up the next chunk. On a large file the digest costs as much as all the
// rest of a check together; on two cores it then costs hardly any time.
//
// The caller hands over chunks in order. Up to kQueued chunks wait for the thread at once: a chunk
// is read by the thread until kQueued further Update()s or Final() have returned, so the caller
// fills kQueued + 1 buffers in turn. The queue keeps the thread hashing while the caller waits to
// be woken: a wake-up on a virtual machine takes 100 to 350 µs, as long as hashing 256 KiB, and
// with one chunk at a time the digest of a 3.5 GB file came at a third of SHA-256's speed. When
// no thread can be started, the chunks are hashed on the caller's thread instead.

#include <array>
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

  static constexpr size_t kQueued = 8;

  // Waits until fewer than kQueued chunks wait, then hands this one over.
  void Update(const uint8_t* data, size_t size);
  // The digest of every chunk handed over.
  Sha256Digest Final();

 private:
  struct Chunk {
    const uint8_t* data;
    size_t size;
  };
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  void Work();

  Sha256 m_sha;  // touched by the thread only while chunks wait
  std::mutex m_mutex;
  std::condition_variable m_work;  // the thread waits for chunks
  std::condition_variable m_room;  // the caller waits for room, or for every chunk hashed
  std::array<Chunk, kQueued> m_queue{};
  size_t m_first = 0;    // the chunk being hashed, or next to be
  size_t m_waiting = 0;  // chunks handed over and not yet hashed, including the one in hand
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace tlm
