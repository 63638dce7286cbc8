// The apply run: pre-check every record, then apply every record, then delete the files of the
// delete list. Names read from the patch are outside input: each is checked before it is used.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "container/patch_format.h"
#include "engine/apply_texts.h"
#include "engine/content_source.h"
#include "engine/file_patch.h"
#include "engine/rebuild.h"
#include "engine/rebuilt_file.h"
#include "engine/record_stream.h"
#include "engine/replacement_batch.h"
#include "platform/path_rules.h"
#include "platform/private_temp_dir.h"
#include "platform/stored_name.h"
#include "platform/worker_count.h"
#include "tree/apply_jobs.h"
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
  // Files made: new files, backups, the rebuilt files that wait in a batch, new folders.
  uint64_t entries = 0;
  uint64_t waiting = 0;
  std::set<std::string> newFolders;

  void Add(const CFilePatch& record, bool backup) {
    if (record.TimesOnly() || record.m_bUpToDate) return;
    const uint64_t oldSize = record.m_bNewFile ? 0 : record.m_nOldSize;
    if (record.m_nNewSize > oldSize) growth += record.m_nNewSize - oldSize;
    if (backup && !record.m_bNewFile) backups += record.m_nOldSize;
    largest = std::max<uint64_t>(largest, record.m_nNewSize);
    if (record.m_bNewFile) ++entries;
    if (backup && !record.m_bNewFile) ++entries;
    waiting = std::min<uint64_t>(waiting + 1, ReplacementBatch::kMaxFiles);
    if (record.m_bFolderMissing) newFolders.insert(FolderOf(record.m_strTargetPath));
  }
  // The problem text when the file system of `folder` has less free space, or fewer free file
  // entries; empty when it has enough or cannot say.
  std::string Check(FileSystem& files, const std::string& folder) const {
    const uint64_t needed = growth + backups + largest;
    uint64_t free = 0;
    if (needed > 0 && files.FreeSpace(folder, &free) == 0 && free < needed) {
      auto [neededText, freeText] = Megabytes(needed, free);
      return std::string(apply_text::kNoSpaceHead) + neededText +
             std::string(apply_text::kNoSpaceMiddle) + freeText +
             std::string(apply_text::kNoSpaceTail) + folder + std::string(apply_text::kProblemEnd);
    }
    // Each missing folder of a new file counts once; its parents are few beside it.
    const uint64_t made = entries + waiting + newFolders.size();
    uint64_t freeEntries = 0;
    if (made > 0 && files.FreeFileEntries(folder, &freeEntries) == 0 && freeEntries < made) {
      return std::string(apply_text::kNoEntriesHead) + std::to_string(made) +
             std::string(apply_text::kNoEntriesMiddle) + std::to_string(freeEntries) +
             std::string(apply_text::kNoEntriesTail) + folder +
             std::string(apply_text::kProblemEnd);
    }
    return "";
  }
  // Both sizes in MB, the needed rounded up and the free rounded down, so that the two always
  // differ (never "1 MB needed, only 1 MB free"); below 10 MB with one decimal.
  static std::pair<std::string, std::string> Megabytes(uint64_t needed, uint64_t free) {
    constexpr double kMiB = 1 << 20;
    const int decimals = needed < (uint64_t{10} << 20) ? 1 : 0;
    const double scale = decimals == 1 ? 10.0 : 1.0;
    const double up = std::ceil(static_cast<double>(needed) / kMiB * scale) / scale;
    const double down = std::floor(static_cast<double>(free) / kMiB * scale) / scale;
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%.*f", decimals, up);
    std::snprintf(b, sizeof b, "%.*f", decimals, down);
    return {a, b};
  }
};

// How the records of a run are shared out: `count` threads at work (the run's own included),
// `ahead` records read before the oldest is taken back, and the log the work writes to.
struct ApplyWorkers {
  unsigned count = 1;
  size_t ahead = 1;
  LogFile* log = nullptr;
};

