// The build run: walk the new folder, build one record per changed or new file, append it to the
// container's work file.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "engine/block_index.h"
#include "engine/file_content.h"
#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "platform/file_time.h"
#include "platform/format_limits.h"
#include "platform/gbk_text.h"
#include "platform/in_parts.h"
#include "platform/mapped_memory.h"
#include "platform/path_rules.h"
#include "platform/stored_name.h"
#include "platform/worker_count.h"
#include "tree/dir_diff.h"
#include "tree/records_ahead.h"
#include "tree/strings.h"

namespace tlm {
namespace {

namespace limits = format_limits;

// Classic pairs of fewer bytes than this (old and new together) are built ahead on the workers.
constexpr uint64_t kClassicAheadBelow = uint64_t(8) << 20;
// Fine pairs too large to be built ahead but below this are built by the run while the workers
// go on with the pairs after them (RecordsAhead::Kind::kRunShared): such a build keeps two or
// three threads busy (its fine search on one or two, the classic rules and the comparison in
// bursts on every worker). Its index takes up to 32 MiB, so the pairs built ahead meanwhile get a
// quarter of the window's bytes.
constexpr uint64_t kFineSharedBelow = uint64_t(32) << 20;

// One statx of a file: whether it is there and a regular file, with its size and times, which
// its build takes instead of asking again. `size` is its size when it is there at all. The file
// is `path`, looked at as `path`'s name in the open folder `folder` when that is not -1.
FileLook LookAt(FileSystem& files, int folder, const std::string& path,
                std::optional<uint64_t>& size) {
  struct statx sx {};
  FileLook look;
  size.reset();
  const int rc = folder >= 0 ? files.StatTimesFollowingAt(folder, FileNameOf(path), &sx)
                             : files.StatTimes(-1, path, &sx);
  if (rc != 0) {
    look.kind = FileLook::Kind::kNone;
    return look;
  }
  size = sx.stx_size;
  if (!S_ISREG(sx.stx_mode)) {
    look.kind = FileLook::Kind::kNone;
    return look;
  }
  look.kind = FileLook::Kind::kRegular;
  look.size = sx.stx_size;
  look.times = FileTimesFromStatx(sx);
  return look;
}

bool CanEnter(FileSystem& files, const std::string& folder) {
  struct stat st {};
  return files.Stat(-1, folder, &st) == 0 && S_ISDIR(st.st_mode) &&
         files.Access(folder, R_OK | X_OK) == 0;
}

}  // namespace

int CDirDiff::BuildPatch(const std::string& oldFolder, const std::string& newFolder,
                         std::string& errorText, ProgressSink& sink, CPatchDoc& doc) {
  if (oldFolder.empty() || newFolder.empty()) {
    errorText = text::kTwoFoldersNeeded;
    return 0;
  }
  // Both folders in one normal form, so that "old/" and "new" pair their files by the same
  // relative names.
  std::string oldNormal = NormaliseFolder(oldFolder);
  std::string newNormal = NormaliseFolder(newFolder);
  if (oldFolder == newFolder || oldNormal == newNormal) {
    errorText = text::kFoldersMustDiffer;
    return 0;
  }
  if (!CanEnter(m_ctx.files, oldNormal)) {
    errorText = text::kOldFolderMissing;
    return 0;
  }
  if (!CanEnter(m_ctx.files, newNormal)) {
    errorText = text::kNewFolderMissing;
    return 0;
  }
  // A second-format build frees most of what its workers held before it packs its sections,
  // and hands that memory to the encoders only from the main arena. (The first format's
  // workers allocate many small blocks at once, which one arena slows down: the 100,000-file
  // tree took 1.09 and 1.21 s with an arena per thread, 1.69 and 1.34 s with one. A process
  // that builds the second format keeps the one arena for what it builds after.)
  if (m_nFormat == 2) ShareMallocArena();
  m_arrFiles.clear();
  m_strOldFolder = oldNormal;
  m_strTargetFolder = newNormal;
  m_nFileCounter = 0;
  m_buildCounts = BuildCounts{};

  WalkFolder(m_strTargetFolder, &sink);

  if (Status fits = CheckFilesFitFormat(); !fits) {
    errorText = fits.message();
    return 0;
  }
  int r = m_nFormat == 2 ? MakeRecordsSecond(sink, doc, errorText, m_secondFormat)
                         : MakeRecords(sink, doc, errorText);
  if (r == 0 && errorText.empty()) errorText = text::kBuildFailed;
  return r;
}

// Every name and size the format cannot hold is refused before the first record is built. The
// stat that finds each size also keeps what the file's build needs to know of it. The files are
// looked at in ranges on every worker at once (one system call each is most of the cost); the
// first problem in walk order is the one reported, as when they are looked at in one pass.
Status CDirDiff::CheckFilesFitFormat() {
  const size_t n = m_arrFiles.size();
  m_arrLooks.assign(n, PairLook{});
  std::vector<uint8_t> excluded(n);
  for (size_t i = 0; i < n; ++i) excluded[i] = IsExcluded(m_arrFiles[i]) ? 1 : 0;
  constexpr size_t kFilesPerRange = 128;
  const size_t ranges = std::max<size_t>(1, std::min<size_t>(n / kFilesPerRange, 1024));
  std::vector<Status> found(ranges, Status::Ok());
  InParts(ranges, WorkersFor(m_ctx.workers), [&](size_t k) {
    found[k] = CheckFileRange(n * k / ranges, n * (k + 1) / ranges, excluded);
  });
  for (const Status& st : found)
    if (!st) return st;
  WarnOfCaseTwins(excluded);
  return Status::Ok();
}

// The check of files [from, to): the first problem among them. It writes only their looks, so two
// ranges may be checked at once.
Status CDirDiff::CheckFileRange(size_t from, size_t to, const std::vector<uint8_t>& excluded) {
  std::set<std::string> checkedFolders;  // old folders already found to be folders
  PairFolders folders(m_ctx.files);
  for (size_t i = from; i < to; ++i) {
    if (excluded[i]) continue;
    const std::string& path = m_arrFiles[i];
    std::string relative = path.substr(m_strTargetFolder.size() + 1);
    auto stored = StoredNameFromRelativeText(relative);
    if (!stored) return Status::Error(ErrorKind::kRefused, std::string(kBackslashInName) + path);
    auto gbk = ToGbk(*stored);
    if (!gbk)
      return Status::Error(ErrorKind::kRefused,
                           "下列文件的名字无法以 GBK 编码保存到补丁文件中：\n" + path);
    if (gbk->size() > limits::kMaxNameBytes)
      return Status::Error(ErrorKind::kRefused, std::string(limits::kNameTooLong) + path);
    // What the readers refuse, the build does not write: every apply would stop on it.
    if (!CheckStoredName(*stored)) {
      return Status::Error(ErrorKind::kRefused, std::string(limits::kNameRefusedByReaders) + path);
    }
    PairLook& look = m_arrLooks[i];
    std::optional<uint64_t> size;
    std::string oldPath = m_strOldFolder + "/" + relative;
    folders.Hold(oldPath, path);
    look.newFile = LookAt(m_ctx.files, folders.NewFolder(), path, size);
    if (size && *size > limits::kMaxFileSize) {
      return Status::Error(ErrorKind::kRefused, std::string(limits::kFileTooLarge) + path);
    }
    look.oldFile = LookAt(m_ctx.files, folders.OldFolder(), oldPath, size);
    if (size && *size > limits::kMaxFileSize) {
      return Status::Error(ErrorKind::kRefused, std::string(limits::kFileTooLarge) + oldPath);
    }
    if (look.oldFile.kind == FileLook::Kind::kNone) {
      if (Status shape = CheckOldShape(relative, size.has_value(), checkedFolders); !shape) {
        return shape;
      }
    }
  }
  return Status::Ok();
}

// A new file (one without a regular old file) must not stand where the old folder has a folder,
// nor below a name that is a file in the old folder: the apply would find a folder where it is to
// put the file, or a file where it is to make a folder, and stop there every time. `oldExists`:
// something is at the old name. The old folders found to be folders are remembered in `checked`.
Status CDirDiff::CheckOldShape(const std::string& relative, bool oldExists,
                               std::set<std::string>& checked) const {
  struct stat st {};
  const std::string oldPath = m_strOldFolder + "/" + relative;
  if (oldExists && m_ctx.files.Stat(-1, oldPath, &st, false) == 0 && S_ISDIR(st.st_mode)) {
    return Status::Error(ErrorKind::kRefused, std::string(limits::kFolderBecomesFile) + oldPath);
  }
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    const std::string folder = relative.substr(0, slash);
    if (checked.count(folder)) continue;
    const std::string oldFolder = m_strOldFolder + "/" + folder;
    if (m_ctx.files.Stat(-1, oldFolder, &st, false) != 0) break;  // nothing there, nor below
    if (!S_ISDIR(st.st_mode)) {
      return Status::Error(ErrorKind::kRefused,
                           std::string(limits::kFileBecomesFolder) + oldFolder);
    }
    checked.insert(folder);
  }
  return Status::Ok();
}

