#pragma once
// CDirDiff: the folder comparison object. It holds the file list of the last walk, the delete
// list, the exclude list and the problem table of the last apply pre-check, and runs the build
// (BuildPatch) and apply (ApplyPatch) over whole folders.
//
// One CDirDiff belongs to the application (or to a test); nothing here is global. Lists never
// hold a string twice. The file list is kept in byte-wise ascending order of the full paths, so a
// build writes its records in the same order whatever order the file system lists entries in.
// The delete and exclude lists are kept in the same byte-wise ascending order (SortedNames),
// whatever order names were added in.
//
// Linux mapping of the Windows attribute rules: a name beginning with "." is hidden; anything that
// is neither a regular file nor a folder (symbolic link, device, fifo, socket) counts as a system
// entry. Both are left out of the file list and counted. A symbolic link to a folder is never
// entered.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/patch_doc.h"
#include "engine/file_patch.h"
#include "platform/progress_sink.h"
#include "platform/run_context.h"
#include "tree/pair_folders.h"
#include "tree/records_ahead.h"
#include "tree/sorted_names.h"

namespace tlm {

inline constexpr int kMaxProblems = 99;

// What a build made of one file or entry (the command line's -v and --json list them).
enum class BuildFileKind { kNew, kChanged, kTimeOnly, kUnchanged, kExcluded, kHidden, kNotRegular };

struct BuildFileEntry {
  BuildFileKind kind;
  std::string name;  // relative to the new folder, with '/'
};

// What a build run made of the files it saw (for the command line's summary).
struct BuildCounts {
  int newFiles = 0;           // records of files without an old counterpart
  int changedFiles = 0;       // records with pieces against an old file
  uint64_t changedBytes = 0;  // the old and new sizes of those files together
  int timeOnlyFiles = 0;      // records without pieces: only the times differ
  int unchangedFiles = 0;     // no record: same content and times
  int excludedFiles = 0;      // on the exclude list
  int leftOutEntries = 0;     // hidden or system entries the walk left out
  // Every file and left-out entry with its outcome, in walk order then the order of the
  // records; filled only when asked for (SetListFiles).
  std::vector<BuildFileEntry> files;
};

// How a build of the second format compresses its sections.
struct SecondFormatOptions {
  static constexpr int kBestLevel = 22;  // the smallest patch (`--best`)
  int level = 19;                        // zstd's level of every section
  bool suffixArray = false;              // the matcher's slow index (`--best`)
  bool tryZstd = false;                  // each stream packed with zstd too (`--best`)
};

// What an apply run did (for the command line's summary).
struct ApplyCounts {
  int updatedFiles = 0;
  // Backups written under another name than the usual one, because that name was another
  // backup's or a target's of the same patch (see tree/backup_names.h): "name -> backup path".
  std::vector<std::string> movedBackups;
  int skippedFiles = 0;  // modified since the build, skipped on the user's answer
  // Stored names of the targets that already were the new file ("已是最新"), in record order.
  std::vector<std::string> upToDateNames;
  // Stored names of the updated and of the skipped files, and the deleted names, in order.
  std::vector<std::string> updatedNames, skippedNames, deletedNames;
  int deletedFiles = 0;
  int deleteWarnings = 0;
};

// The record behind one problem of the pre-check, as data beside the problem's text (for a
// reader such as the command line's --json). Empty for a problem of the whole patch.
struct ProblemRecord {
  std::string name;        // stored name ('\\' between folders)
  std::string targetPath;  // the file it names in the folder being updated
  bool newFile = false;
  uint32_t oldSize = 0, oldSum = 0;  // what the file was expected to be
};

class CDirDiff {
 public:
  explicit CDirDiff(RunContext& ctx) : m_ctx(ctx) {}
  CDirDiff(const CDirDiff&) = delete;
  CDirDiff& operator=(const CDirDiff&) = delete;

