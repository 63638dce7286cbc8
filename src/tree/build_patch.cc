// The build run: walk the new folder, build one record per changed or new file, append it to the
// container's work file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "platform/format_limits.h"
#include "platform/gbk_text.h"
#include "platform/path_rules.h"
#include "platform/stored_name.h"
#include "tree/dir_diff.h"
#include "tree/strings.h"

namespace tlm {
namespace {

namespace limits = format_limits;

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
  int r = MakeRecords(sink, doc, errorText);
  if (r == 0 && errorText.empty()) errorText = text::kBuildFailed;
  return r;
}

// Every name and size the format cannot hold is refused before the first record is built.
Status CDirDiff::CheckFilesFitFormat() const {
  for (const std::string& path : m_arrFiles) {
    if (IsExcluded(path)) continue;
    std::string relative = path.substr(m_strTargetFolder.size() + 1);
    auto stored = StoredNameFromRelativePath(relative);
    if (!stored) return Status::Error(ErrorKind::kRefused, std::string(kBackslashInName) + path);
    auto gbk = ToGbk(*stored);
    if (!gbk)
      return Status::Error(ErrorKind::kRefused,
                           "下列文件的名字无法以 GBK 编码保存到补丁文件中：\n" + path);
    if (gbk->size() > limits::kMaxNameBytes)
      return Status::Error(ErrorKind::kRefused, std::string(limits::kNameTooLong) + path);
    struct stat st {};
    if (m_ctx.files.Stat(-1, path, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > limits::kMaxFileSize) {
      return Status::Error(ErrorKind::kRefused, std::string(limits::kFileTooLarge) + path);
    }
    std::string oldPath = m_strOldFolder + "/" + relative;
    if (m_ctx.files.Stat(-1, oldPath, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > limits::kMaxFileSize) {
      return Status::Error(ErrorKind::kRefused, std::string(limits::kFileTooLarge) + oldPath);
    }
  }
  return Status::Ok();
}

int CDirDiff::MakeRecords(ProgressSink& sink, CPatchDoc& doc, std::string& errorText) {
  const int n = GetFileCount();
  for (int i = 0; i < n; ++i) {
    const std::string newPath = m_arrFiles[static_cast<size_t>(i)];
    if (IsExcluded(newPath)) {
      ++m_buildCounts.excludedFiles;
      continue;
    }
    std::string relative = newPath.size() > m_strTargetFolder.size()
                               ? newPath.substr(m_strTargetFolder.size())
                               : newPath;
    std::string oldPath = m_strOldFolder + relative;
    auto record = std::make_unique<CFilePatch>(m_ctx);
    record->m_bFineBuilder = m_bFineBuilder;
    record->m_bHasHashes = doc.WritesHashes();  // the builder computes the digests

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

    int r = record->Build(oldPath, newPath, m_strTargetFolder, sink);
    if (r < 1) return r;
    if (!record->NeedsRecord()) {
      ++m_buildCounts.unchangedFiles;
      continue;
    }
    if (doc.GetFileRecords() >= limits::kMaxFileRecords) {
      errorText = limits::kTooManyRecords;
      return 0;
    }
    if (RecordWriter(doc.PatchFile(), m_ctx).Write(*record) != 1) return 0;
    doc.AddFileRecord();
    if (doc.WritesHashes()) doc.AddRecordHashes({record->m_oldHash, record->m_newHash});
    if (record->m_bNewFile) {
      ++m_buildCounts.newFiles;
    } else if (record->m_arrOldPatches.empty() && record->m_arrNewPatches.empty() &&
               record->m_nNewSize == record->m_nOldSize) {
      // Without pieces and with the same size only the times differ; a file emptied to nothing
      // has no pieces either, but it changed.
      ++m_buildCounts.timeOnlyFiles;
    } else {
      ++m_buildCounts.changedFiles;
    }
  }
  m_arrFiles.clear();
  return 1;
}

}  // namespace tlm
