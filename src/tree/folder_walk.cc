// The recursive walk of a folder tree that fills the file list.

#include <sys/stat.h>

#include <algorithm>
#include <memory>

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
  WalkInto(folder, sink);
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