  // --- walking -------------------------------------------------------------------------------
  // Walks `folder` for the file-selection dialog: 1, or 0 (lists unchanged) when it cannot be
  // entered.
  int ScanFolder(const std::string& folder);
  // Walks the tree rooted at `folder`, adding every file; always 1. `sink` may be null.
  int WalkFolder(const std::string& folder, ProgressSink* sink);
  // Adds one entry found by the walk: `folder` is the walked folder, `isPlainFile` false for a
  // system entry.
  void AddFile(const std::string& folder, const std::string& name, bool isPlainFile);

  // --- lists (0-based; an index outside the list yields an empty string) -----------------------
  int GetFileCount() const { return static_cast<int>(m_arrFiles.size()); }
  std::string GetFile(int i) const;
  int GetDeleteCount() const { return static_cast<int>(m_arrDelete.size()); }
  std::string GetDeleteName(int i) const;
  void ClearDeleteList();
  void AddDeleteName(const std::string& name);
  int GetExcludeCount() const { return static_cast<int>(m_arrExclude.size()); }
  std::string GetExcludeName(int i) const;
  void ClearExcludeList();
  void AddExcludeName(const std::string& name);
  bool IsExcluded(const std::string& path) const;
  const std::vector<std::string>& DeleteNames() const { return m_arrDelete.Names(); }
  const std::vector<std::string>& ExcludeNames() const { return m_arrExclude.Names(); }
  // Name comparisons the two lists have made (what adding names costs).
  size_t ListComparisons() const { return m_arrDelete.Comparisons() + m_arrExclude.Comparisons(); }

  // --- build ---------------------------------------------------------------------------------
  // Walks the new folder and appends a record per changed or new file to the container's work
  // file. 1 written, 0 failure (errorText holds the message to show), -1 cancelled.
  int BuildPatch(const std::string& oldFolder, const std::string& newFolder, std::string& errorText,
                 ProgressSink& sink, CPatchDoc& doc);
  int MakeRecords(ProgressSink& sink, CPatchDoc& doc, std::string& errorText);
  // The same for the second format: the records' entries and pieces go into the sections of
  // the container (CPatchDoc::SetSecondFormatSections) instead of its work file.
  int MakeRecordsSecond(ProgressSink& sink, CPatchDoc& doc, std::string& errorText,
                        const SecondFormatOptions& options);
  const BuildCounts& GetBuildCounts() const { return m_buildCounts; }
  // The builder of the next BuildPatch: the classic rules (default) or the fine builder, which
  // keeps per file whichever record compresses smaller.
  void SetFineBuilder(bool fine) { m_bFineBuilder = fine; }
  // Whether the next BuildPatch lists every file in GetBuildCounts().files.
  void SetListFiles(bool list) { m_bListFiles = list; }
  // Times for a reproducible build (see CFilePatch::m_ftTimeClamp): set, every record stores
  // its last-write time, at most `clamp`, as all three times.
  void SetTimeClamp(std::optional<FileTime> clamp) { m_ftTimeClamp = clamp; }
  // The format of the next BuildPatch: 1 (default) or 2, with the second format's options.
  void SetFormat(int format, const SecondFormatOptions& options = {}) {
    m_nFormat = format;
    m_secondFormat = options;
  }

  // --- apply ---------------------------------------------------------------------------------
  // Runs the pre-check over every record of the opened patch, then (unless checkOnly) applies
  // every record and deletes the files of the delete list. `folder` is the folder to update.
  // 1 done, 0 empty patch / problems found / failure, -1 cancelled.
  int ApplyPatch(CPatchDoc& doc, const std::string& folder, bool backup,
                 const std::string& backupExt, ProgressSink& sink, bool checkOnly = false);
  int GetProblemCount() const { return m_nProblems; }
  const std::string& GetProblem(int i) const { return m_szProblems[static_cast<size_t>(i)]; }
  bool ProblemFound() const { return m_bProblemFound; }
  // The record of problem i (same index as GetProblem).
  const ProblemRecord& GetProblemRecord(int i) const {
    return m_problemRecords[static_cast<size_t>(i)];
  }
  // Whether the last apply run ended on the user's answer (stop or cancel).
  bool StoppedByUser() const { return m_bStoppedByUser; }
  const ApplyCounts& GetApplyCounts() const { return m_applyCounts; }

