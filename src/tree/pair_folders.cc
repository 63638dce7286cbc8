#include "tree/pair_folders.h"

#include <fcntl.h>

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

std::unique_ptr<PairFolders> PairFolderPool::Lend() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_free.empty()) {
      std::unique_ptr<PairFolders> folders = std::move(m_free.back());
      m_free.pop_back();
      return folders;
    }
  }
  return std::make_unique<PairFolders>(m_files);
}

void PairFolderPool::GiveBack(std::unique_ptr<PairFolders> folders) {
  std::lock_guard lock(m_mutex);
  m_free.push_back(std::move(folders));
}

void PairFolderPool::Clear() {
  std::lock_guard lock(m_mutex);
  m_free.clear();
}

}  // namespace tlm
