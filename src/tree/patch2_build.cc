// The build run of the second format: one entry per changed or new file in the directory, its
// pieces in the control, difference and literal streams, each stream compressed with zstd as it
// is written (docs/patch_format.md, "The second format"). Files are matched on all cores, ahead
// of the writer, which takes them in walk order; the bytes in flight are bounded.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/call_targets.h"
#include "engine/file_content.h"
#include "engine/patch2_matcher.h"
#include "engine/patch2_records.h"
#include "platform/file_time.h"
#include "platform/format_limits.h"
#include "platform/gzip_member.h"
#include "platform/mapped_memory.h"
#include "platform/memory_gate.h"
#include "platform/patch2_format.h"
#include "platform/path_rules.h"
#include "platform/stored_name.h"
#include "platform/worker_count.h"
#include "platform/xz_stream.h"
#include "platform/zstd_stream.h"
#include "tree/dir_diff.h"
#include "tree/strings.h"

namespace tlm {
namespace {

// Files matched ahead of the writer: at most this many, holding at most twice the largest pair
// of old and new content between them (from kMinAheadBytes to kMaxAheadBytes; always at least
// one). A file's record holds about its new size in pieces until it is written, so that what the
// records ahead take stays within the build's memory goal whatever the count of workers.
constexpr size_t kAheadFiles = 64;
constexpr uint64_t kMinAheadBytes = uint64_t{32} << 20;
constexpr uint64_t kMaxAheadBytes = uint64_t{512} << 20;
// The xz blocks of the default packing: a stream is cut into about kXzBlocks blocks of whole MiB,
// each packed on its own, from 1 MiB to 4 MiB, the literals' up to 11 MiB (an encoder thread
// takes some 11 bytes per dictionary byte, and the dictionary is the block). More blocks keep
// more cores busy; larger ones pack smaller, as they find repeats further back. The literals of
// machine code repeat far apart (the calls' targets, code sent as literals): libLLVM 15 -> 16's
// 55.6 MB of literals pack to 14.38 MB in 4 MiB blocks, 13.95 in 8, 13.74 in 12, 13.63 in 16
// and 13.12 as one block; blocks of 12 MiB would take some 15 MiB more at once than 11 (four
// threads), close to the build's memory goal. Its differences gain 0.4% from 16 MiB blocks
// (dictionary 1 MiB) for 7% more time: they stay at 4 MiB.
constexpr uint64_t kXzBlocks = 4;
// The zstd level of the digest section.
constexpr int kDigestLevel = 9;
// What the encoders of the sections may take at once, besides twice the largest pair of old and
// new file: a build's private memory is to stay within 64 MiB and twice that pair, and the run
// holds some 8 MiB besides the encoders while they pack (a tree of 100,000 files, its lists
// freed). An xz encoder takes about 11 bytes per dictionary byte, plus its packed block.
constexpr uint64_t kXzPackMemory = uint64_t{56} << 20;
constexpr uint64_t kXzMinBlockBytes = uint64_t{1} << 20;
constexpr uint64_t kXzMaxBlockBytes = uint64_t{4} << 20;
constexpr uint64_t kXzMaxLiteralBlockBytes = uint64_t{11} << 20;

uint64_t XzBlockBytes(uint64_t streamBytes, uint64_t maxBlockBytes) {
  const uint64_t mib = uint64_t{1} << 20;
  const uint64_t block = (streamBytes / kXzBlocks + mib - 1) / mib * mib;
  return std::clamp(block, kXzMinBlockBytes, maxBlockBytes);
}

// Gives back what a container holds (clearing one, or assigning an empty one, keeps its room).
template <class T>
void FreeAll(T& container) {
  T().swap(container);
}

// An old file no record replaces: one that is not in the new tree. Records of files without an
// old version may copy from it. (A file that is replaced cannot be a source: after a crash an
// apply must be able to finish the records whose targets are still old.)
struct FreeOld {
  std::string storedName;
  std::string path;
  uint64_t size = 0;
};

// The name with its digits left out: "libLLVM-15.so.1" and "libLLVM-16.so.1" are alike.
std::string Skeleton(const std::string& path) {
  std::string name = FileNameOf(path);
  std::string out;
  for (char c : name) {
    if (c < '0' || c > '9') out += c;
  }
  return out;
}

struct Built {
  int result = 1;  // 1, or 0 with `error`
  std::string error;
  bool needsRecord = false;
  int64_t freeSource = -1;  // the free old file copied from, by its place in the free list
  Patch2Entry entry;
  Patch2PieceWriter pieces;
  uint64_t bytes = 0;  // old and new content held while it was built
};

// Compresses all of `raw` (read from its start) as one frame into a new file at `path`.
Status CompressStream(FileSystem& files, File& raw, const std::string& path,
                      ZstdWriter::Options options) {
  auto size = raw.Size();
  if (!size) return size.status();
  options.sizeHint = std::max<uint64_t>(*size, 1);
  auto out = File::Open(files, path, OpenMode::kCreateReadWrite, 0600);
  if (!out) return out.status();
  ZstdWriter writer;
  Status st = writer.Start(*out, options);
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t at = 0; st && at < *size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), *size - at));
    st = raw.ReadExactAt(at, buffer.data(), n);
    if (st) st = writer.Write(buffer.data(), n);
    at += n;
  }
  uint64_t compressed = 0;
  if (st) st = writer.Finish(&compressed);
  if (st) st = out->Close();
  return st;
}

}  // namespace

