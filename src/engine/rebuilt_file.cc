#include "engine/rebuilt_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "engine/replacement_batch.h"
#include "platform/folder_lock.h"
#include "platform/path_rules.h"

namespace tlm {
namespace {

// mkstemp replaces the six trailing X's. IsRebuiltFileName derives both its prefix and its length
// check from this string, so the X's must stay last and stay six.
constexpr std::string_view kRebuiltPattern = ".TrelmontTemp.tmp.XXXXXX";

// `err` is a positive errno; the file system calls return it negated, hence the `-rc` and `-fd` at
// the callers.
Status SystemFailure(const char* what, const std::string& path, int err) {
  return Status::FromErrno(err, std::string(what) + path + "\n" + SystemErrorText(err));
}

}  // namespace

RebuiltFile::~RebuiltFile() {
  Discard();
}

Status RebuiltFile::Create(const FolderHandle& folder, const std::string& targetName,
                           const std::string& runMark) {
  Discard();
  m_fs = &folder.fs();
  // The rebuilt file must live in the target's own folder: rename() is only atomic within one
  // file system, and a shared temporary folder would let other users see or replace it.
  std::string name(kRebuiltPattern);
  int fd = folder.MakeTemp(name, runMark);
  if (fd < 0) return SystemFailure("无法创建下列文件：\n", folder.PathOf(targetName), -fd);
  m_file = File(folder.fs(), fd, folder.PathOf(name));
  m_folder = folder;
  m_name = name;
  m_path = folder.PathOf(name);
  return Status::Ok();
}

Status RebuiltFile::Create(FileSystem& files, const std::string& targetPath) {
  std::string folderPath = FolderOf(targetPath);
  if (folderPath.empty() && !targetPath.empty() && targetPath[0] == '/') folderPath = "/";
  auto folder = FolderHandle::OpenRoot(files, folderPath);
  if (!folder) return Status::Error(folder.kind(), "无法创建下列文件：\n" + targetPath);
  return Create(*folder, FileNameOf(targetPath));
}

Status RebuiltFile::Finish(mode_t perms, const FileTimes& times, bool flush) {
  if (!m_file.IsOpen()) return Status::Error(ErrorKind::kIo, "无法打开下列文件：\n" + m_path);
  if (int rc = m_fs->Chmod(m_file.fd(), perms); rc < 0) {
    return SystemFailure("无法设置下列文件的属性：\n", m_path, -rc);
  }
  // The times go on after the last write; a later write would move the last-write time again.
  if (Status st = SetFileTimes(*m_fs, m_file.fd(), times); !st) return st;
  return Complete(flush);
}

Status RebuiltFile::Complete(bool flush) {
  if (!m_file.IsOpen()) return Status::Error(ErrorKind::kIo, "无法打开下列文件：\n" + m_path);
  if (flush) {
    if (Status st = m_file.Sync(); !st) return st;
  } else {
    // A file lies on the file system of the folder it was made in.
    if (int rc = m_folder.Device(&m_device); rc < 0) {
      return SystemFailure("无法创建下列文件：\n", m_path, -rc);
    }
  }
  return m_file.Close();
}

Status RebuiltFile::HandOver(ReplacementBatch& batch, const std::string& targetName,
                             uint64_t size) {
  const std::string targetPath = m_folder.PathOf(targetName);
  if (m_name.empty() || m_file.IsOpen()) {
    return Status::Error(ErrorKind::kIo, "无法创建下列文件：\n" + targetPath);
  }
  batch.Add({m_folder, m_name, m_path}, {m_folder, targetName, targetPath}, size, m_device);
  m_name.clear();
  return Status::Ok();
}

Status RebuiltFile::MoveOver(const std::string& targetName) {
  const std::string targetPath = m_folder.PathOf(targetName);
  if (m_name.empty() || m_file.IsOpen()) {
    return Status::Error(ErrorKind::kIo, "无法创建下列文件：\n" + targetPath);
  }
  if (int rc = RenameBetween(m_folder, m_name, m_folder, targetName); rc < 0) {
    return SystemFailure("无法创建下列文件：\n", targetPath, -rc);
  }
  m_name.clear();
  return Status::Ok();
}

void RebuiltFile::Discard() {
  (void)m_file.Close();
  if (!m_name.empty()) {
    (void)m_folder.Unlink(m_name);
    m_name.clear();
  }
}

bool IsRebuiltFileName(const std::string& name) {
  // 24 characters less 6 leaves an 18-character prefix.
  const std::string_view prefix = kRebuiltPattern.substr(0, kRebuiltPattern.size() - 6);
  if (name.size() != kRebuiltPattern.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

namespace {

// Whether the file `name` carries the run mark of a run that has ended: the locked private folder
// it names is gone, or its lock can be taken (the kernel drops a lock with its process, however
// the process ended).
bool MadeByDeadRun(const FolderHandle& folder, const std::string& name) {
  FileSystem& files = folder.fs();
  int fd = files.OpenAt(folder.fd(), name, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  std::string mark;
  const bool marked = files.GetMark(fd, &mark) == 0;
  (void)files.Close(fd);
  if (!marked || mark.empty() || mark[0] != '/') return false;
  FolderLock lock;
  return lock.TryLock(mark, FolderLock::Mode::kExclusive) != FolderLock::State::kBusy;
}

}  // namespace

int RemoveStaleRebuiltFiles(const FolderHandle& folder) {
  std::vector<FolderEntry> entries;
  if (folder.List(&entries) < 0) return 0;
  int removed = 0;
  for (const FolderEntry& entry : entries) {
    if (!IsRebuiltFileName(entry.name)) continue;
    struct stat st {};
    if (folder.Stat(entry.name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!MadeByDeadRun(folder, entry.name)) continue;
    if (folder.Unlink(entry.name) == 0) ++removed;
  }
  return removed;
}

mode_t RebuiltFile::NewFileMode() {
  // The umask can only be read without changing it through /proc (Linux 4.7 and later).
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // The value is octal and follows the six characters of "Umask:"; 0022 yields mode 0644. If
      // no such line is found, the preset 022 gives the same.
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

}  // namespace tlm