// Records read ahead per worker: enough that a worker always finds one waiting while the run
// takes back the others one by one, also while the oldest is a slow one (a gzip file of 1 MB
// deflated again takes 80 ms, in which the workers make some hundred small records).
constexpr size_t kJobsPerWorker = 64;
// New bytes of the records prepared ahead at most (one record may be larger): the rebuilt files
// that wait beside their targets.
constexpr uint64_t kAheadBytes = uint64_t{64} << 20;
// Cancel is polled after every this many bytes written while the run itself rebuilds a file.
constexpr uint64_t kCancelPollBytes = uint64_t{4} << 20;
// The files rebuilt during the pre-check, which wait beside their targets until the apply, take
// at most this share of the free space and at most a batch's files; the records beyond are
// rebuilt after the pre-check.
constexpr uint64_t kAheadShareOfFreeSpace = 4;

// One thread per core (or as asked). The log is written in record order from the run's thread
// alone, so a run that logs does every record itself.
ApplyWorkers WorkersOfRun(RunContext& ctx) {
  ApplyWorkers w;
  if (ctx.log.enabled()) {
    w.log = &ctx.log;
    return w;
  }
  w.count = WorkersFor(ctx.workers);
  if (w.count == 1) {
    w.log = &ctx.log;
  } else {
    w.ahead = w.count * kJobsPerWorker;
  }
  return w;
}

// Whether a record is rebuilt with no other at work: one whose rebuild moves the work file's
// position, or reads the second format's streams where they stand.
bool RebuildsAlone(const CFilePatch& record) {
  return (record.m_pContent && record.m_pContent->ReadsSharedStreams()) ||
         RebuildMovesWorkFile(record);
}

// Deflated bytes above which a record's rebuild is slow work (ApplyJobs::Job::slow): gzip's -9
// makes about 10 MB a second, so this is some 6 ms.
constexpr uint64_t kSlowDeflatedBytes = uint64_t{64} << 10;

bool RebuildsSlowly(const CFilePatch& record) {
  return record.m_pContent && record.m_pContent->DeflatedBytes() > kSlowDeflatedBytes;
}

// A record's file rebuilt during the pre-check, waiting in a batch of its own, and the identity
// of the old file it was rebuilt from.
struct RebuiltAhead {
  std::unique_ptr<ReplacementBatch> batch;
  std::optional<FileIdentity> from;
};

// Whether the target of `record` is still the old file `ahead` was rebuilt from, checked as the
// apply checks a target before it rebuilds it: the very file, unchanged, where the pre-check's
// look at it had settled (FileIdentity::Settled); else that file with the old size and byte sum.
bool StillRebuiltFrom(CFilePatch& record, const RebuiltAhead& ahead) {
  if (!ahead.from) return false;
  if (record.m_checkedOld) return record.TargetUnchangedSinceCheck();
  auto target = record.OpenTarget();
  return target && target->IdentityAtOpen() && *target->IdentityAtOpen() == *ahead.from &&
         CFilePatch::IsContent(*target, record.m_nOldSize, record.m_nOldSum, nullptr) == 1;
}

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

// Reads the next record (with its digests, when the patch has them). 1 read, 0 the record could
// not be read (message shown).
int CDirDiff::ReadRecord(RecordSource& reader, const HashTrailer* hashes, CFilePatch& record) {
  const int j = reader.Index();
  if (reader.Next(record) != 1) return 0;
  if (hashes) {
    record.m_bHasHashes = true;
    record.m_oldHash = hashes->records[static_cast<size_t>(j)].oldHash;
    record.m_newHash = hashes->records[static_cast<size_t>(j)].newHash;
    record.m_bChunkedHashes = hashes->version >= patch_format::kHashTrailerChunkedVersion;
    record.m_nDigestThreads = m_nDigestThreads;
  }
  return 1;
}

