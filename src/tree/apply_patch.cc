// The apply run: pre-check every record, then apply every record, then delete the files of the
// delete list. Names read from the patch are outside input: each is checked before it is used.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "engine/rebuilt_file.h"
#include "engine/record_stream.h"
#include "engine/replacement_batch.h"
#include "platform/path_rules.h"
#include "platform/private_temp_dir.h"
#include "platform/stored_name.h"
#include "tree/backup_names.h"
#include "tree/dir_diff.h"
#include "tree/patch2_records_source.h"
#include "tree/strings.h"

namespace tlm {
namespace {

int Percent(int j, int n) {
  return j == 0 ? 0 : static_cast<int>(static_cast<int64_t>(j) * 100 / n);
}

// What the apply writes on the file system of the folder being updated, added up over the records
// before anything changes: every file that grows grows by its difference, each backup is a copy
// of its old file, and the largest rebuilt file stands beside its target until it replaces it.
struct SpaceNeeded {
  uint64_t growth = 0;
  uint64_t backups = 0;
  uint64_t largest = 0;

  void Add(const CFilePatch& record, bool backup) {
    if (record.TimesOnly() || record.m_bUpToDate) return;
    const uint64_t oldSize = record.m_bNewFile ? 0 : record.m_nOldSize;
    if (record.m_nNewSize > oldSize) growth += record.m_nNewSize - oldSize;
    if (backup && !record.m_bNewFile) backups += record.m_nOldSize;
    largest = std::max<uint64_t>(largest, record.m_nNewSize);
  }
  // The problem text when the file system of `folder` has less free space; empty when it has
  // enough or cannot say.
  std::string Check(FileSystem& files, const std::string& folder) const {
    const uint64_t needed = growth + backups + largest;
    uint64_t free = 0;
    if (needed == 0 || files.FreeSpace(folder, &free) != 0 || free >= needed) return "";
    auto megabytes = [](uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
    return std::string(apply_text::kNoSpaceHead) + megabytes(needed) +
           std::string(apply_text::kNoSpaceMiddle) + megabytes(free) +
           std::string(apply_text::kNoSpaceTail) + folder + std::string(apply_text::kProblemEnd);
  }
};

}  // namespace

Result<std::filesystem::path> LocateStoredName(FileSystem& files, const std::string& folder,
                                               const std::string& storedName) {
  auto relative = RelativePathFromStoredName(storedName);
  if (!relative) return relative.status();
  return ResolveInside(folder, *relative, files);
}

std::unique_ptr<RecordSource> CDirDiff::OpenRecords(CPatchDoc& doc, bool fromBody, bool pieces) {
  return OpenPatchRecords(doc, m_ctx, m_strTargetFolder, fromBody, pieces);
}

// Reads the next record, shows it, sets its target path and polls for cancel. 1 go on, 0 the
// record could not be read (message shown), -1 cancelled. A name that is not acceptable leaves
// the reason in `problem` and the target path empty.
int CDirDiff::ReadAndLocate(RecordSource& reader, const HashTrailer* hashes, CFilePatch& record,
                            FolderTree& folders, ProgressSink& sink, std::string& problem) {
  const int j = reader.Index();
  const int n = reader.Count();
  if (reader.Next(record) != 1) return 0;
  if (hashes) {
    record.m_bHasHashes = true;
    record.m_oldHash = hashes->records[static_cast<size_t>(j)].oldHash;
    record.m_newHash = hashes->records[static_cast<size_t>(j)].newHash;
  }
  sink.SetStatusText("正在应用补丁给文件：" + record.m_strName + ", 第 " + std::to_string(j + 1) +
                     " 共 " + std::to_string(n) + ".");
  auto target = LocateStoredName(m_ctx.files, m_strTargetFolder, record.m_strName);
  if (target) {
    record.m_strTargetPath = m_strTargetFolder + "/" + target->string();
    record.PlaceTarget(folders, *target);
  } else {
    problem = target.message() + "\n\n";
  }
  if (sink.CancelRequested() &&
      m_ctx.prompt.AskYesNo(QuestionId::kCancelApply, text::kApplyCancelQuestion, "",
                            PromptIcon::kNone, PromptOwner::kProgress)) {
    m_bStoppedByUser = true;
    return -1;
  }
  sink.SetOverallPercent(Percent(j, n));
  return 1;
}

int CDirDiff::ApplyPatch(CPatchDoc& doc, const std::string& folder, bool backup,
                         const std::string& backupExt, ProgressSink& sink, bool checkOnly) {
  m_bProblemFound = false;
  m_nProblems = 0;
  m_szProblems.clear();
  m_problemRecords.clear();
  m_bStoppedByUser = false;
  m_applyCounts = ApplyCounts{};
  m_strTargetFolder = NormaliseFolder(folder);
  ClearDeleteList();
  for (const std::string& name : doc.Header().deleteNames) AddDeleteName(name);

  const int n = doc.GetFileRecords();
  if (n == 0) {
    m_ctx.prompt.Message(text::kEmptyPatch, "", PromptIcon::kError, PromptOwner::kMainWindow);
    return 0;
  }

  auto addProblem = [this](std::string problem, const CFilePatch* record = nullptr) {
    m_problemRecords.push_back(record ? ProblemRecord{record->m_strName, record->m_strTargetPath,
                                                      record->m_bNewFile, record->m_nOldSize,
                                                      record->m_nOldSum}
                                      : ProblemRecord{});
    m_szProblems.push_back(std::move(problem));
    m_bProblemFound = true;
    ++m_nProblems;
  };
  const std::string problemEnd(apply_text::kProblemEnd);

  // Every file of the run is reached through the folders of this tree, opened from the folder
  // being updated one component at a time, never through a link.
  std::string failedAt;
  auto opened = FolderTree::ForFolder(m_ctx.files, m_strTargetFolder, &failedAt);
  if (!opened) {
    m_ctx.prompt.Message(std::string(apply_text::kCannotCreateFolder) + failedAt, kAppTitle,
                         PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  }
  FolderTree& folders = *opened;

  // Pre-check: nothing is changed; at most kMaxProblems problems are collected. Two records of
  // one name would replace a file that the pre-check measured for the first of them only.
  std::set<std::string> targets;
  std::unique_ptr<RecordSource> checked = OpenRecords(doc, /*fromBody=*/true, /*pieces=*/false);
  if (!checked) return 0;
  // Two names of one file (hard links) are two records of one file too.
  std::set<std::pair<dev_t, ino_t>> targetFiles;
  std::vector<char> upToDate(static_cast<size_t>(n), 0);
  BackupNames backupNames(backupExt);
  std::map<int, FolderHandle> backupFolders;  // the folder of each record's backup
  SpaceNeeded space;
  int j = 0;
  for (; j < n && m_nProblems < kMaxProblems; ++j) {
    CFilePatch record(m_ctx);
    std::string problem;
    int r = ReadAndLocate(*checked, doc.Hashes(), record, folders, sink, problem);
    if (r != 1) return r;
    if (problem.empty() && !targets.insert(record.m_strTargetPath).second) {
      problem = std::string(apply_text::kDuplicateRecord) + record.m_strName + problemEnd;
    }
    struct stat st {};
    if (problem.empty() && record.TargetFolderOpen() &&
        record.m_targetFolder.Stat(record.m_strTargetFile, &st) == 0 && S_ISREG(st.st_mode) &&
        !targetFiles.insert({st.st_dev, st.st_ino}).second) {
      problem = std::string(apply_text::kDuplicateRecord) + record.m_strName + problemEnd;
    }
    if (problem.empty() && backup) {
      // The backup names are looked at before anything changes: a link, a folder or a special
      // file there would otherwise stop the run after earlier files were replaced. A backup
      // whose name a later target takes moves, and is looked at again.
      const bool backs = !record.m_bNewFile;
      for (int earlier : backupNames.Add(j, record.m_strTargetPath, backs)) {
        if (std::string moved = BackupProblem(backupFolders[earlier], backupNames.NameOf(earlier));
            !moved.empty()) {
          addProblem(moved);
        }
      }
      if (backs && record.TargetFolderOpen()) {
        backupFolders[j] = record.m_targetFolder;
        problem = BackupProblem(record.m_targetFolder, backupNames.NameOf(j));
      }
    }
    if (problem.empty() && record.PreCheck(problem) == 1) {
      // A target already new needs nothing else; any other needs the old files it copies from,
      // and every step of its apply must be one that can succeed.
      if (!record.m_bUpToDate) problem = checked->CheckOtherSources(record);
      if (problem.empty()) problem = record.CheckSteps(backup);
      if (!problem.empty()) {
        addProblem(problem, &record);
        continue;
      }
      upToDate[static_cast<size_t>(j)] = record.m_bUpToDate;
      space.Add(record, backup);
      continue;
    }
    addProblem(problem, &record);
  }
  if (!m_bProblemFound && j == n) {
    if (std::string problem = space.Check(m_ctx.files, m_strTargetFolder); !problem.empty()) {
      addProblem(problem);
    }
  }
  // A hash trailer begins exactly where the last record ends; one found anywhere else belongs to
  // a damaged patch, whose digests cannot be trusted to describe these records.
  if (const HashTrailer* hashes = doc.Hashes(); hashes && j == n) {
    // A patch with the hash trailer is one of the first format, read by a RecordReader.
    if (static_cast<RecordReader&>(*checked).EndOfRecords() != hashes->start) {
      addProblem(std::string(apply_text::kTrailerMisplaced) + doc.GetPathName() + problemEnd);
    }
  }
  if (m_bProblemFound) return 0;

  if (checkOnly) {
    // A check accepts only what the apply can apply: every file is rebuilt in a private folder
    // and measured as the apply measures it, without touching the folder being updated.
    auto privateFolder = PrivateTempDir::CreateLocked(m_ctx.files);
    if (!privateFolder) {
      m_ctx.prompt.Message(privateFolder.message(), kErrorCaption, PromptIcon::kError,
                           PromptOwner::kProgress);
      return 0;
    }
    std::unique_ptr<RecordSource> rebuilt = OpenRecords(doc, /*fromBody=*/true, /*pieces=*/true);
    if (!rebuilt) return 0;
    for (int j = 0; j < n && m_nProblems < kMaxProblems; ++j) {
      CFilePatch record(m_ctx);
      std::string problem;
      int r = ReadAndLocate(*rebuilt, doc.Hashes(), record, folders, sink, problem);
      if (r != 1) return r;
      if (!problem.empty()) return 0;  // cannot happen after a clean pre-check
      record.m_bUpToDate = upToDate[static_cast<size_t>(j)];
      if (record.m_bUpToDate) m_applyCounts.upToDateNames.push_back(record.m_strName);
      if (CheckRebuild(m_ctx.files, record, doc.PatchFile(), privateFolder->path().string())) {
        continue;
      }
      addProblem(std::string(apply_text::kRebuildFailed) + record.m_strTargetPath + problemEnd,
                 &record);
    }
    return m_bProblemFound ? 0 : 1;
  }

  std::unique_ptr<RecordSource> applied = OpenRecords(doc, /*fromBody=*/true, /*pieces=*/true);
  if (!applied) return 0;
  std::set<std::string> cleanedFolders;
  // Finished files replace their targets batch by batch, one flush of the disk for many files.
  // Whatever ends the run, the files that passed their checks are committed: the run stops after
  // them, as it would have stopped had each replaced its target at once.
  ReplacementBatch replacements(m_ctx.files);
  auto commit = [&](int result) {
    if (Status done = replacements.CommitAndSettle(); !done) {
      m_ctx.prompt.Message(done.message(), kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
      return 0;
    }
    return result;
  };
  for (int j = 0; j < n; ++j) {
    CFilePatch record(m_ctx);
    std::string problem;
    int r = ReadAndLocate(*applied, doc.Hashes(), record, folders, sink, problem);
    if (r != 1) return commit(r);
    if (!problem.empty()) return commit(0);  // cannot happen after a clean pre-check
    // A file that waits in the batch under this record's target or backup name must be in place
    // before this record looks at that name.
    record.m_strBackupFile = backupNames.NameOf(j);
    if (replacements.Holds(record.m_strTargetPath) ||
        (backup &&
         replacements.Holds(FolderOf(record.m_strTargetPath) + "/" + record.m_strBackupFile))) {
      if (commit(1) != 1) return 0;
    }
    // Rebuilt files an interrupted earlier apply left beside this target go first; the folder
    // lock this run holds means none of them is being written.
    // A folder is looked at once, when the run first comes to it: one that does not exist yet
    // holds nothing stale, and later the run's own files wait in it.
    if (cleanedFolders.insert(FolderOf(record.m_strTargetPath)).second &&
        record.TargetFolderOpen()) {
      (void)RemoveStaleRebuiltFiles(record.m_targetFolder);
    }
    record.m_bUpToDate = upToDate[static_cast<size_t>(j)];
    record.m_pReplacements = &replacements;
    if (int applied = record.Apply(backup, backupExt, sink, doc.PatchFile()); applied != 1) {
      m_bStoppedByUser = record.m_bStoppedByUser;
      return commit(applied);  // 0 failed or stopped, -1 cancelled at the safe point
    }
    if (replacements.Full() && commit(1) != 1) return 0;
    if (record.m_bSkippedByUser) {
      ++m_applyCounts.skippedFiles;
      m_applyCounts.skippedNames.push_back(record.m_strName);
    } else if (record.m_bUpToDate) {
      m_applyCounts.upToDateNames.push_back(record.m_strName);
    } else {
      ++m_applyCounts.updatedFiles;
      if (backup && backupNames.Moved(j)) {
        m_applyCounts.movedBackups.push_back(record.m_strName + " -> " +
                                             FolderOf(record.m_strTargetPath) + "/" +
                                             record.m_strBackupFile);
      }
      m_applyCounts.updatedNames.push_back(record.m_strName);
    }
  }

  // Every record is applied: the work file goes before the last batch is made durable. It holds
  // every literal byte of the patch, and its pages, still waiting to be written, would otherwise
  // be written out by a flush of the whole file system (on the openssl update 6 MB beside the
  // 8 MB of rebuilt files: 20 ms of waiting instead of 12).
  doc.ReleaseWorkFile();
  if (commit(1) != 1) return 0;
  DeleteListedFiles(m_arrDelete.Names(), folders);
  return 1;
}

// Deletes files only: never a folder, never recursively, never outside the folder. A name that
// cannot be deleted (also one already gone) gets a warning and the run goes on.
void CDirDiff::DeleteListedFiles(const std::vector<std::string>& names, FolderTree& folders) {
  for (const std::string& name : names) {
    auto target = LocateStoredName(m_ctx.files, m_strTargetFolder, name);
    auto folder =
        target ? folders.Open(target->parent_path(), false) : Result<FolderHandle>(target.status());
    const std::string file = target ? target->filename().string() : std::string();
    struct stat st {};
    bool deleted =
        folder && folder->Stat(file, &st) == 0 && !S_ISDIR(st.st_mode) && folder->Unlink(file) == 0;
    if (deleted) {
      ++m_applyCounts.deletedFiles;
      m_applyCounts.deletedNames.push_back(name);
      continue;
    }
    ++m_applyCounts.deleteWarnings;
    m_ctx.prompt.Message(std::string(text::kDeleteFailed) + name, "", PromptIcon::kNone,
                         PromptOwner::kProgress);
  }
}

}  // namespace tlm
