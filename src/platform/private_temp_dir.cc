#include "platform/private_temp_dir.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file_io.h"

namespace tlm {
namespace fs = std::filesystem;

fs::path SystemTempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return fs::path(env);
  return fs::path("/tmp");
}

namespace {

// Removes `path` and everything below it; links are removed, never followed.
void RemoveTree(FileSystem& files, const std::string& path) {
  std::vector<FolderEntry> entries;
  if (files.ListFolder(path, &entries) == 0) {
    for (const FolderEntry& entry : entries) {
      std::string child = path + "/" + entry.name;
      struct stat st {};
      bool folder =
          entry.type == DT_DIR || (entry.type == DT_UNKNOWN &&
                                   files.Stat(-1, child, &st, false) == 0 && S_ISDIR(st.st_mode));
      if (folder) {
        RemoveTree(files, child);
      } else {
        (void)files.Unlink(child);
      }
    }
  }
  (void)files.RemoveFolder(path);
}

}  // namespace

Result<PrivateTempDir> PrivateTempDir::Create(FileSystem& files, const fs::path& parent,
                                              const std::string& prefix) {
  fs::path base = parent.empty() ? SystemTempFolder() : parent;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (int rc = files.MakeTempFolder(pattern); rc < 0) {
    // The folder it was to be made in, not our name pattern: that is what the user can act on.
    return Status::FromErrno(-rc, "无法在下列文件夹中创建临时工作文件夹：\n" + base.string() +
                                      "\n" + SystemErrorText(-rc));
  }
  return PrivateTempDir(files, fs::path(pattern));
}

Result<PrivateTempDir> PrivateTempDir::CreateLocked(FileSystem& files) {
  return CreateLocked(files, {}, kLockedPrefix);
}

Result<PrivateTempDir> PrivateTempDir::CreateLocked(FileSystem& files, const fs::path& parent,
                                                    std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    auto dir = Create(files, parent, std::string(prefix));
    if (!dir) return dir;
    auto lock = std::make_unique<FolderLock>();
    FolderLock::State state = lock->TryLock(dir->m_path.string(), FolderLock::Mode::kExclusive);
    if (state == FolderLock::State::kBusy && !lock->Wait()) state = FolderLock::State::kNoFolder;
    // A sweep may take the lock of a folder made a moment ago, before its maker locked it, and
    // remove it: then the folder is gone once the lock is ours, and another is made.
    struct stat st {};
    if (state != FolderLock::State::kNoFolder &&
        files.Stat(-1, dir->m_path.string(), &st, false) == 0 && S_ISDIR(st.st_mode)) {
      dir->m_lock = std::move(lock);
      return dir;
    }
    dir->m_path.clear();  // whatever is at that name now is not ours
    if (attempt == 2) {
      return Status::Error(ErrorKind::kIo,
                           "无法在下列文件夹中创建临时工作文件夹：\n" +
                               (parent.empty() ? SystemTempFolder() : parent).string());
    }
  }
}

int SweepStalePrivateFolders(FileSystem& files) {
  return SweepStalePrivateFolders(files, SystemTempFolder(), kLockedPrefix);
}

int SweepStalePrivateFolders(FileSystem& files, const fs::path& parentFolder,
                             std::string_view prefix) {
  const std::string parent = parentFolder.string();
  std::vector<FolderEntry> entries;
  if (files.ListFolder(parent, &entries) < 0) return 0;
  int removed = 0;
  for (const FolderEntry& entry : entries) {
    const std::string& name = entry.name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    bool plain = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      plain = plain && std::isalnum(static_cast<unsigned char>(name[i]));
    }
    const std::string path = parent + "/" + name;
    struct stat st {};
    if (!plain || files.Stat(-1, path, &st, false) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
      continue;
    }
    FolderLock lock;
    if (lock.TryLock(path, FolderLock::Mode::kExclusive) != FolderLock::State::kLocked) continue;
    RemoveTree(files, path);
    ++removed;
  }
  return removed;
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept
    : m_fs(other.m_fs), m_path(std::move(other.m_path)), m_lock(std::move(other.m_lock)) {
  other.m_path.clear();
}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    m_fs = other.m_fs;
    m_path = std::move(other.m_path);
    m_lock = std::move(other.m_lock);
    other.m_path.clear();
  }
  return *this;
}

PrivateTempDir::~PrivateTempDir() {
  Remove();
}

void PrivateTempDir::Remove() {
  // The lock goes only after the folder: until then no sweep may take it for a stale one.
  if (!m_path.empty()) RemoveTree(*m_fs, m_path.string());
  m_path.clear();
  m_lock.reset();
}

}  // namespace tlm