// Names that differ only in the case of their letters are written, but said: the Windows builds,
// whose file system does not tell them apart, cannot apply both.
//
// Most trees have none, and a map of every name costs a tree of 100,000 files a tenth of its
// build on one thread. So each name's folded form is first only hashed, on every worker, and the
// hashes sorted: the names are compared only when two hashes are equal (twins, or a rare
// collision).
void CDirDiff::WarnOfCaseTwins(const std::vector<uint8_t>& excluded) const {
  std::array<char, 256> lower;
  for (int c = 0; c < 256; ++c) lower[size_t(c)] = static_cast<char>(std::tolower(c));
  const size_t n = m_arrFiles.size();
  std::vector<uint64_t> hashes(n);
  constexpr size_t kNamesPerPart = 4096;
  const size_t parts = std::max<size_t>(1, n / kNamesPerPart);
  InParts(parts, WorkersFor(m_ctx.workers), [&](size_t k) {
    for (size_t i = n * k / parts; i < n * (k + 1) / parts; ++i) {
      if (excluded[i]) continue;             // 0: left out
      uint64_t h = 14695981039346656037ull;  // FNV-1a
      const std::string& path = m_arrFiles[i];
      for (size_t j = m_strTargetFolder.size() + 1; j < path.size(); ++j) {
        h = (h ^ static_cast<uint8_t>(lower[static_cast<uint8_t>(path[j])])) * 1099511628211ull;
      }
      hashes[i] = h == 0 ? 1 : h;
    }
  });
  std::sort(hashes.begin(), hashes.end());
  bool alike = false;
  for (size_t i = 1; i < n && !alike; ++i) alike = hashes[i] != 0 && hashes[i] == hashes[i - 1];
  if (!alike) return;

  std::map<std::string, std::string> seen;  // the name in lower case -> the first such name
  std::string twins;
  size_t shown = 0;
  for (size_t i = 0; i < n; ++i) {
    if (excluded[i]) continue;
    const std::string& path = m_arrFiles[i];
    std::string relative = path.substr(m_strTargetFolder.size() + 1);
    std::string folded = relative;
    for (char& c : folded) c = lower[static_cast<uint8_t>(c)];
    auto [at, fresh] = seen.emplace(folded, relative);
    if (fresh) continue;
    if (++shown <= 10) twins += at->second + "\n" + relative + "\n";
  }
  if (shown == 0) return;
  if (shown > 10) twins += "……\n";
  m_ctx.prompt.Message(std::string(limits::kCaseTwins) + twins, kAppTitle, PromptIcon::kWarning,
                       PromptOwner::kMainWindow);
}