// Sets the target path of a record read: where `*located` says (the pre-check found it there),
// else where its name leads, which `*located` then receives. A name that is not acceptable leaves
// the reason in `problem` and the target path empty. Touches nothing but the record and
// `*located`, so the workers locate different records at once.
void CDirDiff::LocateRecord(CFilePatch& record, FolderTree& folders, std::string& problem,
                            std::filesystem::path* located) const {
  if (located && !located->empty()) {
    record.m_strTargetPath = m_strTargetFolder + "/" + located->string();
    record.PlaceTarget(folders, *located);
    return;
  }
  auto relative = RelativePathFromStoredName(record.m_strName);
  if (!relative) {
    problem = relative.message() + "\n\n";
    return;
  }
  // Most names lead through folders the run has opened already, none of them a link: the name is
  // then what it says. Its folder is taken from the tree (opened once, component by component,
  // never through a link) and the name looked at in it once; that look serves the pre-check.
  // Anything else (a link on the way or at the name, a folder still missing) is resolved as a
  // path, where a link inside the folder is followed and one leading outside refused.
  if (auto folder = folders.Open(relative->parent_path(), false)) {
    CFilePatch::TargetLook look;
    look.rc = folder->Stat(relative->filename().string(), &look.st);
    if ((look.rc == 0 && !S_ISLNK(look.st.st_mode)) || look.rc == -ENOENT) {
      record.m_strTargetPath = m_strTargetFolder + "/" + relative->string();
      record.PlaceTarget(folders, *relative);
      look.taken = look.fresh = true;
      record.m_targetLook = look;
      if (located) *located = std::move(*relative);
      return;
    }
  }
  auto target = ResolveInside(m_strTargetFolder, *relative, m_ctx.files);
  if (target) {
    record.m_strTargetPath = m_strTargetFolder + "/" + target->string();
    record.PlaceTarget(folders, *target);
    if (located) *located = std::move(*target);
  } else {
    problem = target.message() + "\n\n";
  }
}

// Shows record `j` of `n` and polls for cancel (`cancelPending`: Cancel was pressed while the run
// waited). 1 go on, -1 cancelled.
int CDirDiff::ShowRecord(const CFilePatch& record, int j, int n, ProgressSink& sink,
                         bool cancelPending) {
  sink.SetStatusText("正在应用补丁给文件：" + record.m_strName + ", 第 " + std::to_string(j + 1) +
                     " 共 " + std::to_string(n) + ".");
  if ((cancelPending || sink.CancelRequested()) &&
      m_ctx.prompt.AskYesNo(QuestionId::kCancelApply, text::kApplyCancelQuestion, "",
                            PromptIcon::kNone, PromptOwner::kProgress)) {
    m_bStoppedByUser = true;
    return -1;
  }
  sink.SetOverallPercent(Percent(j, n));
  return 1;
}

int CDirDiff::ReadAndLocate(RecordSource& reader, const HashTrailer* hashes, CFilePatch& record,
                            FolderTree& folders, ProgressSink& sink, std::string& problem,
                            std::filesystem::path* located) {
  const int j = reader.Index();
  if (ReadRecord(reader, hashes, record) != 1) return 0;
  LocateRecord(record, folders, problem, located);
  return ShowRecord(record, j, reader.Count(), sink, false);
}