int CDirDiff::MakeRecordsSecond(ProgressSink& sink, CPatchDoc& doc, std::string& errorText,
                                const SecondFormatOptions& options) {
  const size_t n = m_arrFiles.size();
  // The old tree's files that are not in the new one.
  std::vector<FreeOld> freeOld;
  std::map<std::string, std::vector<size_t>> bySkeleton;
  {
    std::vector<std::string> newFiles = std::move(m_arrFiles);
    const int leftOut = m_buildCounts.leftOutEntries;
    const int counter = m_nFileCounter;
    m_arrFiles.clear();
    WalkFolder(m_strOldFolder, nullptr);
    std::vector<std::string> oldFiles = std::move(m_arrFiles);
    m_arrFiles = std::move(newFiles);
    m_buildCounts.leftOutEntries = leftOut;
    m_nFileCounter = counter;
    // The new files' names as views into their paths: copies of 100,000 names would take some
    // 6 MiB more at the build's first peak (both trees' lists, the looks of the check).
    std::vector<std::string_view> newRelative;
    newRelative.reserve(n);
    for (const std::string& path : m_arrFiles)
      newRelative.push_back(std::string_view(path).substr(m_strTargetFolder.size()));
    std::sort(newRelative.begin(), newRelative.end());
    for (const std::string& path : oldFiles) {
      std::string relative = path.substr(m_strOldFolder.size());
      if (std::binary_search(newRelative.begin(), newRelative.end(), std::string_view(relative)))
        continue;
      if (IsExcluded(m_strTargetFolder + relative)) continue;
      auto stored = StoredNameFromRelativeText(std::string_view(relative).substr(1));
      if (!stored) continue;
      struct stat st {};
      if (m_ctx.files.Stat(-1, path, &st) != 0 || !S_ISREG(st.st_mode) ||
          static_cast<uint64_t>(st.st_size) > format_limits::kMaxFileSize) {
        continue;
      }
      bySkeleton[Skeleton(path)].push_back(freeOld.size());
      freeOld.push_back({*stored, path, static_cast<uint64_t>(st.st_size)});
    }
  }

  const unsigned cores = WorkersFor(m_ctx.workers);
  uint64_t largestPair = 0;
  for (const PairLook& look : m_arrLooks) {
    largestPair = std::max(largestPair, look.newFile.size + look.oldFile.size);
  }
  auto build = [&](size_t i, Built& b) {
    const std::string& newPath = m_arrFiles[i];
    const std::string relative = newPath.substr(m_strTargetFolder.size());
    const std::string oldPath = m_strOldFolder + relative;
    auto fail = [&](std::string text) {
      b.result = 0;
      b.error = std::move(text);
    };
    auto stored = StoredNameFromRelativeText(std::string_view(relative).substr(1));
    if (!stored) return fail(std::string(kBackslashInName) + newPath);
    Patch2Entry& e = b.entry;
    e.name = *stored;
    auto newFile = File::Open(m_ctx.files, newPath, OpenMode::kRead);
    if (!newFile) return fail(newFile.message());
    auto newTimes = ReadFileTimes(m_ctx.files, newFile->fd());
    auto newSize = newFile->Size();
    if (!newTimes || !newSize) return fail(newTimes ? newSize.message() : newTimes.message());
    FileContent newData;
    if (Status st = newData.Load(*newFile, *newSize); !st) return fail(st.message());
    e.times = *newTimes;
    e.newSize = static_cast<uint32_t>(newData.size());
    e.newSum = CFilePatch::ByteSum(newData.data(), newData.size());
    e.newHash = Sha256::Of(newData.data(), newData.size());

    FileContent oldData;
    FileContent sourceData;
    Patch2Corpus corpus;
    const PairLook* look = i < m_arrLooks.size() ? &m_arrLooks[i] : nullptr;
    auto oldFile = (look && look->oldFile.kind == FileLook::Kind::kNone)
                       ? Result<File>(Status::Error(ErrorKind::kNotFound, oldPath))
                       : File::Open(m_ctx.files, oldPath, OpenMode::kRead);
    struct stat oldStat {};
    e.newFile = !oldFile || fstat(oldFile->fd(), &oldStat) != 0 || !S_ISREG(oldStat.st_mode);
    if (!e.newFile) {
      auto oldSize = oldFile->Size();
      if (!oldSize) return fail(oldSize.message());
      if (Status st = oldData.Load(*oldFile, *oldSize); !st) return fail(st.message());
      e.oldSize = static_cast<uint32_t>(oldData.size());
      e.oldSum = CFilePatch::ByteSum(oldData.data(), oldData.size());
      e.oldHash = Sha256::Of(oldData.data(), oldData.size());
      const bool same = oldData.size() == newData.size() &&
                        std::memcmp(oldData.data(), newData.data(), newData.size()) == 0;
      if (same) {
        // Same content: a record only for other times (the last-access time is not compared).
        auto oldTimes = ReadFileTimes(m_ctx.files, oldFile->fd());
        b.needsRecord = !oldTimes || oldTimes->write != e.times.write;
        return;
      }
      corpus.parts.push_back({0, oldData.data(), oldData.size()});
    } else if (!newData.empty()) {
      // A file without an old version may be one that moved or was renamed: the free old file
      // of the most alike name and size, if any.
      auto alike = bySkeleton.find(Skeleton(newPath));
      if (alike != bySkeleton.end()) {
        size_t best = alike->second.front();
        auto distance = [&](size_t k) {
          const uint64_t a = freeOld[k].size, z = newData.size();
          return a > z ? a - z : z - a;
        };
        for (size_t k : alike->second) {
          if (distance(k) < distance(best)) best = k;
        }
        auto source = File::Open(m_ctx.files, freeOld[best].path, OpenMode::kRead);
        if (source && sourceData.Load(*source, freeOld[best].size)) {
          b.freeSource = static_cast<int64_t>(best);
          corpus.parts.push_back({1, sourceData.data(), sourceData.size()});
        }
      }
    }
    b.needsRecord = true;
    b.bytes = oldData.size() + newData.size() + sourceData.size();
    // A gzip file the apply can deflate again is matched inflated (its old side too, when that
    // is a gzip file): a few changed lines of a man page change all of its deflate stream.
    const uint8_t* matched = newData.data();
    uint64_t matchedSize = newData.size();
    GzipParts newGz, oldGz;
    if (b.freeSource < 0 && newData.size() <= patch2_format::kMaxGzipContent &&
        InflateGzipFile(newData.data(), newData.size(), patch2_format::kMaxGzipContent, &newGz) &&
        !newGz.content.empty()) {
      e.gzipLevel = FindGzipRebuild(newData.data(), newData.size(), newGz);
      e.gzipNew = e.gzipLevel != 0;
    }
    if (e.gzipNew) {
      e.gzipHead = newGz.head;
      e.gzipNewSize = newGz.content.size();
      matched = newGz.content.data();
      matchedSize = newGz.content.size();
      if (!e.newFile && oldData.size() <= patch2_format::kMaxGzipContent &&
          InflateGzipFile(oldData.data(), oldData.size(), patch2_format::kMaxGzipContent, &oldGz)) {
        e.gzipOld = true;
        e.gzipOldSize = oldGz.content.size();
        corpus.parts[0] = {0, oldGz.content.data(), oldGz.content.size()};
      }
    }
    Patch2MatchOptions match;
    // A large file is matched in parts on every core (a small one is one part).
    match.threads = static_cast<int>(cores);
    match.suffixArray = options.suffixArray;
    // The literal calls of x86 machine code are stored with their targets absolute.
    e.code = FindX86Code(matched, matchedSize);
    b.pieces.SetCode(e.code);
    MatchPatch2(corpus, matched, matchedSize, match, b.pieces);
    e.ownCount = b.pieces.ownCount;
    e.ownBytes = b.pieces.ownBytes;
    e.otherCount = b.pieces.otherCount;
    e.otherBytes = b.pieces.otherBytes;
    e.controlLength = b.pieces.control.size();
    e.differenceLength = b.pieces.difference.size();
    e.literalLength = b.pieces.literal.size();
    // The source stays listed only when a piece reads it.
    if (b.freeSource >= 0 && e.otherBytes == e.literalLength) b.freeSource = -1;
  };

  // Workers take the files in order, ahead of the writer.
  const uint64_t aheadBytes = std::clamp(2 * largestPair, kMinAheadBytes, kMaxAheadBytes);
  std::vector<std::unique_ptr<Built>> done(n);
  std::vector<uint8_t> skip(n);
  for (size_t i = 0; i < n; ++i) skip[i] = IsExcluded(m_arrFiles[i]) ? 1 : 0;
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextToBuild = 0;
  size_t nextToWrite = 0;
  uint64_t bytesAhead = 0;
  bool stop = false;
  auto sizeOf = [&](size_t i) {
    if (i >= m_arrLooks.size()) return uint64_t{0};
    return m_arrLooks[i].newFile.size + m_arrLooks[i].oldFile.size;
  };
  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] {
        return stop || nextToBuild >= n ||
               (nextToBuild < nextToWrite + kAheadFiles &&
                (bytesAhead == 0 || bytesAhead + sizeOf(nextToBuild) <= aheadBytes));
      });
      if (stop || nextToBuild >= n) return;
      const size_t i = nextToBuild++;
      const uint64_t bytes = skip[i] ? 0 : sizeOf(i);
      bytesAhead += bytes;
      lock.unlock();
      auto b = std::make_unique<Built>();
      if (!skip[i]) build(i, *b);
      b->bytes = bytes;
      lock.lock();
      done[i] = std::move(b);
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < cores; ++k) workers.emplace_back(worker);
  auto stopWorkers = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
  };

  // The three streams are written out as they come, then each is compressed with its size
  // known: zstd sizes its window and tables (8 bytes per window byte at the slow levels) for
  // the stream, not for the whole tree, and the three compress on threads of their own.
  const std::string folder = doc.BuildFolder();
  const std::vector<std::string> paths = {folder + "/directory.zst", folder + "/control.zst",
                                          folder + "/difference.zst", folder + "/literal.zst",
                                          folder + "/digests.zst"};
  File raw[3];
  std::string pending[3];
  for (int k = 0; k < 3; ++k) {
    auto file = File::Open(m_ctx.files, paths[k + 1] + ".raw", OpenMode::kCreateReadWrite, 0600);
    if (!file) {
      stopWorkers();
      errorText = file.message();
      return 0;
    }
    raw[k] = std::move(*file);
  }
  // The small parts of many records are gathered into writes of 1 MiB. A large part is written
  // as it stands: copied into `pending`, it would be held twice until written (libLLVM: 108 MB
  // more at the end of its matching).
  constexpr size_t kGather = size_t{1} << 20;
  auto append = [&](int k, const std::string& bytes, bool last) -> Status {
    if (pending[k].size() + bytes.size() < kGather && !last) {
      pending[k] += bytes;
      return Status::Ok();
    }
    Status st = raw[k].WriteAll(pending[k].data(), pending[k].size());
    pending[k].clear();
    if (!st || bytes.empty()) return st;
    if (bytes.size() >= kGather || last) return raw[k].WriteAll(bytes.data(), bytes.size());
    pending[k] = bytes;
    return Status::Ok();
  };

  std::string directory;
  std::string entryDigests;  // the entries' part of the digest section
  std::vector<Patch2Source> sources;
  std::map<size_t, uint32_t> sourceIndex;  // free list place -> index in `sources`
  Patch2EntryContext entryContext;
  int result = 1;
  for (size_t i = 0; i < n && result == 1; ++i) {
    std::unique_ptr<Built> b;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return done[i] != nullptr; });
      b = std::move(done[i]);
      bytesAhead -= b->bytes;
      nextToWrite = i + 1;
    }
    changed.notify_all();
    if (skip[i]) {
      ++m_buildCounts.excludedFiles;
      continue;
    }
    sink.SetStatusText("正在创建补丁文件...  第 " + std::to_string(i + 1) + " 共 " +
                       std::to_string(n) + ".");
    sink.SetFileName(FileNameOf(m_arrFiles[i]));
    sink.SetOverallPercent(i == 0 ? 0 : static_cast<int>(static_cast<int64_t>(i) * 100 / n));
    if (sink.CancelRequested() &&
        m_ctx.prompt.AskYesNo(QuestionId::kCancelBuild, text::kBuildCancelQuestion, "",
                              PromptIcon::kNone, PromptOwner::kProgress)) {
      result = -1;
      break;
    }
    if (b->result != 1) {
      errorText = b->error;
      result = 0;
      break;
    }
    if (!b->needsRecord) {
      ++m_buildCounts.unchangedFiles;
      continue;
    }
    if (!doc.AddFileRecord()) {
      errorText = format_limits::kTooManyRecords;
      result = 0;
      break;
    }
    if (b->freeSource >= 0) {
      auto [it, added] = sourceIndex.emplace(static_cast<size_t>(b->freeSource), sources.size());
      if (added) {
        const FreeOld& free = freeOld[static_cast<size_t>(b->freeSource)];
        FileContent data;
        auto file = File::Open(m_ctx.files, free.path, OpenMode::kRead);
        Status st = file ? data.Load(*file, free.size) : file.status();
        if (!st) {
          errorText = st.message();
          result = 0;
          break;
        }
        sources.push_back({free.storedName, free.size, Sha256::Of(data.data(), data.size())});
      }
      b->entry.sources = {it->second};
    }
    Status st = PutPatch2Entry(directory, entryDigests, b->entry, entryContext);
    if (st) st = append(0, b->pieces.control, false);
    if (st) st = append(1, b->pieces.difference, false);
    if (st) st = append(2, b->pieces.literal, false);
    if (!st) {
      errorText = st.message();
      result = 0;
      break;
    }
    const Patch2Entry& e = b->entry;
    if (e.newFile) {
      ++m_buildCounts.newFiles;
    } else if (e.ownCount + e.otherCount == 0 && e.newSize == e.oldSize) {
      ++m_buildCounts.timeOnlyFiles;
    } else {
      ++m_buildCounts.changedFiles;
      m_buildCounts.changedBytes += uint64_t(e.oldSize) + e.newSize;
    }
  }
  stopWorkers();
  if (result != 1) return result;
  // The lists of the walk and the records' queue are done with: the encoders below may have
  // their memory (a tree of 100,000 files holds some 25 MiB in them).
  FreeAll(m_arrFiles);
  FreeAll(m_arrLooks);
  FreeAll(freeOld);
  FreeAll(bySkeleton);
  FreeAll(done);
  FreeAll(skip);

  for (int k = 0; k < 3; ++k) {
    Status st = append(k, "", true);
    FreeAll(pending[k]);
    if (!st) {
      errorText = st.message();
      return 0;
    }
  }
  // The pages freed above go back to the system before the compressors map theirs.
  ReturnFreeMemory();
  // The directory: the sources, then the entries, written out before the packing and freed.
  std::string digests;
  auto rawDir = File::Open(m_ctx.files, paths[0] + ".raw", OpenMode::kCreateReadWrite, 0600);
  if (!rawDir) {
    errorText = rawDir.message();
    return 0;
  }
  uint64_t directoryBytes = 0;
  {
    std::string head;
    PutVarint(head, sources.size());
    for (const Patch2Source& source : sources) {
      if (Status st = PutPatch2Source(head, digests, source); !st) {
        errorText = st.message();
        return 0;
      }
    }
    Status st = rawDir->WriteAll(head.data(), head.size());
    if (st) st = rawDir->WriteAll(directory.data(), directory.size());
    if (!st) {
      errorText = st.message();
      return 0;
    }
    directoryBytes = head.size() + directory.size();
    FreeAll(directory);
  }
  digests += entryDigests;
  FreeAll(entryDigests);
  // The digests are one zstd frame: they do not pack, but a digest that stands twice (two files
  // of the same content, a moved file's new digest and its source's) packs to a match of a few
  // bytes. Level 9 finds such repeats across the whole section and takes some 40 ms a MiB.
  {
    auto frame = ZstdCompress(digests.data(), digests.size(), kDigestLevel);
    FreeAll(digests);
    auto out = frame ? File::Open(m_ctx.files, paths[4], OpenMode::kCreateReadWrite, 0600)
                     : Result<File>(frame.status());
    Status written = out ? out->WriteAll(frame->data(), frame->size()) : out.status();
    if (written) written = out->Close();
    if (!written) {
      errorText = written.message();
      return 0;
    }
  }
  // What the encoders of the sections may take at once.
  MemoryGate gate(kXzPackMemory + 2 * largestPair);
  // The directory is packed both ways, the smaller kept: xz packs the directory of a large tree
  // a little smaller. Its xz stream is one of the packing's jobs, its zstd frame made on a
  // thread of its own with its share of the same memory.
  Status st = Status::Ok();
  std::thread directoryPacker([&] {
    ZstdWriter::Options dirOptions;
    dirOptions.level = options.level;
    dirOptions.sizeHint = std::max<uint64_t>(directoryBytes, 1);
    const uint64_t share = ZstdWriter::Memory(dirOptions);
    gate.Take(share);
    st = CompressStream(m_ctx.files, *rawDir, paths[0], dirOptions);
    gate.Give(share);
  });

  // Each stream packed with xz, which packs the differences and literals 4-13% smaller than zstd
  // at its level 19 on the benchmark sets and the control stream about as small. By default in
  // blocks, the blocks of the three streams shared out among the cores, as many encoders at once
  // as the packing's memory allows; with --best as one block each and with zstd as well, the
  // smaller of each pair kept.
  struct Packing {
    Status zstd = Status::Ok(), xz = Status::Ok();
    bool zstdTried = false;
  } packed[3];
  File xzOut[3];
  for (int k = 0; k < 3; ++k) {
    auto out = File::Open(m_ctx.files, paths[k + 1] + ".xz", OpenMode::kCreateReadWrite, 0600);
    if (out) {
      xzOut[k] = std::move(*out);
    } else {
      packed[k].xz = out.status();
    }
  }
  auto directoryOut = File::Open(m_ctx.files, paths[0] + ".xz", OpenMode::kCreateReadWrite, 0600);
  Status directoryXzSt = directoryOut ? Status::Ok() : directoryOut.status();
  std::vector<XzStreamJob> jobs;
  std::vector<int> jobStream;
  // The literals first, as their blocks take the longest, then the differences (the most time
  // a byte); the control stream, packed last, fills the cores at the end.
  for (int k : {2, 1, 0}) {
    auto size = raw[k].Size();
    if (!size) packed[k].xz = size.status();
    if (!packed[k].xz) continue;
    XzStreamJob job;
    job.raw = &raw[k];
    job.size = *size;
    job.out = &xzOut[k];
    job.content = options.tryZstd ? XzContent::kBest
                  : k == 1        ? XzContent::kDifferences
                  : k == 2        ? XzContent::kLiterals
                                  : XzContent::kGeneral;
    job.blockBytes = options.tryZstd
                         ? 0
                         : XzBlockBytes(*size, k == 2 ? kXzMaxLiteralBlockBytes : kXzMaxBlockBytes);
    jobs.push_back(job);
    jobStream.push_back(k);
  }
  if (directoryXzSt) {
    XzStreamJob job;
    job.raw = &*rawDir;
    job.size = directoryBytes;
    job.out = &*directoryOut;
    jobs.push_back(job);
    jobStream.push_back(-1);
  }
  auto packJobs = [&] {
    (void)XzPackStreams(jobs, cores, gate);
    for (size_t j = 0; j < jobs.size(); ++j) {
      const int k = jobStream[j];
      if (k < 0) {
        directoryXzSt = jobs[j].status;
        if (directoryXzSt) directoryXzSt = directoryOut->Close();
        continue;
      }
      packed[k].xz = jobs[j].status;
      if (packed[k].xz) packed[k].xz = xzOut[k].Close();
    }
  };
  if (!options.tryZstd) {
    packJobs();
  } else {
    // --best: each stream as one block, all three at once, and by zstd beside them.
    std::vector<std::thread> compressors;
    for (int k = 0; k < 3; ++k) {
      packed[k].zstdTried = true;
      compressors.emplace_back([&, k] {
        ZstdWriter::Options zo;
        zo.level = options.level;
        // Long-distance matching finds far repeats of whole files among the literals (a tree
        // of copies); the control and difference streams have none.
        zo.longDistance = k == 2;
        packed[k].zstd = CompressStream(m_ctx.files, raw[k], paths[k + 1], zo);
      });
    }
    packJobs();
    for (std::thread& t : compressors) t.join();
  }
  directoryPacker.join();
  bool directoryXz = false;
  {
    *rawDir = File();
    (void)m_ctx.files.Unlink(paths[0] + ".raw");
    std::error_code ec;
    const std::string xz = paths[0] + ".xz";
    if (st && directoryXzSt &&
        std::filesystem::file_size(xz, ec) < std::filesystem::file_size(paths[0], ec) && !ec &&
        m_ctx.files.Rename(xz, paths[0]) == 0) {
      directoryXz = true;
    } else {
      (void)m_ctx.files.Unlink(xz);
    }
  }
  uint32_t xzSections =
      directoryXz ? patch2_format::XzSectionFlag(patch2_format::kDirectorySection) : 0;
  for (int k = 0; k < 3; ++k) {
    raw[k] = File();
    (void)m_ctx.files.Unlink(paths[k + 1] + ".raw");
    const std::string xz = paths[k + 1] + ".xz";
    const Packing& p = packed[k];
    if (!p.zstd || (!p.zstdTried && !p.xz)) {
      (void)m_ctx.files.Unlink(xz);
      errorText = (p.zstd ? p.xz : p.zstd).message();
      return 0;
    }
    std::error_code ec;
    const uintmax_t zstdBytes =
        p.zstdTried ? std::filesystem::file_size(paths[k + 1], ec) : UINTMAX_MAX;
    const uintmax_t xzBytes = p.xz ? std::filesystem::file_size(xz, ec) : UINTMAX_MAX;
    if (!ec && xzBytes < zstdBytes && m_ctx.files.Rename(xz, paths[k + 1]) == 0) {
      xzSections |= patch2_format::XzSectionFlag(static_cast<size_t>(k) + 2);
    } else if (!p.zstdTried) {
      (void)m_ctx.files.Unlink(xz);
      errorText = ec ? ec.message() : "xz: " + paths[k + 1];
      return 0;
    } else {
      (void)m_ctx.files.Unlink(xz);
    }
  }
  if (!st) {
    errorText = st.message();
    return 0;
  }
  doc.SetSecondFormatSections(paths, xzSections);
  return 1;
}

}  // namespace tlm