// Which records may be built ahead of the writer (see RecordsAhead), each on one worker: classic
// pairs up to kClassicAheadBelow bytes, which take a few megabytes of their own at most (their
// contents are mapped), and fine pairs small enough that their build never starts a thread (a
// fine build of a larger pair holds an index of up to tens of megabytes, too many to have several
// at once). Larger pairs are built by the run with every worker; fine pairs below
// kFineSharedBelow with the workers building the pairs after them meanwhile. With logging on,
// every record is built by the run itself, so that the log keeps its order.
std::vector<RecordsAhead::Item> CDirDiff::PlanRecordsAhead() const {
  using Kind = RecordsAhead::Kind;
  std::vector<RecordsAhead::Item> plan(m_arrFiles.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    if (IsExcluded(m_arrFiles[i])) {
      plan[i].kind = Kind::kSkip;
      continue;
    }
    if (m_ctx.log.enabled() || i >= m_arrLooks.size()) continue;
    const PairLook& look = m_arrLooks[i];
    if (look.newFile.kind != FileLook::Kind::kRegular ||
        look.oldFile.kind == FileLook::Kind::kUnknown) {
      continue;
    }
    const uint64_t bytes = look.newFile.size + look.oldFile.size;
    const uint64_t aheadBelow = m_bFineBuilder ? ContentDigests::kThreadFrom : kClassicAheadBelow;
    if (bytes < aheadBelow) {
      plan[i] = {Kind::kAhead, bytes};
    } else if (m_bFineBuilder && bytes < kFineSharedBelow) {
      plan[i] = {Kind::kRunShared, bytes};
    }
  }
  return plan;
}

