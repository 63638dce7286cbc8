/*
 * Takes a flock on a folder's open descriptor, which the object owns until its destructor or the
 * next TryLock closes it.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tlm {

FolderLock::~FolderLock() {
  if (m_fd >= 0) close(m_fd);  // closing the descriptor releases the lock
}

FolderLock::State FolderLock::TryLock(const std::string& folder, Mode mode) {
  if (m_fd >= 0) close(m_fd);
  m_mode = mode;
  m_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) return State::kNoFolder;
  int op = (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  while ((rc = flock(m_fd, op)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return State::kLocked;
  // On kBusy m_fd stays open, because Wait repeats the flock on that descriptor, this time without
  // LOCK_NB.
  return errno == EWOULDBLOCK ? State::kBusy : State::kNoFolder;
}

bool FolderLock::Wait() {
  if (m_fd < 0) return false;
  int op = m_mode == Mode::kExclusive ? LOCK_EX : LOCK_SH;
  int rc;
  while ((rc = flock(m_fd, op)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

}  // namespace tlm
