// The delta builder: compares an old file with its new version and describes the new content as
// old pieces (ranges the user already has) and new pieces (bytes that travel in the patch).
//
// Both contents are held whole, large files mapped rather than copied into the heap. The old
// content is cut into blocks at an anchor byte chosen from its statistics and the blocks are
// indexed; the new content is cut by the same rule and each of
// its blocks is looked up. A hit becomes an old piece, grown backwards and forwards as far as both
// contents agree; what the old pieces leave uncovered becomes new pieces.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/anchor_byte.h"
#include "engine/block_index.h"
#include "engine/build_texts.h"
#include "engine/file_patch.h"
#include "engine/fine_builder.h"
#include "engine/piece_coverage.h"
#include "platform/format_limits.h"
#include "platform/stored_name.h"
#include "platform/worker_count.h"

namespace tlm {
namespace {

// Files this large cannot be described: sizes, offsets and lengths are stored in 32 bits.
// The old pieces account for the first 90 percent of a file's bar.
constexpr uint64_t kPieceSearchPercent = 90;

constexpr std::string_view kOpenFailed = "无法打开这个文件：\n";
constexpr std::string_view kNoMemory =
    "无法为构造 Trelmont 补丁文件分配足够的内存。\n\n操作被取消！";
const std::string kPlusLine(66, '+');
constexpr std::string_view kNewPiecesBanner =
    "+++++++++++++++++++ 正在从新文件中创建补贴对象 +++++++++++++++++++";

void ShowError(RunContext& ctx, const std::string& text) {
  ctx.prompt.Message(text, kErrorCaption, PromptIcon::kError, PromptOwner::kMainWindow);
}

std::string FileNamePart(const std::string& storedName) {
  size_t slash = storedName.rfind('\\');
  return slash == std::string::npos ? storedName : storedName.substr(slash + 1);
}

// newPath relative to newFolder, in stored form. newFolder may end in `/` or not.
Result<std::string> StoredNameOf(const std::string& newPath, const std::string& newFolder) {
  std::string prefix = newFolder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // A name outside the new folder would be stored as an absolute path, which no apply can use.
  if (newPath.size() <= prefix.size() || newPath.compare(0, prefix.size(), prefix) != 0 ||
      newPath[prefix.size()] == '/') {
    return Status::Error(ErrorKind::kRefused, "下列文件不在新文件所在的文件夹中：\n" + newPath);
  }
  return StoredNameFromRelativeText(std::string_view(newPath).substr(prefix.size()));
}

// The texts of the log are made only while logging is on: a tree's build passes here for every
// file.
void LogPieceTotals(LogFile& log, size_t count, uint64_t bytes) {
  if (!log.enabled()) return;
  log.AppendLog(kPlusLine);
  log.AppendLog("合计补贴数目：" + std::to_string(count) + "，总计大小：" + std::to_string(bytes));
  log.AppendLog(kPlusLine);
}

template <class Piece>
uint64_t TotalLength(const std::vector<Piece>& pieces) {
  uint64_t total = 0;
  for (const Piece& piece : pieces) total += piece.m_nLength;
  return total;
}

uint64_t EndOf(const COldPatch& piece) {
  return uint64_t(piece.m_nNewOffset) + piece.m_nLength;
}

}  // namespace

// --- pieces ------------------------------------------------------------------------------------

void COldPatch::ExtendBackward(const uint8_t* oldData, const uint8_t* newData) {
  // Eight bytes at a time while whole words agree, then byte by byte.
  while (m_nNewOffset >= 8 && m_nOldOffset >= 8) {
    uint64_t a, b;
    std::memcpy(&a, oldData + m_nOldOffset - 8, 8);
    std::memcpy(&b, newData + m_nNewOffset - 8, 8);
    if (a != b) break;
    m_nOldOffset -= 8;
    m_nNewOffset -= 8;
    m_nLength += 8;
  }
  while (m_nNewOffset > 0 && m_nOldOffset > 0 &&
         oldData[m_nOldOffset - 1] == newData[m_nNewOffset - 1]) {
    --m_nOldOffset;
    --m_nNewOffset;
    ++m_nLength;
  }
}

void COldPatch::ExtendForward(const uint8_t* oldData, uint32_t oldSize, const uint8_t* newData,
                              uint32_t newSize) {
  uint64_t oldAt = uint64_t(m_nOldOffset) + m_nLength;
  uint64_t newAt = uint64_t(m_nNewOffset) + m_nLength;
  while (oldAt + 8 <= oldSize && newAt + 8 <= newSize) {
    uint64_t a, b;
    std::memcpy(&a, oldData + oldAt, 8);
    std::memcpy(&b, newData + newAt, 8);
    if (a != b) break;
    oldAt += 8;
    newAt += 8;
  }
  while (oldAt < oldSize && newAt < newSize && oldData[oldAt] == newData[newAt]) {
    ++oldAt;
    ++newAt;
  }
  m_nLength = static_cast<uint32_t>(oldAt - m_nOldOffset);
}

// --- the build of one file ---------------------------------------------------------------------

namespace {

// Whether the user asked to cancel and confirmed it.
bool CancelConfirmed(RunContext& ctx, ProgressSink& sink) {
  return sink.CancelRequested() &&
         ctx.prompt.AskYesNo(QuestionId::kCancelBuild, build_text::kCancelQuestion, "",
                             PromptIcon::kNone, PromptOwner::kProgress);
}

// Longest n <= limit with a[k] == b[k] for every k < n.
size_t EqualLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      // The first differing byte in memory order (the machine is little-endian).
      return n + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Grows `piece` forwards as far as both contents agree, but not beyond new offset `newLimit`.
// True when it stopped only at that limit, so that it may grow further.
bool GrowForward(COldPatch& piece, const CFilePatch& patch, uint64_t newLimit) {
  const uint64_t oldAt = uint64_t(piece.m_nOldOffset) + piece.m_nLength;
  const uint64_t newAt = EndOf(piece);
  const uint64_t oldLeft = patch.m_nOldSize - oldAt, newLeft = patch.m_nNewSize - newAt;
  const uint64_t room =
      std::min({oldLeft, newLeft, newLimit > newAt ? newLimit - newAt : uint64_t(0)});
  const size_t equal = EqualLength(patch.m_pOldData.data() + oldAt, patch.m_pNewData.data() + newAt,
                                   static_cast<size_t>(room));
  piece.m_nLength += static_cast<uint32_t>(equal);
  return equal == room && equal < oldLeft && equal < newLeft;
}

// The blocks of the new content in order: cut as the walk goes, or taken from cuts made before.
class NewBlocks {
 public:
  NewBlocks(const uint8_t* data, size_t size, uint8_t anchor, const BlockCuts* cuts)
      : m_cutter(data, size, anchor) {
    if (cuts != nullptr) m_runs = cuts->Runs();
  }
  // The length of the block that starts at `start`, the end of the block before.
  size_t LengthAt(size_t start) {
    if (m_runs.empty()) return m_cutter.LengthAt(start);
    while (m_left == 0) {
      m_reader = BlockCuts::Reader(*m_runs[m_run]);
      m_left = m_runs[m_run++]->blocks;
    }
    --m_left;
    return m_reader.Next();
  }

