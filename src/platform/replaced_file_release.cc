#include "platform/replaced_file_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace tlm {

ReplacedFileRelease::~ReplacedFileRelease() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_queued.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  // Whatever no worker took (none could be started) is let go here.
  for (int held : m_pending) (void)::close(held);
}

int ReplacedFileRelease::Hold(const std::string& path) {
  // O_PATH opens neither the file's content nor a device or a pipe; the descriptor only keeps
  // the file alive.
  return HoldAt(AT_FDCWD, path);
}

int ReplacedFileRelease::HoldAt(int dirFd, const std::string& name) {
  return ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void ReplacedFileRelease::Release(int held) {
  if (held < 0) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_taken.wait(lock, [this] { return m_pending.size() < kMaxPending; });
  m_pending.push_back(held);
  // One more worker whenever the ones there are all busy with earlier files.
  if (m_idle < m_pending.size() && m_workers.size() < kWorkers) {
    try {
      m_workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No further thread: the workers there are take it, or the destructor does.
    }
  }
  if (m_workers.empty()) {
    m_pending.pop_back();
    lock.unlock();
    (void)::close(held);
    return;
  }
  lock.unlock();
  m_queued.notify_one();
}

void ReplacedFileRelease::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    ++m_idle;
    m_queued.wait(lock, [this] { return m_stop || !m_pending.empty(); });
    --m_idle;
    if (m_pending.empty()) return;  // stopping, and nothing left
    const int held = m_pending.front();
    m_pending.pop_front();
    lock.unlock();
    m_taken.notify_one();
    // The close of a file's last reference is where its blocks are freed, and where a discard
    // of them is waited for. Nothing depends on its outcome: the file has no name any more.
    (void)::close(held);
    lock.lock();
  }
}

}  // namespace tlm
