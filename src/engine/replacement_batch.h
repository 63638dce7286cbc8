#pragma once
// ReplacementBatch: finished files waiting to be moved over their names, made durable together.
//
// Flushing every rebuilt file on its own (fsync) costs a commit of the file system's journal per
// file, which dominated the apply of many small files. The apply instead hands each finished file
// (a rebuilt file, or a backup copy) to a batch; Commit() makes the batch's files durable and only
// then renames them over their names, in the order they were added, so a backup is in place
// before the file it preserves is replaced. The guarantee stays that of one file at a time:
// whatever happens, every name holds its old content or its complete new content, never a file
// whose bytes have not reached the disk.
//
// How a batch is made durable depends on its size. Many files: each file system written to is
// flushed once (syncfs). A few files (up to kFlushEachUpTo), typically a few large ones: each file
// is flushed on its own, because syncfs would also write out everything else waiting on the file
// system, the apply's own work file among it, which holds every literal byte of the patch.
// The end of a run makes the renames durable the same way: the folders renamed into are flushed
// one by one when they are few, their file systems otherwise.
//
// The batch owns the files it holds: the ones not renamed when it is destroyed (a failed or
// abandoned run) are removed. The files its renames replace are freed on worker threads
// (ReplacedFileRelease): freeing them can wait for the disk.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/replaced_file_release.h"
#include "platform/status.h"

namespace tlm {

class ReplacementBatch {
 public:
  explicit ReplacementBatch(FileSystem& files) : m_fs(files) {}
  ~ReplacementBatch();
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  // A name inside an open folder; `shown` is its host path (for messages, and the key of Holds).
  struct Place {
    FolderHandle folder;
    std::string name;
    std::string shown;
  };
  // Takes over the finished, closed file `finished` (`size` bytes, on the file system `device`)
  // that is to replace `target`. Both lie in the same folder.
  void Add(Place finished, Place target, uint64_t size, dev_t device);
  // Moves every file `other` holds to the end of this batch, in their order (a record prepared on
  // a worker hands its files to a batch of its own, which the run takes over in record order).
  void TakeFrom(ReplacementBatch& other);
  // Whether a file waits to replace `name` (a host path, the `shown` of its target): a later file
  // that reads or replaces that name must wait for the commit.
  bool Holds(const std::string& name) const { return m_names.count(name) > 0; }
  // Whether Commit makes the files durable by flushing their whole file systems (many files).
  bool FlushesFileSystems() const { return m_entries.size() > kFlushEachUpTo; }
  bool Empty() const { return m_entries.empty(); }
  // Whether the batch holds enough to be committed now (bounded in files and in bytes).
  bool Full() const;

  // Flushes the file systems, then renames every file over its name. On a failure the files not
  // yet renamed are removed and the status names the file (with the system's reason); the ones
  // renamed before it stay in place.
  Status Commit();
  // Commits, then flushes again so that the renames themselves are on the disk: the end of a run.
  Status CommitAndSettle();

  static constexpr size_t kMaxFiles = 2048;
  static constexpr uint64_t kMaxBytes = uint64_t{128} << 20;
  static constexpr size_t kFlushEachUpTo = 16;

 private:
  struct Entry {
    Place finished;
    Place target;
  };
  Status SyncFileSystems();
  // Flushes the finished file `entry`.
  Status SyncFile(const Entry& entry);
  // Flushes `folder`, or with `wholeFileSystem` the file system that holds it; on a failure the
  // status names `name`.
  Status SyncFolder(const FolderHandle& folder, bool wholeFileSystem, const std::string& name);
  Status MakeEntriesDurable();
  Status MakeRenamesDurable();
  // Runs flush(0) .. flush(count - 1) at once, on threads of their own; the first failure in
  // that order, if any.
  static Status FlushAtOnce(size_t count, const std::function<Status(size_t)>& flush);
  void DiscardFrom(size_t first);

  FileSystem& m_fs;
  std::vector<Entry> m_entries;
  std::set<std::string> m_names;
  uint64_t m_bytes = 0;
  // One folder on each file system written to, to flush it through, with a name in it (for
  // messages).
  std::map<dev_t, Place> m_fileSystems;
  // The folders renamed into since the last settling (by host path), with a name in each.
  std::map<std::string, Place> m_renamedFolders;
  // The files the renames replace are freed beside the run (declared last: destroyed first,
  // after the unrenamed files are removed).
  ReplacedFileRelease m_released;
};

}  // namespace tlm