 private:
  BlockCutter m_cutter;
  std::vector<const BlockCuts::Run*> m_runs;
  size_t m_run = 0, m_left = 0;
  BlockCuts::Reader m_reader{BlockCuts::Run{}};
};

// Contents from this size on (either of them) are cut in chunks on every worker, and their old
// blocks go into the index on every worker.
constexpr size_t kCutInChunksFrom = size_t(4) << 20;

// Finds the old pieces of `patch` (whose contents are loaded), cut at `anchor`. 1 done, -1
// cancelled.
//
// A piece grows forwards in stretches just ahead of the cut of the new content, which walks over
// its blocks anyway, so that each byte of a long piece is read from memory once for both; the
// piece is complete, and reported, before any block behind it is looked up, as if it had grown
// all at once.
int FindOldPieces(CFilePatch& patch, uint8_t anchor, RunContext& ctx, ProgressSink& sink) {
  constexpr uint64_t kGrowAhead = 1 << 16;
  // How much new content is walked between two offers of the cancel, found pieces or not.
  constexpr uint64_t kCancelPollBytes = 1 << 20;
  const uint8_t* oldData = patch.m_pOldData.data();
  const uint8_t* newData = patch.m_pNewData.data();
  patch.m_pBlockTree = std::make_unique<BlockIndex>();
  const unsigned workers = WorkersFor(ctx.workers);
  BlockCuts newCuts;
  const bool inChunks =
      workers > 1 && std::max(patch.m_nOldSize, patch.m_nNewSize) >= kCutInChunksFrom;
  if (inChunks) {
    BlockCuts oldCuts;
    BlockCuts::CutAll(
        {{&oldCuts, oldData, patch.m_nOldSize}, {&newCuts, newData, patch.m_nNewSize}}, anchor,
        workers);
    patch.m_pBlockTree->Build(oldData, patch.m_nOldSize, oldCuts, workers);
  } else {
    patch.m_pBlockTree->Build(oldData, patch.m_nOldSize, anchor, workers);
  }

  COldPatch piece(0, 0, 0);
  bool growing = false;  // `piece` is the latest piece and may still grow
  auto cancelled = [&] { return CancelConfirmed(ctx, sink); };
  // The latest piece is complete: log it, offer the cancel, keep it. False: cancelled.
  auto complete = [&] {
    growing = false;
    if (ctx.log.enabled()) {
      ctx.log.AppendLog("废弃补贴起始于旧文件的位置 ( " + patch.m_strTargetPath +
                        " ): " + std::to_string(piece.m_nOldOffset));
      ctx.log.AppendLog("废弃补贴起始于新文件的位置 ( " + patch.m_strName +
                        " ): " + std::to_string(piece.m_nNewOffset));
      ctx.log.AppendLog("废弃补贴的大小：" + std::to_string(piece.m_nLength));
    }
    if (cancelled()) return false;
    sink.SetFilePercent(static_cast<int>(EndOf(piece) * kPieceSearchPercent / patch.m_nNewSize));
    patch.m_arrOldPatches.push_back(piece);
    return true;
  };

  NewBlocks cutter(newData, patch.m_nNewSize, anchor, inChunks ? &newCuts : nullptr);
  uint32_t length = 0;
  uint64_t nextPoll = kCancelPollBytes;
  for (uint32_t start = 0; start < patch.m_nNewSize; start += length) {
    // New content that matches nothing completes no piece: the cancel is offered by the way too.
    if (start >= nextPoll) {
      if (cancelled()) return -1;
      nextPoll = uint64_t(start) + kCancelPollBytes;
    }
    // The block sum is not needed: the index compares lengths and bytes.
    length = static_cast<uint32_t>(cutter.LengthAt(start));
    if (growing && EndOf(piece) < start + kGrowAhead &&
        !GrowForward(piece, patch, uint64_t(start) + 2 * kGrowAhead) && !complete()) {
      return -1;
    }
    // A long unchanged stretch costs one lookup: blocks inside the latest piece are passed over.
    if (growing && start < EndOf(piece)) continue;
    if (!patch.m_arrOldPatches.empty() && start < EndOf(patch.m_arrOldPatches.back())) continue;
    const uint8_t* found = patch.m_pBlockTree->Find(newData + start, length);
    if (found == nullptr) continue;

    piece = COldPatch(static_cast<uint32_t>(found - oldData), start, length);
    piece.ExtendBackward(oldData, newData);
    growing = true;
    if (!GrowForward(piece, patch, uint64_t(start) + length + 2 * kGrowAhead) && !complete()) {
      return -1;
    }
  }
  // The last block may have been longer than the stretch the piece grew ahead of it.
  if (growing) {
    (void)GrowForward(piece, patch, patch.m_nNewSize);
    if (!complete()) return -1;
  }
  return 1;
}

void AddNewPiece(CFilePatch& patch, LogFile& log, uint32_t offset, uint32_t length) {
  patch.m_arrNewPatches.emplace_back(offset, length);
  if (!log.enabled()) return;
  log.AppendLog("更新补贴起始于新文件的位置 ( " + patch.m_strName +
                " ): " + std::to_string(offset));
  log.AppendLog("更新补贴的大小：" + std::to_string(length));
}

// New pieces fill the gaps between consecutive old pieces (measured against the previous piece
// only) and before the first and after the last.
void MakeNewPieces(CFilePatch& patch, LogFile& log) {
  const auto& old = patch.m_arrOldPatches;
  if (patch.m_bNewFile || old.empty()) {
    if (patch.m_nNewSize == 0) return;  // an empty file travels without any piece
    AddNewPiece(patch, log, 0, patch.m_nNewSize);
    log.AppendLog("补贴对象的大小：140");
    return;
  }
  for (size_t i = 0; i < old.size(); ++i) {
    const uint32_t start = old[i].m_nNewOffset;
    if (i == 0) {
      if (start > 0) AddNewPiece(patch, log, 0, start);
    } else {
      const uint64_t previousEnd = EndOf(old[i - 1]);
      if (start > previousEnd) {
        AddNewPiece(patch, log, uint32_t(previousEnd), uint32_t(start - previousEnd));
      }
    }
    if (i + 1 == old.size() && EndOf(old[i]) < patch.m_nNewSize) {
      AddNewPiece(patch, log, uint32_t(EndOf(old[i])), uint32_t(patch.m_nNewSize - EndOf(old[i])));
    }
  }
}

}  // namespace

namespace {

// Whether `fine` follows the rule the record reader checks (engine/piece_coverage.h), so that the
// record kept is one an apply takes; a piece list that breaks it leaves the classic record.
bool ReaderTakes(const FinePieces& fine, const CFilePatch& patch) {
  const size_t oldCount = fine.oldPieces.size() / 3;
  PieceCoverage coverage(patch.m_nOldSize, patch.m_nNewSize, oldCount, fine.newPieces.size());
  if (coverage.CheckCounts() != PieceCoverage::Verdict::kOk) return false;
  size_t oldAt = 0, newAt = 0;
  for (PieceCoverage::List next; (next = coverage.Wants()) != PieceCoverage::List::kNone;) {
    PieceCoverage::Verdict verdict;
    if (next == PieceCoverage::List::kOld) {
      const uint32_t* triple = &fine.oldPieces[3 * oldAt++];
      verdict = coverage.AddOld(triple[0], triple[1], triple[2]);
    } else {
      const FinePiece& piece = fine.newPieces[newAt++];
      verdict = coverage.AddNew(piece.offset, piece.length);
    }
    if (verdict != PieceCoverage::Verdict::kOk) return false;
  }
  return coverage.Covers();
}

bool FineBuilderTakes(const CFilePatch& patch) {
  return patch.m_bFineBuilder && !patch.m_bNewFile && patch.m_nOldSize <= kFineBuilderMaxSize &&
         patch.m_nNewSize <= kFineBuilderMaxSize;
}

// The fine builder's search for pieces, on a second thread for large contents while the classic
// rules run on the caller's. The thread only reads both contents and writes its own result,
// which Take() hands over after the thread has ended; both contents stay loaded until then (the
// destructor stops the search and waits too). The caller offers the cancel while it waits, as the
// classic search does while it works: the thread cannot ask, so a confirmed cancel stops it
// through a flag it looks at every MiB.
class FineSearch {
 public:
  FineSearch() = default;
  FineSearch(const FineSearch&) = delete;
  FineSearch& operator=(const FineSearch&) = delete;
  ~FineSearch() { Stop(); }