  const std::string& OldFolder() const { return m_strOldFolder; }
  const std::string& TargetFolder() const { return m_strTargetFolder; }

 private:
  void WalkInto(const std::string& folder, ProgressSink* sink);
  bool WalkOnWorkers(const std::string& folder, unsigned workers, ProgressSink* sink);
  Status CheckFilesFitFormat();
  Status CheckFileRange(size_t from, size_t to, const std::vector<uint8_t>& excluded);
  Status CheckOldShape(const std::string& relative, bool oldExists,
                       std::set<std::string>& checked) const;
  void WarnOfCaseTwins(const std::vector<uint8_t>& excluded) const;
  std::vector<RecordsAhead::Item> PlanRecordsAhead() const;
  int BuildRecord(size_t i, CFilePatch& record, bool withHashes, ProgressSink& sink,
                  unsigned thread) const;
  std::unique_ptr<class RecordSource> OpenRecords(CPatchDoc& doc, bool fromBody, bool pieces);
  int ReadRecord(class RecordSource& reader, const HashTrailer* hashes, class CFilePatch& record);
  void LocateRecord(class CFilePatch& record, class FolderTree& folders, std::string& problem,
                    std::filesystem::path* located) const;
  int ShowRecord(const class CFilePatch& record, int j, int n, ProgressSink& sink,
                 bool cancelPending);
  int ReadAndLocate(class RecordSource& reader, const HashTrailer* hashes, class CFilePatch& record,
                    class FolderTree& folders, ProgressSink& sink, std::string& problem,
                    std::filesystem::path* located = nullptr);
  void DeleteListedFiles(const std::vector<std::string>& names, class FolderTree& folders);
  void ListFile(BuildFileKind kind, const std::string& path);

  RunContext& m_ctx;
  std::vector<std::string> m_szProblems;
  std::vector<ProblemRecord> m_problemRecords;
  int m_nProblems = 0;
  bool m_bProblemFound = false;
  bool m_bStoppedByUser = false;
  std::string m_strOldFolder;
  std::string m_strTargetFolder;
  std::vector<std::string> m_arrFiles;
  // Build: what the check before the records found of each file pair (index as m_arrFiles).
  struct PairLook {
    FileLook oldFile;
    FileLook newFile;
  };
  std::vector<PairLook> m_arrLooks;
  // Build: the folders of the pairs being built, held open by each of the run's threads.
  PairFolderSlots m_pairFolders{m_ctx.files};
  SortedNames m_arrDelete;
  SortedNames m_arrExclude;
  std::unordered_set<std::string> m_excludeNormalised;
  int m_nFileCounter = 0;
  BuildCounts m_buildCounts;
  bool m_bFineBuilder = false;
  bool m_bListFiles = false;
  std::optional<FileTime> m_ftTimeClamp;
  int m_nFormat = 1;
  SecondFormatOptions m_secondFormat;
  ApplyCounts m_applyCounts;
  // The threads a record's chunked digest may use during an apply: the run's workers, counted
  // once per run (asking for the process's cores is a system call).
  unsigned m_nDigestThreads = 1;
};

// Absolute, lexically normal, no trailing separator: both folders of a build (and the folder of
// an apply) are put in this form alike, so that relative names come out right.
std::string NormaliseFolder(const std::string& folder);

// The path below `folder` of a stored name (outside input; links inside the folder resolved),
// or why the name is refused: not relative, a ".." or empty component, or a path that leaves
// the folder.
Result<std::filesystem::path> LocateStoredName(FileSystem& files, const std::string& folder,
                                               const std::string& storedName);

}  // namespace tlm
