/*
 * Carries a replacement file from a temporary name beside its target to the target's own name.
 * Create opens it, the caller writes through file(), Finish or Complete closes it, and then either
 * MoveOver renames it or HandOver passes it to a batch. Ownership rests on m_path: while it is
 * non-empty, Discard and the destructor remove the file, so each successful hand-off clears it.
 * The free functions recognise such names and clear leftovers from a folder.
 */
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

Status RebuiltFile::Create(FileSystem& files, const std::string& targetPath) {
  Discard();
  // Set only after Discard, which must unlink an earlier file through the file system that made
  // it.
  m_fs = &files;
  // The rebuilt file must live in the target's own folder: rename() is only atomic within one
  // file system, and a shared temporary folder would let other users see or replace it.
  size_t slash = targetPath.rfind('/');
  // The slash is kept: "/a/b.txt" gives "/a/" plus the pattern, and a bare "b.txt" gives a name
  // relative to the current folder.
  std::string pattern =
      (slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1)) +
      std::string(kRebuiltPattern);
  int fd = files.MakeTemp(pattern);
  if (fd < 0) return SystemFailure("无法创建下列文件：\n", targetPath, -fd);
  m_file = File(files, fd, pattern);
  m_path = pattern;
  return Status::Ok();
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
    struct stat st {};
    if (int rc = m_fs->Stat(m_file.fd(), {}, &st); rc < 0) {
      return SystemFailure("无法创建下列文件：\n", m_path, -rc);
    }
    m_device = st.st_dev;
  }
  // A failed close is reported, and m_path is still set, so the file is removed rather than moved.
  return m_file.Close();
}

Status RebuiltFile::HandOver(ReplacementBatch& batch, const std::string& targetPath,
                             uint64_t size) {
  // An empty path means nothing is owned; an open file means Complete has not closed it yet.
  if (m_path.empty() || m_file.IsOpen()) {
    return Status::Error(ErrorKind::kIo, "无法创建下列文件：\n" + targetPath);
  }
  batch.Add(m_path, targetPath, size, m_device);
  m_path.clear();
  return Status::Ok();
}

Status RebuiltFile::MoveOver(const std::string& targetPath) {
  if (m_path.empty() || m_file.IsOpen()) {
    return Status::Error(ErrorKind::kIo, "无法创建下列文件：\n" + targetPath);
  }
  // If the rename fails, m_path is kept and the destructor still removes the temporary file.
  if (int rc = m_fs->Rename(m_path, targetPath); rc < 0) {
    return SystemFailure("无法创建下列文件：\n", targetPath, -rc);
  }
  m_path.clear();
  return Status::Ok();
}

void RebuiltFile::Discard() {
  (void)m_file.Close();
  if (!m_path.empty()) {
    (void)m_fs->Unlink(m_path);
    m_path.clear();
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

int RemoveStaleRebuiltFiles(FileSystem& files, const std::string& folder) {
  std::vector<FolderEntry> entries;
  if (files.ListFolder(folder, &entries) < 0) return 0;
  int removed = 0;
  for (const FolderEntry& entry : entries) {
    if (!IsRebuiltFileName(entry.name)) continue;
    const std::string path = folder + "/" + entry.name;
    struct stat st {};
    if (files.Stat(-1, path, &st, false) != 0 || !S_ISREG(st.st_mode)) continue;
    if (files.Unlink(path) == 0) ++removed;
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