  void Start(const CFilePatch& patch) {
    m_oldData = patch.m_pOldData.data();
    m_newData = patch.m_pNewData.data();
    m_oldSize = patch.m_nOldSize;
    m_newSize = patch.m_nNewSize;
    if (uint64_t(patch.m_nOldSize) + patch.m_nNewSize < kThreadFrom) return;
    try {
      m_thread = std::thread([this] {
        try {
          m_pieces = BuildFinePieces(m_oldData, m_oldSize, m_newData, m_newSize, &m_stop);
          m_done = true;
        } catch (const std::bad_alloc&) {
          // Take() searches again on the caller's thread.
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_endedSignal.notify_all();
      });
    } catch (const std::system_error&) {
      // No second thread to be had: Take() searches on the caller's thread.
    }
  }
  // The pieces; none when `cancelled` (asked on the caller's thread while the search runs on its
  // own) answered true.
  template <class Cancelled>
  std::optional<FinePieces> Take(Cancelled&& cancelled) {
    if (m_thread.joinable()) {
      std::unique_lock lock(m_mutex);
      while (!m_endedSignal.wait_for(lock, kCancelPollInterval, [this] { return m_ended; })) {
        lock.unlock();
        const bool stop = cancelled();
        lock.lock();
        if (stop) {
          lock.unlock();
          Stop();
          return std::nullopt;
        }
      }
      lock.unlock();
      m_thread.join();
    }
    if (m_done) return std::move(m_pieces);
    return BuildFinePieces(m_oldData, m_oldSize, m_newData, m_newSize);
  }
  // Ends the search early (what it found is dropped) and waits for its thread.
  void Stop() {
    m_stop.store(true, std::memory_order_relaxed);
    if (m_thread.joinable()) m_thread.join();
    m_done = false;
  }

 private:
  static constexpr uint64_t kThreadFrom = 1 << 20;
  static constexpr std::chrono::milliseconds kCancelPollInterval{50};

  // Copied at the start, so that the thread reads nothing of the record the caller fills.
  const uint8_t* m_oldData = nullptr;
  const uint8_t* m_newData = nullptr;
  size_t m_oldSize = 0, m_newSize = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_endedSignal;
  bool m_ended = false;  // under m_mutex
  FinePieces m_pieces;
  bool m_done = false;
};

// The fine builder's pieces replace the classic ones when they compress smaller, so that a file
// is never sent larger than the classic rules send it.
void KeepFinerPieces(CFilePatch& patch, FinePieces fine, unsigned workers) {
  const uint8_t* newData = patch.m_pNewData.data();
  // New pieces never overlap one another, so their order is free: the reader wants them ascending.
  std::sort(fine.newPieces.begin(), fine.newPieces.end(),
            [](const FinePiece& a, const FinePiece& b) { return a.offset < b.offset; });
  if (!ReaderTakes(fine, patch)) return;
  std::vector<uint32_t> classicOld;
  for (const COldPatch& p : patch.m_arrOldPatches) {
    classicOld.insert(classicOld.end(), {p.m_nOldOffset, p.m_nNewOffset, p.m_nLength});
  }
  std::vector<FinePiece> classicNew;
  for (const CNewPatch& p : patch.m_arrNewPatches)
    classicNew.push_back({p.m_nNewOffset, p.m_nLength});
  if (!FinerRecordIsSmaller(fine, classicOld, classicNew, newData, workers)) return;
  patch.m_arrOldPatches.clear();
  for (size_t i = 0; i + 2 < fine.oldPieces.size(); i += 3) {
    patch.m_arrOldPatches.emplace_back(fine.oldPieces[i], fine.oldPieces[i + 1],
                                       fine.oldPieces[i + 2]);
  }
  patch.m_arrNewPatches.clear();
  for (const FinePiece& p : fine.newPieces) patch.m_arrNewPatches.emplace_back(p.offset, p.length);
}

// The steps of a build, in order. Each shows its own message; false means the build failed.

// Whether a file is taken as its look found it: a regular file small enough to be read whole.
// Larger files are mapped, and a mapping of a file shortened since the look would fault where a
// read only comes up short: they are opened and asked as without a look.
bool TakesLook(const FileLook& look) {
  return look.kind == FileLook::Kind::kRegular && look.size <= FileContent::kMapAbove;
}

Result<File> OpenToRead(RunContext& ctx, const std::string& path, const FileLook& look) {
  if (TakesLook(look)) {
    if (look.folder >= 0) {
      return File::OpenSeenForReadingAt(ctx.files, look.folder, std::string(look.name), path,
                                        look.size);
    }
    return File::OpenSeenForReading(ctx.files, path, look.size);
  }
  return File::Open(ctx.files, path, OpenMode::kRead);
}

// Step 1: the old file (it may be missing: the file is then new) and the new file, open.
bool OpenBothFiles(CFilePatch& patch, RunContext& ctx, const std::string& oldPath,
                   const std::string& newPath, const FileLook& oldLook, const FileLook& newLook,
                   Result<File>& oldFile, Result<File>& newFile) {
  // An old file that cannot be opened, or that a look did not find, is no error: the file travels
  // whole.
  if (oldLook.kind == FileLook::Kind::kNone) {
    patch.m_bNewFile = true;
  } else {
    oldFile = OpenToRead(ctx, oldPath, oldLook);
    patch.m_bNewFile = !oldFile.ok();
  }
  // A new file is taken from its look only as a regular file: anything else is opened and refused
  // as without a look.
  newFile = OpenToRead(ctx, newPath, newLook);
  if (!newFile) {
    // The open's own text ends with the system's reason (permission denied, ...): it is said too.
    const std::string& detail = newFile.message();
    const size_t lastLine = detail.rfind('\n');
    const std::string reason =
        lastLine == std::string::npos ? "" : "\n" + detail.substr(lastLine + 1);
    ctx.prompt.Message(std::string(kOpenFailed) + newPath + reason, kErrorCaption,
                       PromptIcon::kNone, PromptOwner::kMainWindow);
    return false;
  }
  return true;
}

// Step 2: the three times of each file, and both sizes (refused from 4 GiB on).
bool ReadTimesAndSizes(CFilePatch& patch, RunContext& ctx, File* oldFile, File& newFile,
                       const std::string& oldPath, const std::string& newPath,
                       const FileLook& oldLook, const FileLook& newLook) {
  // The times a look found, or else those of the open file.
  auto timesOf = [&](const File& file, const FileLook& look) -> Result<FileTimes> {
    Result<FileTimes> times = TakesLook(look) ? look.times : ReadFileTimes(ctx.files, file.fd());
    if (times && patch.m_ftTimeClamp) return ReproducibleTimes(*times, *patch.m_ftTimeClamp);
    return times;
  };
  auto newTimes = timesOf(newFile, newLook);
  if (!newTimes) {
    ShowError(ctx, newTimes.message());
    return false;
  }
  patch.m_ftNewCreation = newTimes->creation;
  patch.m_ftNewAccess = newTimes->access;
  patch.m_ftNewWrite = newTimes->write;
  if (oldFile != nullptr) {
    auto oldTimes = timesOf(*oldFile, oldLook);
    if (!oldTimes) {
      ShowError(ctx, oldTimes.message());
      return false;
    }
    patch.m_ftOldCreation = oldTimes->creation;
    patch.m_ftOldAccess = oldTimes->access;
    patch.m_ftOldWrite = oldTimes->write;
  }
  // Both files were opened for this build and are only read: their sizes are the ones their
  // opening (or the look before it) saw.
  auto sizeOf = [](const File& file) -> Result<uint64_t> {
    if (auto size = file.SizeAtOpen()) return *size;
    return file.Size();
  };
  auto newSize = sizeOf(newFile);
  if (!newSize) {
    ShowError(ctx, newSize.message());
    return false;
  }
  uint64_t oldSize = 0;
  if (oldFile != nullptr) {
    auto size = sizeOf(*oldFile);
    if (!size) {
      ShowError(ctx, size.message());
      return false;
    }
    oldSize = *size;
  }
  for (auto [size, path] : {std::pair{oldSize, &oldPath}, std::pair{*newSize, &newPath}}) {
    if (size > format_limits::kMaxFileSize) {
      ShowError(ctx, std::string(format_limits::kFileTooLarge) + *path);
      return false;
    }
  }
  patch.m_nOldSize = static_cast<uint32_t>(oldSize);
  patch.m_nNewSize = static_cast<uint32_t>(*newSize);
  return true;
}

// Step 3: both contents, mapped or read; both files closed.
bool LoadContents(CFilePatch& patch, RunContext& ctx, File* oldFile, File& newFile) {
  WaitCursor wait(ctx.prompt);
  Status st = Status::Ok();
  try {
    st = oldFile == nullptr ? Status::Ok() : patch.m_pOldData.Load(*oldFile, patch.m_nOldSize);
    if (st) st = patch.m_pNewData.Load(newFile, patch.m_nNewSize);
  } catch (const std::bad_alloc&) {
    patch.FreeAll();
    ctx.prompt.Message(kNoMemory, kErrorCaption, PromptIcon::kError, PromptOwner::kProgress);
    return false;
  }
  if (!st) {
    patch.FreeAll();
    ShowError(ctx, st.message());
    return false;
  }
  // Both files were only read, and a mapping outlives its descriptor: whatever the close reports
  // cannot change what was read.
  if (oldFile != nullptr) (void)oldFile->Close();
  (void)newFile.Close();
  return true;
}

// Step 4: whether the contents are equal byte for byte (equal bytes have equal sums).
bool SameContent(const CFilePatch& patch) {
  return !patch.m_bNewFile && patch.m_nOldSize == patch.m_nNewSize &&
         (patch.m_nNewSize == 0 ||
          std::memcmp(patch.m_pOldData.data(), patch.m_pNewData.data(), patch.m_nNewSize) == 0);
}

}  // namespace

int CFilePatch::Build(const std::string& oldPath, const std::string& newPath,
                      const std::string& newFolder, ProgressSink& sink, const FileLook& oldLook,
                      const FileLook& newLook) {
  if (oldPath.empty() || newPath.empty()) return 0;
  FreeAll();
  m_ftNewWrite = m_ftOldWrite = m_ftNewAccess = m_ftOldAccess = 0;
  m_ftNewCreation = m_ftOldCreation = 0;
  m_nOldSize = m_nOldSum = m_nNewSum = m_nNewSize = 0;
  m_bNewFile = false;
  m_bSameContent = false;
  m_strTargetPath = oldPath;
  m_strName = newPath;

  Result<File> oldFile = File();
  Result<File> newFile = File();
  if (!OpenBothFiles(*this, m_ctx, oldPath, newPath, oldLook, newLook, oldFile, newFile)) return 0;
  File* old = m_bNewFile ? nullptr : &*oldFile;
  if (!ReadTimesAndSizes(*this, m_ctx, old, *newFile, oldPath, newPath, oldLook, newLook)) return 0;
  auto name = StoredNameOf(newPath, newFolder);
  if (!name) {
    ShowError(m_ctx, name.message());
    return 0;
  }
  if (!LoadContents(*this, m_ctx, old, *newFile)) return 0;
  m_strName = std::move(*name);

  ContentDigests digests;
  if (SameContent(*this)) {
    // Equal bytes have equal sums and digests: the content is measured once for both. A file
    // whose write time is unchanged too needs no record, and goes without a digest.
    m_bSameContent = true;
    const bool withHashes = m_bHasHashes && NeedsRecord();
    digests.Start(nullptr, m_pNewData, withHashes, 1);  // asked for at once: no thread
    const ContentDigests::Digests& d = digests.Wait();
    m_nOldSum = m_nNewSum = d.newSum;
    if (m_bHasHashes) m_oldHash = m_newHash = d.newHash;
    if (m_ctx.log.enabled())
      m_ctx.log.AppendLog("正在跳过文件：" + FileNamePart(m_strName) + "。没有必要进行补丁！");
    FreeAll();
    return 1;
  }
  // The anchor statistics come first, on every worker; the sums and digests are then worked out
  // beside the piece search (on other threads for large contents), and taken before the contents
  // can be released.
  const unsigned workers = WorkersFor(m_ctx.workers);
  const uint8_t anchor = m_bNewFile ? 0 : ChooseAnchorByte(m_pOldData.data(), m_nOldSize, workers);
  digests.Start(m_bNewFile ? nullptr : &m_pOldData, m_pNewData, m_bHasHashes, workers);
  auto takeDigests = [&] {
    const ContentDigests::Digests& d = digests.Wait();
    m_nOldSum = d.oldSum;
    m_nNewSum = d.newSum;
    if (m_bHasHashes) {
      m_oldHash = d.oldHash;
      m_newHash = d.newHash;
    }
  };

  FineSearch fine;
  if (FineBuilderTakes(*this)) fine.Start(*this);

  auto cancelledHere = [&] {
    fine.Stop();
    digests.Stop();
    FreeAll();
    return -1;
  };
  if (!m_bNewFile && FindOldPieces(*this, anchor, m_ctx, sink) < 0) return cancelledHere();

  LogPieceTotals(m_ctx.log, m_arrOldPatches.size(), TotalLength(m_arrOldPatches));
  m_ctx.log.AppendLog(kNewPiecesBanner);
  m_ctx.log.AppendLog(kPlusLine);
  m_ctx.log.AppendLog(kPlusLine);
  MakeNewPieces(*this, m_ctx.log);
  LogPieceTotals(m_ctx.log, m_arrNewPatches.size(), TotalLength(m_arrNewPatches));
  if (FineBuilderTakes(*this)) {
    std::optional<FinePieces> finer = fine.Take([&] { return CancelConfirmed(m_ctx, sink); });
    if (!finer) return cancelledHere();
    KeepFinerPieces(*this, std::move(*finer), workers);
  }
  takeDigests();
  return 1;
}

bool CFilePatch::NeedsRecord() const {
  if (m_bNewFile) return true;
  // Content that differs always needs its record, whatever the sums and times say: equal sums
  // and times do not make equal bytes.
  if (!m_bSameContent) return true;
  // The last-access time is stored in every record but not compared: Linux moves it on reads
  // (the build's own reading included), so identical files would become time-only records.
  return !(m_nOldSum == m_nNewSum && m_ftOldWrite == m_ftNewWrite);
}

}  // namespace tlm
