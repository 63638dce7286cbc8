/*
 * Collects finished files, flushes their bytes to disk and only then renames them over their
 * target names. Add fills the entry list; Commit flushes, renames in order and empties it. The
 * folders and devices touched stay recorded across commits until CommitAndSettle flushes the
 * renames too. Failures come back as a Status, and the files not yet renamed are deleted.
 */
#include "engine/replacement_batch.h"

#include <fcntl.h>

#include "engine/apply_texts.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"

namespace tlm {
namespace {

// `err` is a positive errno, so callers negate the negative results of the file system calls.
Status SystemFailure(std::string_view what, const std::string& path, int err) {
  return Status::FromErrno(err, std::string(what) + path + "\n" + SystemErrorText(err));
}

constexpr std::string_view kWriteFailed = "写入下列文件时出错：\n";

std::string FolderOrCurrent(const std::string& name) {
  std::string folder = FolderOf(name);
  return folder.empty() ? std::string(".") : folder;
}

}  // namespace

ReplacementBatch::~ReplacementBatch() {
  DiscardFrom(0);
}

void ReplacementBatch::Add(const std::string& finishedPath, const std::string& name, uint64_t size,
                           dev_t device) {
  m_entries.push_back({finishedPath, name});
  m_names.insert(name);
  m_bytes += size;
  // emplace keeps the first name seen for a device; later files on it change nothing.
  m_fileSystems.emplace(device, name);
}

bool ReplacementBatch::Full() const {
  return m_entries.size() >= kMaxFiles || m_bytes >= kMaxBytes;
}

Status ReplacementBatch::SyncOne(const std::string& path, int flags, bool wholeFileSystem,
                                 const std::string& name) {
  int fd = m_fs.Open(path, flags, 0);
  if (fd < 0) return SystemFailure(kWriteFailed, name, -fd);
  int rc = wholeFileSystem ? m_fs.SyncFileSystem(fd) : m_fs.Fsync(fd);
  (void)m_fs.Close(fd);
  if (rc < 0) return SystemFailure(kWriteFailed, name, -rc);
  return Status::Ok();
}

Status ReplacementBatch::SyncFileSystems() {
  for (const auto& [device, name] : m_fileSystems) {
    (void)device;
    // Any folder of the file system will do; the one of a file it holds is at hand.
    Status st = SyncOne(FolderOrCurrent(name), O_RDONLY | O_DIRECTORY, true, name);
    if (!st) return st;
  }
  return Status::Ok();
}

Status ReplacementBatch::MakeEntriesDurable() {
  // 16 entries are still flushed one by one; a 17th switches to one flush per file system.
  if (m_entries.size() > kFlushEachUpTo) return SyncFileSystems();
  for (const Entry& entry : m_entries) {
    if (Status st = SyncOne(entry.finishedPath, O_RDONLY, false, entry.name); !st) return st;
  }
  return Status::Ok();
}

Status ReplacementBatch::MakeRenamesDurable() {
  // Folders count here, not files: 2000 renames into 3 folders cost 3 folder flushes.
  if (m_renamedFolders.size() > kFlushEachUpTo) return SyncFileSystems();
  for (const auto& [folder, name] : m_renamedFolders) {
    if (Status st = SyncOne(folder, O_RDONLY | O_DIRECTORY, false, name); !st) return st;
  }
  return Status::Ok();
}

Status ReplacementBatch::Commit() {
  if (m_entries.empty()) return Status::Ok();
  if (Status durable = MakeEntriesDurable(); !durable) {
    DiscardFrom(0);
    return durable;
  }
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // Must come before the rename: afterwards the name leads to the new file, no longer to the
    // replaced one.
    const int replaced = m_released.Hold(m_entries[i].name);
    const int rc = m_fs.Rename(m_entries[i].finishedPath, m_entries[i].name);
    m_released.Release(replaced);
    if (rc < 0) {
      Status failed = SystemFailure(apply_text::kCannotCreateFile, m_entries[i].name, -rc);
      // Entries before i already sit under their final names; entry i was not renamed, so removal
      // starts with it.
      DiscardFrom(i);
      return failed;
    }
    m_renamedFolders.emplace(FolderOrCurrent(m_entries[i].name), m_entries[i].name);
  }
  m_entries.clear();
  m_names.clear();
  m_bytes = 0;
  return Status::Ok();
}

Status ReplacementBatch::CommitAndSettle() {
  if (Status committed = Commit(); !committed) return committed;
  // Commit also succeeds on an empty batch, so folders left from earlier commits are still flushed
  // below.
  if (m_renamedFolders.empty()) return Status::Ok();
  Status settled = MakeRenamesDurable();
  m_renamedFolders.clear();
  m_fileSystems.clear();
  return settled;
}

void ReplacementBatch::DiscardFrom(size_t first) {
  for (size_t i = first; i < m_entries.size(); ++i) (void)m_fs.Unlink(m_entries[i].finishedPath);
  m_entries.clear();
  m_names.clear();
  m_bytes = 0;
}

}  // namespace tlm
