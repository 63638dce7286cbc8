#pragma once
// RebuiltFile: the new content of one file of the folder being updated, written beside its target
// and moved over it only when it is complete and checked.
//
// Create() makes a file with a unique hidden name (".TrelmontTemp.tmp.XXXXXX", created exclusively
// as mkstemp does) in the target's folder, reached through its FolderHandle and never through a
// link, so that the final rename stays on one file system and replaces the target in
// one step: a crash or a full disk leaves either the old target or the new one, never a
// half-written file. The object owns that file: unless MoveOver() succeeded, the destructor (or
// Discard()) closes and removes it. Failures come back as a Status whose text names the file and
// the system's reason; showing it is the caller's business.

#include <sys/types.h>

#include <string>

#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/folder_handle.h"
#include "platform/status.h"

namespace tlm {

class ReplacementBatch;

class RebuiltFile {
 public:
  RebuiltFile() = default;
  ~RebuiltFile();
  RebuiltFile(const RebuiltFile&) = delete;
  RebuiltFile& operator=(const RebuiltFile&) = delete;

  // Creates the empty file, open for reading and writing, in `folder`, beside its target
  // `targetName` (which names the target in messages); it is written, moved and removed through
  // the folder's file system.
  // With `runMark` (the path of the run's locked private folder) the file carries it as its run
  // mark, which is what lets a later run tell a file a dead run left from a live run's or from a
  // user's own file of a name like ours (RemoveStaleRebuiltFiles).
  Status Create(const FolderHandle& folder, const std::string& targetName,
                const std::string& runMark = {});
  // The same beside the host path `targetPath`, its folder opened as it is named.
  Status Create(FileSystem& files, const std::string& targetPath);
  bool IsOpen() const { return m_file.IsOpen(); }
  File& file() { return m_file; }
  // Host path of the file; empty before Create().
  const std::string& path() const { return m_path; }

  // Makes the content final: sets the permission bits `perms`, the last-access and last-write
  // times of `times` (Linux cannot set a creation time, so times.creation is not used), flushes
  // the content to the disk unless `flush` is false (a ReplacementBatch flushes it later, with
  // others) and closes the file. Nothing may be written afterwards, so the times stay as set.
  Status Finish(mode_t perms, const FileTimes& times, bool flush = true);
  // The last step of Finish alone: flushes the content unless `flush` is false, and closes.
  Status Complete(bool flush);
  // After Finish(): hands the finished file over to `batch`, to replace `targetName` of its
  // folder when the batch is committed. On success the object owns no file any more.
  Status HandOver(ReplacementBatch& batch, const std::string& targetName, uint64_t size);
  // Renames the finished file over `targetName` of its folder. On success the object owns no
  // file any more.
  Status MoveOver(const std::string& targetName);
  // Closes and removes the file, if there is one.
  void Discard();

  // The permission bits a newly created file gets: 0666 without the bits of the process's umask.
  static mode_t NewFileMode();

 private:
  FileSystem* m_fs = &RealFileSystem();
  File m_file;
  FolderHandle m_folder;
  std::string m_name;  // in m_folder; empty when the object owns no file
  std::string m_path;  // host path, for messages
  dev_t m_device = 0;  // the file system the file was finished on
};

class CFilePatch;

// Rebuilds the new content of `record` (read from `patchFile`, target already pre-checked) in a
// file of its own inside `privateFolder` and checks its size and byte sum, as the apply does
// before it replaces a target; the file is removed again. 1 when the record would apply, 0 when
// its pieces or its content are damaged (or the rebuild could not be written). Nothing is shown.
int CheckRebuild(FileSystem& files, CFilePatch& record, File& patchFile,
                 const std::string& privateFolder);

// Whether `name` (a bare file name) is one that RebuiltFile::Create makes: the fixed hidden prefix
// followed by exactly the six letters and digits mkstemp fills in.
bool IsRebuiltFileName(const std::string& name);

// Removes the rebuilt files an interrupted earlier run left in `folder`: regular files whose
// name is exactly one of ours (IsRebuiltFileName) and whose run mark names a run that is gone
// (its private folder no longer there, or no longer locked). A file without a mark (a user's own
// file of such a name, or one made where the file system keeps no marks), a live run's file
// (also of a run on a folder above or below this run's), links and folders are left alone.
// Returns how many were removed; a folder that cannot be listed counts as none.
int RemoveStaleRebuiltFiles(const FolderHandle& folder);

// Whether `backupName` in `folder` may receive a backup: nothing is there yet, or a regular file
// with no other name (a link is never followed) that the backup replaces.
bool BackupNameUsable(const FolderHandle& folder, const std::string& backupName);
// The pre-check's problem text (ending in "\n\n") when a backup cannot be written as
// `backupName` in `folder`: a name too long, a name BackupNameUsable refuses, an immutable earlier
// backup. Empty when it can.
std::string BackupProblem(const FolderHandle& folder, const std::string& backupName);

}  // namespace tlm
