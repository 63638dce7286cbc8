#include "tree/pair_folders.h"

#include <fcntl.h>

#include <algorithm>

namespace tlm {
namespace {

// The folder part of a host path of a file ("/" for a file at the root).
std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

std::string_view NameInFolder(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void PairFolders::Hold(std::string_view oldPath, std::string_view newPath) {
  const std::string_view newFolder = FolderOf(newPath);
  if (!m_newFolder.empty() && newFolder == m_newFolder) return;
  Close();
  if (newFolder.empty()) return;  // not a path this knows to hold: looked at by path
  m_newFolder = newFolder;
  auto open = [&](std::string_view folder) {
    if (folder.empty()) return -1;
    const int fd = m_files.Open(std::string(folder), O_PATH | O_DIRECTORY, 0);
    return fd < 0 ? -1 : fd;
  };
  m_newFd = open(newFolder);
  m_oldFd = open(FolderOf(oldPath));
}

void PairFolders::Close() {
  for (int* fd : {&m_oldFd, &m_newFd}) {
    if (*fd >= 0) (void)m_files.Close(*fd);
    *fd = -1;
  }
  m_newFolder.clear();
}

void PairFolderSlots::Prepare(unsigned threads) {
  m_slots.clear();
  for (unsigned t = 0; t < std::max(threads, 1u); ++t) {
    m_slots.push_back(std::make_unique<PairFolders>(m_files));
  }
}

PairFolders* PairFolderSlots::For(unsigned thread) const {
  return thread < m_slots.size() ? m_slots[thread].get() : nullptr;
}

}  // namespace tlm