int CDirDiff::ApplyPatch(CPatchDoc& doc, const std::string& folder, bool backup,
                         const std::string& backupExt, ProgressSink& sink, bool checkOnly) {
  m_bProblemFound = false;
  m_nProblems = 0;
  m_szProblems.clear();
  m_problemRecords.clear();
  m_bStoppedByUser = false;
  m_applyCounts = ApplyCounts{};
  m_nDigestThreads = WorkersFor(m_ctx.workers);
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
  // The records are read here, their targets measured by the workers (ApplyJobs), and what each
  // found is taken in record order: problems, messages and questions come as from one thread.
  const ApplyWorkers workers = WorkersOfRun(m_ctx);
  HandOffPrompt readerPrompt;
  RunContext readerCtx(readerPrompt, m_ctx.log, m_ctx.files);
  RunContext& readCtx = workers.ahead > 1 ? readerCtx : m_ctx;
  std::set<std::string> targets;
  std::unique_ptr<RecordSource> checked =
      OpenPatchRecords(doc, readCtx, m_strTargetFolder, /*fromBody=*/true, /*pieces=*/false);
  if (!checked) {
    readerPrompt.HandOff(m_ctx.prompt);
    return 0;
  }
  // The second format's piece streams start unpacking now, beside the pre-check (the first
  // format's records are read from the one work file, after it).
  std::unique_ptr<RecordSource> applied;
  if (doc.Format() == 2 && !checkOnly) {
    applied = OpenPatchRecords(doc, readCtx, m_strTargetFolder, /*fromBody=*/true, /*pieces=*/true);
    if (!applied) {
      readerPrompt.HandOff(m_ctx.prompt);
      return 0;
    }
  }
  std::vector<char> upToDate(static_cast<size_t>(n), 0);
  // What the pre-check measured of each old file: the apply does not measure it again while it
  // stays that file, unchanged (CFilePatch::m_checkedOld).
  std::vector<std::optional<FileIdentity>> checkedOld(static_cast<size_t>(n));
  std::vector<std::filesystem::path> located(static_cast<size_t>(n));
  // Where each record's pieces lie, as the pre-check's reader checked them: the second pass over
  // the records (the apply's, or the check's) reads their fixed fields only.
  std::vector<CFilePatch::StoredPieces> checkedPieces(static_cast<size_t>(n));
  auto takeCheckedPieces = [&](RecordSource& reader) {
    if (doc.Format() == 1) static_cast<RecordReader&>(reader).TakeCheckedPieces(&checkedPieces);
  };
  // The files this run makes beside their targets carry the path of its private folder, which
  // is locked for as long as the run lives: a later run removes them only once that lock is gone.
  std::error_code absoluteError;
  const std::string runMark =
      doc.ApplyFolder().empty()
          ? std::string()
          : std::filesystem::absolute(doc.ApplyFolder(), absoluteError).string();
  // A large old file is rebuilt from while the pre-check measures it (CFilePatch::
  // m_rebuildWhileMeasured), into a batch of its own that nothing commits before the apply: the
  // measuring of its digest, which would otherwise come first, then runs beside a rebuild that
  // mostly waits for the disk (the 1 GB pair: 2.07 s -> 1.28 s on 4 cores). Nothing the user sees
  // changes: the file waits under its hidden name with the run mark until the apply takes it
  // (or drops it, when the target changed meanwhile). Not with backups (their names are settled
  // only by the whole pre-check), nor a log (kept in record order by the run's thread), nor for
  // the second format (its pieces come from streams the apply reads front to back); not when the
  // free space is unknown.
  std::vector<RebuiltAhead> rebuiltAhead(static_cast<size_t>(n));
  bool rebuildAhead = !checkOnly && !backup && doc.Format() == 1 && !m_ctx.log.enabled();
  uint64_t aheadBudget = 0;
  if (uint64_t free = 0; m_ctx.files.FreeSpace(m_strTargetFolder, &free) == 0) {
    aheadBudget = free / kAheadShareOfFreeSpace;
  } else {
    rebuildAhead = false;
  }
  uint64_t aheadGiven = 0;  // new bytes of the records given to be rebuilt ahead
  size_t aheadFiles = 0;
  // Two names of one file (hard links) are two records of one file too.
  std::set<std::pair<dev_t, ino_t>> targetFiles;
  BackupNames backupNames(backupExt);
  std::map<int, FolderHandle> backupFolders;  // the folder of each record's backup
  SpaceNeeded space;
  // A worker locates the record's target and checks it; the run takes the findings back in
  // record order, and only then asks whether an earlier record had the same name.
  struct CheckJob final : ApplyJobs::Job {
    using Job::Job;
    void Run() override {
      run->LocateRecord(record, *folders, problem, located);
      placed = problem.empty();
      if (!placed) return;
      record.m_bKeepMeasuredOld = ahead;
      if (ahead) record.m_rebuildWhileMeasured = [this] { RebuildAhead(); };
      const int checked = record.PreCheck(problem);
      record.m_rebuildWhileMeasured = nullptr;
      // PreCheck looked at the name (or the locating did) whatever it found.
      const CFilePatch::TargetLook& look = record.m_targetLook;
      if (look.taken && look.rc == 0 && S_ISREG(look.st.st_mode)) {
        file = {look.st.st_dev, look.st.st_ino};
      }
      if (checked == 1) {
        passed = true;
        // Every step of its apply must be one that can succeed.
        steps = record.CheckSteps(backup);
      }
      // What was rebuilt stands only for a target that passed as the old file (PreCheck kept it
      // open), with every step of its apply possible.
      const bool stands = passed && steps.empty() && !record.m_bUpToDate && record.m_measuredOld;
      if (rebuilt.batch && !stands) {
        rebuilt = {};
        prompt.DropKeptFrom(keptBefore);
      }
      record.m_measuredOld.reset();
    }
    // Rebuilds the record, while PreCheck measures it, from the open old file into a batch of its
    // own, as the apply would. Whatever keeps the file from being ready, or from standing once
    // PreCheck is done (see Run), leaves no trace: its messages are dropped, its file removed,
    // and the apply rebuilds the record as usual.
    void RebuildAhead() {
      if (!record.m_measuredOld || !record.m_measuredOld->IdentityAtOpen()) return;
      const std::optional<FileIdentity> from = record.m_measuredOld->IdentityAtOpen();
      keptBefore = prompt.KeptCount();
      auto batch = std::make_unique<ReplacementBatch>(ctx.files);
      record.m_pReplacements = batch.get();
      record.m_strRunMark = *runMark;
      const bool upToDate = record.m_bUpToDate;
      int result = 0;
      const CFilePatch::ApplyStep step =
          record.PrepareApply(/*backup=*/false, {}, *patchFile, {}, &result);
      record.m_pReplacements = nullptr;
      record.m_bUpToDate = upToDate;  // the pre-check's finding stands
      if (step == CFilePatch::ApplyStep::kReady) {
        rebuilt = {std::move(batch), from};
      } else {
        prompt.DropKeptFrom(keptBefore);
      }
    }
    const CDirDiff* run = nullptr;
    FolderTree* folders = nullptr;
    std::filesystem::path* located = nullptr;
    bool backup = false;
    std::string problem;
    bool placed = false;                          // the name was accepted and the target placed
    std::optional<std::pair<dev_t, ino_t>> file;  // the regular file at the target's name
    bool passed = false;                          // PreCheck said yes
    std::string steps;                            // what CheckSteps found
    bool ahead = false;  // to be rebuilt while it is measured (RebuildAhead)
    File* patchFile = nullptr;
    const std::string* runMark = nullptr;
    RebuiltAhead rebuilt;   // what RebuildAhead made
    size_t keptBefore = 0;  // the messages kept before RebuildAhead
  };
  int j = 0;  // records taken back
  {
    ApplyJobs jobs(workers.count);
    auto takeBack = [&]() {
      auto done = jobs.TakeFront({});
      auto& job = static_cast<CheckJob&>(*done);
      if (ShowRecord(job.record, job.index, n, sink, false) != 1) return -1;
      job.prompt.HandOff(m_ctx.prompt);
      ++j;
      CFilePatch& record = job.record;
      std::string problem = job.problem;
      if (job.ahead && !job.rebuilt.batch) {
        aheadGiven -= record.m_nNewSize;
        --aheadFiles;
      }
      // Two names of one file (hard links) are two records of one file too.
      if (job.placed && (!targets.insert(record.m_strTargetPath).second ||
                         (job.file && !targetFiles.insert(*job.file).second))) {
        problem = std::string(apply_text::kDuplicateRecord) + record.m_strName + problemEnd;
      }
      if (problem.empty() && backup) {
        // The backup names are looked at before anything changes: a link, a folder or a special
        // file there would otherwise stop the run after earlier files were replaced. A backup
        // whose name a later target takes moves, and is looked at again.
        const bool backs = !record.m_bNewFile;
        for (int earlier : backupNames.Add(job.index, record.m_strTargetPath, backs)) {
          if (std::string moved =
                  BackupProblem(backupFolders[earlier], backupNames.NameOf(earlier));
              !moved.empty()) {
            addProblem(moved);
          }
        }
        if (backs && record.TargetFolderOpen()) {
          backupFolders[job.index] = record.m_targetFolder;
          problem = BackupProblem(record.m_targetFolder, backupNames.NameOf(job.index));
        }
      }
      if (problem.empty() && job.passed) {
        // A target already new needs nothing else; any other needs the old files it copies from,
        // and every step of its apply must be one that can succeed.
        if (!record.m_bUpToDate) problem = checked->CheckOtherSources(job.index, record);
        if (problem.empty()) problem = job.steps;
        if (problem.empty()) {
          upToDate[static_cast<size_t>(job.index)] = record.m_bUpToDate;
          checkedOld[static_cast<size_t>(job.index)] = record.m_checkedOld;
          // A file rebuilt ahead already takes its space, which the free space left shows.
          if (job.rebuilt.batch) {
            rebuiltAhead[static_cast<size_t>(job.index)] = std::move(job.rebuilt);
          } else {
            space.Add(record, backup);
          }
          return 1;
        }
      }
      if (problem.empty()) problem = job.problem;
      addProblem(problem, &record);
      return 1;
    };
    for (int read = 0; m_nProblems < kMaxProblems;) {
      if (jobs.Size() > 0 && (read == n || jobs.Size() >= workers.ahead)) {
        if (takeBack() != 1) return -1;
        continue;
      }
      if (read == n) break;
      auto job = std::make_unique<CheckJob>(m_ctx, read, workers.log);
      if (ReadRecord(*checked, doc.Hashes(), job->record) != 1) {
        // The records before it come first, then why this one cannot be read.
        while (jobs.Size() > 0 && m_nProblems < kMaxProblems) {
          if (takeBack() != 1) return -1;
        }
        readerPrompt.HandOff(m_ctx.prompt);
        return 0;
      }
      readerPrompt.PassKept(job->prompt);
      checkedPieces[static_cast<size_t>(read)] = job->record.m_stored;
      job->run = this;
      job->folders = &folders;
      job->located = &located[static_cast<size_t>(read)];
      job->backup = backup;
      job->patchFile = &doc.PatchFile();
      job->runMark = &runMark;
      const CFilePatch& candidate = job->record;
      const uint64_t newSize = candidate.m_nNewSize;
      job->ahead = rebuildAhead && !m_bProblemFound && !candidate.m_bNewFile &&
                   !candidate.TimesOnly() &&
                   candidate.m_nOldSize >= CFilePatch::kMeasureBesideRebuildFrom &&
                   !RebuildsAlone(candidate) && aheadFiles < ReplacementBatch::kMaxFiles &&
                   aheadGiven + newSize <= aheadBudget;
      if (job->ahead) {
        aheadGiven += newSize;
        ++aheadFiles;
      }
      ++read;
      jobs.Add(std::move(job));
    }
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
    takeCheckedPieces(*rebuilt);
    for (int j = 0; j < n && m_nProblems < kMaxProblems; ++j) {
      CFilePatch record(m_ctx);
      std::string problem;
      int r = ReadAndLocate(*rebuilt, doc.Hashes(), record, folders, sink, problem,
                            &located[static_cast<size_t>(j)]);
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

  if (!applied) {
    applied = OpenPatchRecords(doc, readCtx, m_strTargetFolder, /*fromBody=*/true, /*pieces=*/true);
  }
  if (!applied) {
    readerPrompt.HandOff(m_ctx.prompt);
    return 0;
  }
  takeCheckedPieces(*applied);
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
  // Each record is prepared by a worker (backup, rebuilt file: CFilePatch::PrepareApply) and
  // concluded here in record order (questions, the replacement). Its files wait in a batch of
  // its own until then, so that a run that ends before a record leaves that record's target and
  // backup name as they were.
  struct PrepareJob final : ApplyJobs::Job {
    PrepareJob(RunContext& run, int index, LogFile* log)
        : Job(run, index, log), staged(run.files) {}
    void Run() override {
      record.m_pReplacements = &staged;
      // A file rebuilt during the pre-check is taken while its target is still the file it was
      // rebuilt from; else it is dropped and the record rebuilt from what the target is now.
      if (ahead.batch && StillRebuiltFrom(record, ahead)) {
        staged.TakeFrom(*ahead.batch);
        step = CFilePatch::ApplyStep::kReady;
        return;
      }
      ahead.batch.reset();
      step = record.PrepareApply(*backup, *backupExt, *patchFile, onChunk, &result);
    }
    ReplacementBatch staged;
    RebuiltAhead ahead;  // what the pre-check rebuilt
    const bool* backup = nullptr;
    const std::string* backupExt = nullptr;
    File* patchFile = nullptr;
    std::function<void(size_t)> onChunk;
    CFilePatch::ApplyStep step = CFilePatch::ApplyStep::kFinished;
    int result = 0;
    uint64_t pieceBytes = 0;
    std::vector<std::string> names;  // the target and backup names it replaces
    // Set on the run's thread only: Cancel was pressed while the run itself rebuilt the file.
    bool cancelPending = false;
  };
  // The names that records prepared and not yet concluded replace: a record that reads or
  // replaces one of them waits until they are in place.
  std::multiset<std::string> pendingNames;
  bool cancelPressed = false;  // while the run waited for a worker
  const std::thread::id runThread = std::this_thread::get_id();
  int shownPercent = -1;
  auto showFilePercent = [&](uint64_t done, uint64_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(std::min(done, total) * 100 / total);
    if (percent != shownPercent) sink.SetFilePercent(shownPercent = percent);
  };
  auto waiting = [&](const ApplyJobs::Job& front) {
    const auto& job = static_cast<const PrepareJob&>(front);
    showFilePercent(job.doneBytes.load(), job.pieceBytes);
    if (!cancelPressed && sink.CancelRequested()) cancelPressed = true;
  };
  ApplyJobs jobs(workers.count);
  uint64_t aheadBytes = 0;  // new bytes of the records prepared and not concluded
  // Concludes the oldest record prepared: 1 go on, else the run's result (after the commit).
  auto conclude = [&]() {
    auto done = jobs.TakeFront(waiting);
    auto& job = static_cast<PrepareJob&>(*done);
    for (const std::string& name : job.names) pendingNames.erase(pendingNames.find(name));
    aheadBytes -= job.record.m_nNewSize;
    CFilePatch& record = job.record;
    const bool pressed = std::exchange(cancelPressed, false);
    if (ShowRecord(record, job.index, n, sink, pressed) != 1) return commit(-1);
    job.prompt.HandOff(m_ctx.prompt);
    shownPercent = -1;
    int applied = record.ConcludeApply(job.step, job.result, job.cancelPending);
    if (applied != 1) {
      m_bStoppedByUser = record.m_bStoppedByUser;
      return commit(applied);  // 0 failed or stopped, -1 cancelled at the safe point
    }
    replacements.TakeFrom(job.staged);
    if (replacements.Full() && commit(1) != 1) return 0;
    if (record.m_bSkippedByUser) {
      ++m_applyCounts.skippedFiles;
      m_applyCounts.skippedNames.push_back(record.m_strName);
    } else if (record.m_bUpToDate) {
      m_applyCounts.upToDateNames.push_back(record.m_strName);
    } else {
      ++m_applyCounts.updatedFiles;
      if (backup && backupNames.Moved(job.index)) {
        m_applyCounts.movedBackups.push_back(record.m_strName + " -> " +
                                             FolderOf(record.m_strTargetPath) + "/" +
                                             record.m_strBackupFile);
      }
      m_applyCounts.updatedNames.push_back(record.m_strName);
    }
    return 1;
  };
  auto concludeAll = [&]() {
    while (jobs.Size() > 0) {
      if (int r = conclude(); r != 1) return r;
    }
    return 1;
  };
  for (int j = 0; j < n;) {
    if (jobs.Size() > 0 && (jobs.Size() >= workers.ahead || aheadBytes >= kAheadBytes)) {
      if (int r = conclude(); r != 1) return r;
      continue;
    }
    auto job = std::make_unique<PrepareJob>(m_ctx, j, workers.log);
    CFilePatch& record = job->record;
    std::string problem;
    if (ReadRecord(*applied, doc.Hashes(), record) != 1) {
      if (int r = concludeAll(); r != 1) return r;
      readerPrompt.HandOff(m_ctx.prompt);
      return commit(0);
    }
    readerPrompt.PassKept(job->prompt);
    LocateRecord(record, folders, problem, &located[static_cast<size_t>(j)]);
    if (!problem.empty()) {  // cannot happen after a clean pre-check
      if (int r = concludeAll(); r != 1) return r;
      return commit(0);
    }
    ++j;
    // A file that waits under this record's target or backup name must be in place before this
    // record looks at that name.
    record.m_strBackupFile = backupNames.NameOf(j - 1);
    record.m_strRunMark = runMark;
    job->names.push_back(record.m_strTargetPath);
    if (backup) {
      job->names.push_back(FolderOf(record.m_strTargetPath) + "/" + record.m_strBackupFile);
    }
    bool waits = false;
    for (const std::string& name : job->names) {
      waits = waits || pendingNames.count(name) > 0 || replacements.Holds(name);
    }
    // A record that reads the work file at its own place, or the second format's streams, is
    // rebuilt alone (RebuildsAlone).
    const bool alone = RebuildsAlone(record);
    if (waits || alone) {
      if (int r = concludeAll(); r != 1) return r;
      if (waits && commit(1) != 1) return 0;
    }
    // Rebuilt files an interrupted earlier apply left beside this target go first; the folder
    // lock this run holds means none of them is being written.
    // A folder is looked at once, when the run first comes to it: one that does not exist yet
    // holds nothing stale, and later the run's own files wait in it.
    if (cleanedFolders.insert(FolderOf(record.m_strTargetPath)).second &&
        record.TargetFolderOpen()) {
      (void)RemoveStaleRebuiltFiles(record.m_targetFolder);
    }
    record.m_bUpToDate = upToDate[static_cast<size_t>(j - 1)];
    record.m_checkedOld = checkedOld[static_cast<size_t>(j - 1)];
    job->ahead = std::move(rebuiltAhead[static_cast<size_t>(j - 1)]);
    job->backup = &backup;
    job->backupExt = &backupExt;
    job->patchFile = &doc.PatchFile();
    job->pieceBytes = record.OldPieceBytes() + record.NewPieceBytes();
    job->slow = RebuildsSlowly(record);
    PrepareJob* at = job.get();
    job->onChunk = [at, runThread, &sink, &showFilePercent](size_t bytes) {
      const uint64_t done = at->doneBytes += bytes;
      // On the run's own thread the bar moves and Cancel is polled as the file is written.
      if (std::this_thread::get_id() != runThread) return;
      showFilePercent(done, at->pieceBytes);
      if (done / kCancelPollBytes != (done - bytes) / kCancelPollBytes && sink.CancelRequested()) {
        at->cancelPending = true;
      }
    };
    for (const std::string& name : job->names) pendingNames.insert(name);
    aheadBytes += record.m_nNewSize;
    jobs.Add(std::move(job));
    if (alone) {
      if (int r = concludeAll(); r != 1) return r;
    }
  }
  if (int r = concludeAll(); r != 1) return r;
  // Every record is applied: the work file goes before the last batch is made durable. It holds
  // every literal byte of the patch, and its pages, still waiting to be written, would otherwise
  // be written out by a flush of the whole file system (on the openssl update 6 MB beside the
  // 8 MB of rebuilt files: 20 ms of waiting instead of 12).
  // Its removal goes on beside the flush of a few files; a flush of the whole file system waits
  // for it.
  doc.ReleaseWorkFile();
  if (replacements.FlushesFileSystems()) doc.WaitWorkFileReleased();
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
