#include "platform/private_temp_dir.h"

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

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept
    : m_fs(other.m_fs), m_path(std::move(other.m_path)) {
  other.m_path.clear();
}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    m_fs = other.m_fs;
    m_path = std::move(other.m_path);
    other.m_path.clear();
  }
  return *this;
}

PrivateTempDir::~PrivateTempDir() {
  Remove();
}

void PrivateTempDir::Remove() {
  if (m_path.empty()) return;
  RemoveTree(*m_fs, m_path.string());
  m_path.clear();
}

}  // namespace tlm