// Builds the record of the i-th file against its old counterpart. It only reads the run's lists,
// so the worker of RecordsAhead calls it too.
int CDirDiff::BuildRecord(size_t i, CFilePatch& record, bool withHashes, ProgressSink& sink,
                          unsigned thread) const {
  const std::string& newPath = m_arrFiles[i];
  std::string relative = newPath.size() > m_strTargetFolder.size()
                             ? newPath.substr(m_strTargetFolder.size())
                             : newPath;
  std::string oldPath = m_strOldFolder + relative;
  record.m_bFineBuilder = m_bFineBuilder;
  record.m_ftTimeClamp = m_ftTimeClamp;
  record.m_bHasHashes = withHashes;  // the builder computes the digests
  // Files the check did not look at are opened and asked.
  PairFolders* folders = m_pairFolders.For(thread);
  if (i >= m_arrLooks.size() || folders == nullptr) {
    return record.Build(oldPath, newPath, m_strTargetFolder, sink);
  }
  // The files are opened by their names in their folders, held open for the pairs after them by
  // this thread.
  PairLook look = m_arrLooks[i];
  folders->Hold(oldPath, newPath);
  look.oldFile.folder = folders->OldFolder();
  look.oldFile.name = NameInFolder(oldPath);
  look.newFile.folder = folders->NewFolder();
  look.newFile.name = NameInFolder(newPath);
  return record.Build(oldPath, newPath, m_strTargetFolder, sink, look.oldFile, look.newFile);
}

