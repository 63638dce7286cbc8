#include "engine/replacement_batch.h"

#include <fcntl.h>

#include <functional>
#include <vector>

#include "engine/apply_texts.h"
#include "platform/file_io.h"
#include "platform/in_parts.h"
#include "platform/path_rules.h"

namespace tlm {
namespace {

// `err` is a positive errno, so callers negate the negative results of the file system calls.
Status SystemFailure(std::string_view what, const std::string& path, int err) {
  return Status::FromErrno(err, std::string(what) + path + "\n" + SystemErrorText(err));
}

constexpr std::string_view kWriteFailed = "写入下列文件时出错：\n";

}  // namespace

ReplacementBatch::~ReplacementBatch() {
  DiscardFrom(0);
}

void ReplacementBatch::Add(Place finished, Place target, uint64_t size, dev_t device) {
  m_names.insert(target.shown);
  m_fileSystems.emplace(device, target);
  m_entries.push_back({std::move(finished), std::move(target)});
  m_bytes += size;
}

void ReplacementBatch::TakeFrom(ReplacementBatch& other) {
  for (Entry& entry : other.m_entries) {
    m_names.insert(entry.target.shown);
    m_entries.push_back(std::move(entry));
  }
  m_fileSystems.insert(other.m_fileSystems.begin(), other.m_fileSystems.end());
  m_bytes += other.m_bytes;
  other.m_entries.clear();
  other.m_names.clear();
  other.m_fileSystems.clear();
  other.m_bytes = 0;
}

bool ReplacementBatch::Full() const {
  return m_entries.size() >= kMaxFiles || m_bytes >= kMaxBytes;
}

Status ReplacementBatch::SyncFile(const Entry& entry) {
  int fd = m_fs.OpenAt(entry.finished.folder.fd(), entry.finished.name, O_RDONLY, 0);
  if (fd < 0) return SystemFailure(kWriteFailed, entry.target.shown, -fd);
  int rc = m_fs.Fsync(fd);
  (void)m_fs.Close(fd);
  if (rc < 0) return SystemFailure(kWriteFailed, entry.target.shown, -rc);
  return Status::Ok();
}

Status ReplacementBatch::SyncFolder(const FolderHandle& folder, bool wholeFileSystem,
                                    const std::string& name) {
  int rc = wholeFileSystem ? folder.SyncFileSystem() : folder.Sync();
  if (rc < 0) return SystemFailure(kWriteFailed, name, -rc);
  return Status::Ok();
}

Status ReplacementBatch::SyncFileSystems() {
  for (const auto& [device, place] : m_fileSystems) {
    (void)device;
    // Any folder of the file system will do; the one of a file it holds is at hand.
    Status st = SyncFolder(place.folder, true, place.shown);
    if (!st) return st;
  }
  return Status::Ok();
}

Status ReplacementBatch::MakeEntriesDurable() {
  if (FlushesFileSystems()) return SyncFileSystems();
  return FlushAtOnce(m_entries.size(), [this](size_t i) { return SyncFile(m_entries[i]); });
}

Status ReplacementBatch::MakeRenamesDurable() {
  if (m_renamedFolders.size() > kFlushEachUpTo) return SyncFileSystems();
  std::vector<const Place*> places;
  places.reserve(m_renamedFolders.size());
  for (const auto& [folder, place] : m_renamedFolders) places.push_back(&place);
  return FlushAtOnce(places.size(), [this, &places](size_t i) {
    return SyncFolder(places[i]->folder, false, places[i]->shown);
  });
}

Status ReplacementBatch::FlushAtOnce(size_t count, const std::function<Status(size_t)>& flush) {
  // Each flush waits for the disk (a journal commit, then the drive's cache flush): one after
  // another they cost that wait each, at once the file system and the drive serve them together.
  // On the openssl update's ten folders: 4.5 to 26 ms one by one, 1 to 4 at once.
  std::vector<Status> done(count, Status::Ok());
  InParts(count, static_cast<unsigned>(kFlushEachUpTo), [&](size_t i) { done[i] = flush(i); });
  for (Status& st : done) {
    if (!st) return std::move(st);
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
    const Entry& entry = m_entries[i];
    const int replaced = m_released.HoldAt(entry.target.folder.fd(), entry.target.name);
    const int rc = RenameBetween(entry.finished.folder, entry.finished.name, entry.target.folder,
                                 entry.target.name);
    m_released.Release(replaced);
    if (rc < 0) {
      Status failed = SystemFailure(apply_text::kCannotCreateFile, entry.target.shown, -rc);
      DiscardFrom(i);
      return failed;
    }
    m_renamedFolders.emplace(entry.target.folder.path(), entry.target);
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
  for (size_t i = first; i < m_entries.size(); ++i) {
    (void)m_entries[i].finished.folder.Unlink(m_entries[i].finished.name);
  }
  m_entries.clear();
  m_names.clear();
  m_bytes = 0;
}

}  // namespace tlm
