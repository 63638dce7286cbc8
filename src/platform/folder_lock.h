#pragma once
// FolderLock: an advisory lock on a folder (flock on the folder's own descriptor), so that two
// applies never update one folder at the same time. The lock is released when the object goes,
// and by the kernel when the process ends in any way, so a crash never leaves it behind.

#include <string>

namespace tlm {

class FolderLock {
 public:
  enum class Mode { kShared, kExclusive };
  enum class State { kLocked, kBusy, kNoFolder };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Tries to take the lock without waiting. kNoFolder: the folder does not exist (or cannot be
  // opened), so there is nothing to lock yet.
  State TryLock(const std::string& folder, Mode mode);
  // Waits until the lock of a kBusy TryLock is granted; false when waiting failed.
  bool Wait();

 private:
  int m_fd = -1;
  Mode m_mode = Mode::kExclusive;
};

}  // namespace tlm