int CDirDiff::MakeRecords(ProgressSink& sink, CPatchDoc& doc, std::string& errorText) {
  const int n = GetFileCount();
  const bool withHashes = doc.WritesHashes();
  // The folders held open for the builds are closed when the run ends, however it ends (after
  // the workers, which the window below stops first).
  struct CloseFolders {
    PairFolderSlots& slots;
    ~CloseFolders() { slots.Clear(); }
  } closeFolders{m_pairFolders};
  m_pairFolders.Prepare(WorkersFor(m_ctx.workers));
  // Small pairs are built ahead on the other workers while this one writes the records in order.
  RecordsAhead ahead(
      PlanRecordsAhead(), m_ctx.files,
      [this, withHashes](size_t i, CFilePatch& record, unsigned builder) {
        NullProgressSink none;
        const int r = BuildRecord(i, record, withHashes, none, builder);
        // What the writer does not read is freed by the worker that made it: freed by the run,
        // the blocks of every worker's heap would pass through the run's thread and its locks.
        record.m_pOldData.clear();
        record.m_pBlockTree.reset();
        return r;
      },
      WorkersFor(m_ctx.workers));
  ahead.Start();
  RecordWriter writer(doc.PatchFile(), m_ctx);
  for (int i = 0; i < n; ++i) {
    const std::string& newPath = m_arrFiles[static_cast<size_t>(i)];
    if (IsExcluded(newPath)) {
      ++m_buildCounts.excludedFiles;
      ListFile(BuildFileKind::kExcluded, newPath);
      continue;
    }
    sink.SetStatusText("正在创建补丁文件...  第 " + std::to_string(i + 1) + " 共 " +
                       std::to_string(n) + ".");
    sink.SetFileName(FileNameOf(newPath));
    if (sink.CancelRequested() &&
        m_ctx.prompt.AskYesNo(QuestionId::kCancelBuild, text::kBuildCancelQuestion, "",
                              PromptIcon::kNone, PromptOwner::kProgress)) {
      return -1;
    }
    sink.SetOverallPercent(i == 0 ? 0 : static_cast<int>(static_cast<int64_t>(i) * 100 / n));
    sink.SetFilePercent(0);

    // The record built ahead (what its build showed is shown now), or built here.
    RecordsAhead::BuiltPtr built = ahead.Take(static_cast<size_t>(i));
    std::unique_ptr<CFilePatch> own;
    CFilePatch* record = nullptr;
    int r = 0;
    if (built) {
      built->prompt.Show(m_ctx.prompt);
      record = &built->record;
      r = built->result;
    } else {
      own = std::make_unique<CFilePatch>(m_ctx);
      record = own.get();
      r = BuildRecord(static_cast<size_t>(i), *record, withHashes, sink, 0);
    }
    if (r < 1) return r;
    if (!record->NeedsRecord()) {
      ++m_buildCounts.unchangedFiles;
      ListFile(BuildFileKind::kUnchanged, newPath);
      continue;
    }
    if (doc.GetFileRecords() >= limits::kMaxFileRecords) {
      errorText = limits::kTooManyRecords;
      return 0;
    }
    if (writer.Append(*record) != 1) return 0;
    doc.AddFileRecord();
    if (withHashes) {
      doc.AddRecordHashes({record->m_oldHash, record->m_newHash},
                          SpansChunks(std::max(record->m_nOldSize, record->m_nNewSize)));
    }
    if (record->m_bNewFile) {
      ++m_buildCounts.newFiles;
      ListFile(BuildFileKind::kNew, newPath);
    } else if (record->m_arrOldPatches.empty() && record->m_arrNewPatches.empty() &&
               record->m_nNewSize == record->m_nOldSize) {
      // Without pieces and with the same size only the times differ; a file emptied to nothing
      // has no pieces either, but it changed.
      ++m_buildCounts.timeOnlyFiles;
      ListFile(BuildFileKind::kTimeOnly, newPath);
    } else {
      ++m_buildCounts.changedFiles;
      ListFile(BuildFileKind::kChanged, newPath);
      m_buildCounts.changedBytes += uint64_t(record->m_nOldSize) + record->m_nNewSize;
    }
  }
  ahead.Stop();
  if (writer.Finish() != 1) return 0;
  m_arrFiles.clear();
  m_arrLooks.clear();
  return 1;
}

void CDirDiff::ListFile(BuildFileKind kind, const std::string& path) {
  if (!m_bListFiles) return;
  const size_t k = m_strTargetFolder.size();
  std::string name =
      path.size() > k + 1 && path.compare(0, k, m_strTargetFolder) == 0 ? path.substr(k + 1) : path;
  m_buildCounts.files.push_back({kind, std::move(name)});
}

}  // namespace tlm
