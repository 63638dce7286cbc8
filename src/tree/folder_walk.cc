// The recursive walk of a folder tree that fills the file list.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/worker_count.h"
#include "tree/dir_diff.h"

namespace tlm {
namespace {

enum class EntryKind { kFolder, kFile, kSystem };

// Entries are classified with lstat semantics: a link is a system entry, never followed.
EntryKind Classify(FileSystem& files, const std::string& folder, const FolderEntry& entry) {
  unsigned char type = entry.type;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (files.Stat(-1, folder + "/" + entry.name, &st, false) != 0) return EntryKind::kSystem;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    return EntryKind::kSystem;
  }
  if (type == DT_DIR) return EntryKind::kFolder;
  if (type == DT_REG) return EntryKind::kFile;
  return EntryKind::kSystem;
}

}  // namespace

int CDirDiff::ScanFolder(const std::string& folder) {
  std::string normal = NormaliseFolder(folder);
  std::vector<FolderEntry> probe;
  if (normal.empty() || m_ctx.files.ListFolder(normal, &probe) != 0) return 0;
  m_arrFiles.clear();
  m_strOldFolder = folder;
  m_nFileCounter = 0;
  WalkFolder(normal, nullptr);
  return 1;
}

int CDirDiff::WalkFolder(const std::string& folder, ProgressSink* sink) {
  // With the log on, or each file listed, the walk goes folder by folder on one thread, so that
  // its lines keep their order.
  const unsigned workers = WorkersFor(m_ctx.workers);
  if (workers < 2 || m_ctx.log.enabled() || m_bListFiles || !WalkOnWorkers(folder, workers, sink)) {
    WalkInto(folder, sink);
  }
  // One order whatever order the file system lists entries in: byte-wise ascending.
  std::sort(m_arrFiles.begin(), m_arrFiles.end());
  m_arrFiles.erase(std::unique(m_arrFiles.begin(), m_arrFiles.end()), m_arrFiles.end());
  return 1;
}

void CDirDiff::WalkInto(const std::string& folder, ProgressSink* sink) {
  std::vector<FolderEntry> entries;
  if (m_ctx.files.ListFolder(folder, &entries) != 0)
    return;  // a subfolder that cannot be entered is skipped
  for (const FolderEntry& entry : entries) {
    EntryKind kind = Classify(m_ctx.files, folder, entry);
    if (kind == EntryKind::kFolder) {
      WalkInto(folder + "/" + entry.name, sink);  // hidden folders are walked like any other
      continue;
    }
    AddFile(folder, entry.name, kind == EntryKind::kFile);
    ++m_nFileCounter;
    if (sink) sink->SetStatusText("正在计算文件数目 " + std::to_string(m_nFileCounter) + ".");
  }
}

// The walk on several workers at once: each takes the next folder to list, keeps the files it
// finds and hands the subfolders back. What is found is what WalkInto finds, in another order,
// which the sort after the walk makes the same; the run's thread alone reports progress. False
// (nothing kept) when a worker ran out of memory: the caller then walks on one thread.
bool CDirDiff::WalkOnWorkers(const std::string& root, unsigned workers, ProgressSink* sink) {
  struct Found {
    std::vector<std::string> files;
    int leftOut = 0;
  };
  std::vector<Found> found(workers);
  std::mutex mutex;
  std::condition_variable more;
  std::vector<std::string> folders{root};
  size_t busy = 0;
  bool failed = false;
  std::atomic<int> counted{0};
  auto work = [&](size_t w) {
    Found& mine = found[w];
    std::vector<FolderEntry> entries;
    std::vector<std::string> subfolders;
    std::unique_lock lock(mutex);
    for (;;) {
      more.wait(lock, [&] { return !folders.empty() || busy == 0 || failed; });
      if (folders.empty() || failed) return;
      const std::string folder = std::move(folders.back());
      folders.pop_back();
      ++busy;
      lock.unlock();
      entries.clear();
      subfolders.clear();
      int entriesSeen = 0;
      if (m_ctx.files.ListFolder(folder, &entries) == 0) {  // one that cannot be entered: skipped
        const std::string prefix = (folder == "/" ? "" : folder) + "/";
        for (const FolderEntry& entry : entries) {
          const EntryKind kind = Classify(m_ctx.files, folder, entry);
          if (kind == EntryKind::kFolder) {
            subfolders.push_back(prefix + entry.name);
            continue;
          }
          ++entriesSeen;
          if (kind != EntryKind::kFile || (!entry.name.empty() && entry.name[0] == '.')) {
            ++mine.leftOut;
          } else {
            mine.files.push_back(prefix + entry.name);
          }
        }
      }
      const int total = counted.fetch_add(entriesSeen) + entriesSeen;
      if (w == 0 && sink) sink->SetStatusText("正在计算文件数目 " + std::to_string(total) + ".");
      lock.lock();
      --busy;
      for (std::string& sub : subfolders) folders.push_back(std::move(sub));
      if (!subfolders.empty() || busy == 0) more.notify_all();
    }
  };
  std::vector<std::thread> threads;
  try {
    for (size_t w = 1; w < workers; ++w) {
      threads.emplace_back([&, w] {
        try {
          work(w);
        } catch (const std::bad_alloc&) {
          std::lock_guard lock(mutex);
          failed = true;
          more.notify_all();
        }
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: those there are walk the tree.
  }
  try {
    work(0);
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(mutex);
    failed = true;
    more.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (failed) return false;
  for (Found& f : found) {
    m_arrFiles.insert(m_arrFiles.end(), std::make_move_iterator(f.files.begin()),
                      std::make_move_iterator(f.files.end()));
    m_buildCounts.leftOutEntries += f.leftOut;
  }
  m_nFileCounter += counted.load();
  if (sink) sink->SetStatusText("正在计算文件数目 " + std::to_string(m_nFileCounter) + ".");
  return true;
}

void CDirDiff::AddFile(const std::string& folder, const std::string& name, bool isPlainFile) {
  std::string full = (folder == "/" ? "" : folder) + "/" + name;
  if (!isPlainFile || (!name.empty() && name[0] == '.')) {
    ++m_buildCounts.leftOutEntries;
    ListFile(isPlainFile ? BuildFileKind::kHidden : BuildFileKind::kNotRegular, full);
    return;
  }
  m_arrFiles.push_back(full);
  if (m_ctx.log.enabled()) m_ctx.log.AppendLog("已经添加新文件数据到不同数组：" + full);
}

}  // namespace tlm
