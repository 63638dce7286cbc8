#pragma once
// ReplacedFileRelease: lets the files that a rename replaces die on worker threads.
//
// A rename over an existing file drops that file's last link, and the file system frees its
// blocks inside the rename. Where it is mounted with online discard, freeing waits for the disk
// to discard every extent: measured here at 1 to 3.5 ms per replaced file, far more than the
// rename itself, so an update of 1,100 small files spent most of its time waiting in renames
// with the processor idle. The waits overlap well (8 at once took a fifth of the time of one
// after another).
//
// Hold(path) takes a reference to the file at `path` (a descriptor that opens nothing) before it
// is replaced; Release() hands that reference to the workers, whose close is the point where the
// file is finally freed. The names and contents on disk are exactly those of a plain rename at
// every moment: only the freeing of what no name reaches any more moves. The destructor waits for
// every release, so a run ends with the space given back.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tlm {

class ReplacedFileRelease {
 public:
  ReplacedFileRelease() = default;
  ~ReplacedFileRelease();
  ReplacedFileRelease(const ReplacedFileRelease&) = delete;
  ReplacedFileRelease& operator=(const ReplacedFileRelease&) = delete;

  // A reference to the file that `path` names now (not following a last link), or -1 when there
  // is none to hold (nothing there, or no descriptor to be had: the rename then frees it itself).
  int Hold(const std::string& path);
  // The same for `name` inside the open folder `dirFd`.
  int HoldAt(int dirFd, const std::string& name);
  // Lets the held reference go on a worker. Waits while kMaxPending references are still open,
  // which bounds the descriptors the run holds.
  void Release(int held);

  static constexpr size_t kWorkers = 8;
  static constexpr size_t kMaxPending = 256;

 private:
  void Work();

  std::mutex m_mutex;
  std::condition_variable m_queued;
  std::condition_variable m_taken;
  std::deque<int> m_pending;
  size_t m_idle = 0;  // workers waiting for a reference to release
  bool m_stop = false;
  std::vector<std::thread> m_workers;
};

}  // namespace tlm
