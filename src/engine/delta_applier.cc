// The delta applier: checks a target against the old file of its record, rebuilds the new content
// from the record's pieces beside the target and replaces the target only when the rebuilt
// content passed the size and byte-sum check.

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "engine/rebuilt_file.h"
#include "platform/path_rules.h"

namespace tlm {
namespace {

// Cancel is polled after every this many bytes of pieces written (a batch of pieces, or a part
// of a large one), so a large file answers Cancel within a moment.
constexpr uint64_t kCancelPollBytes = 4 * 1024 * 1024;

Status OutOfRange(const File& file) {
  return Status::Error(ErrorKind::kDamaged,
                       std::string(apply_text::kPieceOutOfRange) + file.path().string());
}

// Whether [offset, offset + length) lies within `size` bytes, without 32-bit wrap-around.
bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

bool IsFolder(FileSystem& files, const std::string& path) {
  struct stat st {};
  return files.Stat(-1, path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status COldPatch::CopyRange(File& oldFile, File& outFile,
                            const std::function<void(size_t)>& onChunk) const {
  // The record reader checks the ranges too; a piece must still never read past the old file or
  // write past the new size, whoever filled it.
  auto oldSize = oldFile.Size();
  if (!oldSize) return oldSize.status();
  auto outSize = outFile.Size();
  if (!outSize) return outSize.status();
  if (!Fits(m_nOldOffset, m_nLength, *oldSize)) return OutOfRange(oldFile);
  if (!Fits(m_nNewOffset, m_nLength, *outSize)) return OutOfRange(outFile);

  if (Status st = oldFile.Seek(m_nOldOffset); !st) return st;
  if (Status st = outFile.Seek(m_nNewOffset); !st) return st;
  return CopyBytes(oldFile, outFile, m_nLength, onChunk);
}

Status CNewPatch::CopyData(File& patchFile, File& outFile,
                           const std::function<void(size_t)>& onChunk) const {
  auto patchSize = patchFile.Size();
  if (!patchSize) return patchSize.status();
  auto outSize = outFile.Size();
  if (!outSize) return outSize.status();
  if (!Fits(m_nDataPos, m_nLength, *patchSize)) return OutOfRange(patchFile);
  if (!Fits(m_nNewOffset, m_nLength, *outSize)) return OutOfRange(outFile);

  auto remembered = patchFile.Tell();
  if (!remembered) return remembered.status();
  Status st = outFile.Seek(m_nNewOffset);
  if (st) st = patchFile.Seek(m_nDataPos);
  if (st) st = CopyBytes(patchFile, outFile, m_nLength, onChunk);
  // The reading of records goes on where it stood, also after a failed copy.
  Status back = patchFile.Seek(*remembered);
  return st ? back : st;
}

int CFilePatch::PreCheck(std::string& problemSlot) {
  WaitCursor wait(m_ctx.prompt);
  auto problem = [&](std::string_view text) {
    problemSlot = std::string(text) + m_strTargetPath + std::string(apply_text::kProblemEnd);
    return 0;
  };
  // Whatever is at the target's name is looked at before it is opened: a fifo or a device is
  // never read (it could block the run for ever), a folder is never replaced.
  struct stat st {};
  const bool exists = m_ctx.files.Stat(-1, m_strTargetPath, &st) == 0;
  if (m_bNewFile) {
    // Its absence is expected; an existing regular file will be replaced.
    if (!exists || S_ISREG(st.st_mode)) return 1;
    return problem(S_ISDIR(st.st_mode) ? apply_text::kNameIsFolder : apply_text::kNotRegularFile);
  }
  if (exists && !S_ISREG(st.st_mode)) return problem(apply_text::kNotRegularFile);

  if (!File::Open(m_ctx.files, m_strTargetPath, OpenMode::kRead)) {
    return problem(apply_text::kTargetMissing);
  }
  if (!VerifyFile(m_strTargetPath, m_nOldSize, m_nOldSum)) {
    return problem(apply_text::kTargetMismatch);
  }
  return 1;
}

int CFilePatch::VerifyFile(const std::string& path, uint32_t size, uint32_t sum) {
  auto file = File::Open(m_ctx.files, path, OpenMode::kRead);
  if (!file) {
    m_ctx.prompt.Message(std::string(apply_text::kCannotOpenForCheck) + path, kAppTitle,
                         PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  }
  auto length = file->Size();
  if (!length || *length != size) return 0;

  std::vector<uint8_t> buffer(kTransferChunk);
  uint64_t total = 0;
  uint32_t fileSum = 0;
  for (;;) {
    size_t got = 0;
    if (!file->Read(buffer.data(), buffer.size(), &got)) return 0;
    if (got == 0) break;
    fileSum += ByteSum(buffer.data(), got);
    total += got;
  }
  // A file that grew or shrank while it was read is not the file that was measured.
  return total == size && fileSum == sum ? 1 : 0;
}

int CFilePatch::Apply(bool backup, const std::string& backupExt,
                      [[maybe_unused]] ProgressSink& sink, File& patchFile) {
  m_bStoppedByUser = false;
  m_bSkippedByUser = false;
  const std::string& target = m_strTargetPath;
  const bool hasPieces = !m_arrOldPatches.empty() || !m_arrNewPatches.empty();
  // A record without pieces only carries new times when the content stays what it is. One whose
  // new file is empty (a file that shrank to nothing) has no pieces either, but must be rebuilt.
  const bool timesOnly =
      !hasPieces && !m_bNewFile && m_nNewSize == m_nOldSize && m_nNewSum == m_nOldSum;

  // Both questions are owned by the progress dialog; Yes stops the run, No skips this file.
  auto ask = [&](QuestionId id, std::string_view tail) {
    std::string question = std::string(apply_text::kQuestionHead) + target + std::string(tail);
    if (m_ctx.prompt.AskYesNo(id, question, kErrorCaption, PromptIcon::kNone,
                              PromptOwner::kProgress)) {
      m_bStoppedByUser = true;
      return 0;
    }
    m_bSkippedByUser = true;
    return 1;
  };
  auto showError = [this](const Status& st) {
    m_ctx.prompt.Message(st.message(), kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  };

  // A new file's target may or may not exist; it is replaced without a check. Any other target
  // must still be the old file.
  if (!m_bNewFile && !VerifyFile(target, m_nOldSize, m_nOldSum)) {
    if (timesOnly) return 1;  // only the times would have changed: leave the file alone
    return ask(QuestionId::kFileModified, apply_text::kModifiedTail);
  }

  // Pieces that leave the old file, the new size or the work file belong to a damaged patch.
  auto workSize = patchFile.Size();
  bool piecesFit = static_cast<bool>(workSize) && (!m_bNewFile || m_arrOldPatches.empty());
  for (const COldPatch& piece : m_arrOldPatches) {
    piecesFit = piecesFit && Fits(piece.m_nOldOffset, piece.m_nLength, m_nOldSize) &&
                Fits(piece.m_nNewOffset, piece.m_nLength, m_nNewSize);
  }
  for (const CNewPatch& piece : m_arrNewPatches) {
    piecesFit = piecesFit && Fits(piece.m_nDataPos, piece.m_nLength, *workSize) &&
                Fits(piece.m_nNewOffset, piece.m_nLength, m_nNewSize);
  }
  if (!piecesFit) return ask(QuestionId::kPatchDamaged, apply_text::kDamagedTail);

  if (m_bNewFile) {
    std::string folder = FolderOf(target);
    if (!folder.empty() && !IsFolder(m_ctx.files, folder) && !CreateFolders(folder)) return 0;
  } else {
    if (backup && !Backup(backupExt)) return 0;
    if (timesOnly) {
      FileTimes times;
      times.creation = m_ftNewCreation;  // not settable on Linux
      times.access = m_ftNewAccess;
      times.write = m_ftNewWrite;
      if (Status st = SetFileTimes(m_ctx.files, target, times); !st) return showError(st);
      return 1;
    }
  }

  // The rebuilt file is removed when `rebuilt` goes out of scope, unless it replaced the target.
  RebuiltFile rebuilt;
  if (!CreateZeroFile(rebuilt, m_nNewSize)) return 0;

  // The file's bar follows the bytes of the pieces written; Cancel is polled after every batch
  // and answered at the safe point below, never in the middle of the rebuilt file.
  uint64_t totalBytes = 0;
  for (const COldPatch& piece : m_arrOldPatches) totalBytes += piece.m_nLength;
  for (const CNewPatch& piece : m_arrNewPatches) totalBytes += piece.m_nLength;
  uint64_t doneBytes = 0;
  uint64_t sincePoll = 0;
  int shownPercent = -1;
  bool cancelPending = false;
  auto onChunk = [&](size_t bytes) {
    doneBytes += bytes;
    sincePoll += bytes;
    int percent = totalBytes == 0 ? 100 : static_cast<int>(doneBytes * 100 / totalBytes);
    if (percent != shownPercent) {
      shownPercent = percent;
      sink.SetFilePercent(percent);
    }
    if (sincePoll >= kCancelPollBytes) {
      sincePoll = 0;
      if (sink.CancelRequested()) cancelPending = true;
    }
  };
  sink.SetFilePercent(0);

  if (!m_arrOldPatches.empty()) {
    auto oldFile = File::Open(m_ctx.files, target, OpenMode::kRead);
    if (!oldFile) return showError(oldFile.status());
    for (const COldPatch& piece : m_arrOldPatches) {
      if (Status st = piece.CopyRange(*oldFile, rebuilt.file(), onChunk); !st) {
        return showError(st);
      }
    }
  }
  for (size_t i = 0; i < m_arrNewPatches.size(); ++i) {
    const CNewPatch& piece = m_arrNewPatches[i];
    if (Status st = piece.CopyData(patchFile, rebuilt.file(), onChunk); !st) return showError(st);
    m_ctx.log.AppendLog(std::string(apply_text::kLogPieceHead) + std::to_string(i) +
                        std::string(apply_text::kLogPieceMiddle) + target);
    m_ctx.log.AppendLog(std::string(apply_text::kLogPieceStart) +
                        std::to_string(piece.m_nNewOffset) +
                        std::string(apply_text::kLogPieceLength) + std::to_string(piece.m_nLength));
  }

  if (!VerifyFile(rebuilt.path(), m_nNewSize, m_nNewSum))
    return ask(QuestionId::kPatchDamaged, apply_text::kDamagedTail);
  // The safe point: the target is still as it was; a confirmed cancel leaves it so.
  if (cancelPending && m_ctx.prompt.AskYesNo(QuestionId::kCancelApply, apply_text::kCancelQuestion,
                                             "", PromptIcon::kNone, PromptOwner::kProgress)) {
    m_bStoppedByUser = true;
    return -1;
  }
  return CopyBack(rebuilt, target);
}

int CheckRebuild(FileSystem& files, CFilePatch& record, File& patchFile,
                 const std::string& privateFolder) {
  const bool hasPieces = !record.m_arrOldPatches.empty() || !record.m_arrNewPatches.empty();
  if (!hasPieces && !record.m_bNewFile && record.m_nNewSize == record.m_nOldSize &&
      record.m_nNewSum == record.m_nOldSum) {
    return 1;  // only the times change
  }
  auto workSize = patchFile.Size();
  if (!workSize || (record.m_bNewFile && !record.m_arrOldPatches.empty())) return 0;
  for (const COldPatch& piece : record.m_arrOldPatches) {
    if (!Fits(piece.m_nOldOffset, piece.m_nLength, record.m_nOldSize) ||
        !Fits(piece.m_nNewOffset, piece.m_nLength, record.m_nNewSize)) {
      return 0;
    }
  }
  for (const CNewPatch& piece : record.m_arrNewPatches) {
    if (!Fits(piece.m_nDataPos, piece.m_nLength, *workSize) ||
        !Fits(piece.m_nNewOffset, piece.m_nLength, record.m_nNewSize)) {
      return 0;
    }
  }
  // The new content is rebuilt exactly as the apply rebuilds it, but in the private folder, and
  // then measured: what passes here passes the apply's own check.
  RebuiltFile rebuilt;
  if (!rebuilt.Create(files, privateFolder + "/" + "rebuilt")) return 0;
  std::vector<char> zeros(std::min<size_t>(record.m_nNewSize, kTransferChunk), 0);
  for (uint64_t left = record.m_nNewSize; left > 0;) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    if (!rebuilt.file().WriteAll(zeros.data(), chunk)) return 0;
    left -= chunk;
  }
  if (!record.m_arrOldPatches.empty()) {
    auto oldFile = File::Open(files, record.m_strTargetPath, OpenMode::kRead);
    if (!oldFile) return 0;
    for (const COldPatch& piece : record.m_arrOldPatches) {
      if (!piece.CopyRange(*oldFile, rebuilt.file())) return 0;
    }
  }
  for (const CNewPatch& piece : record.m_arrNewPatches) {
    if (!piece.CopyData(patchFile, rebuilt.file())) return 0;
  }
  if (!rebuilt.file().Seek(0)) return 0;
  std::vector<uint8_t> buffer(kTransferChunk);
  uint64_t total = 0;
  uint32_t sum = 0;
  for (;;) {
    size_t got = 0;
    if (!rebuilt.file().Read(buffer.data(), buffer.size(), &got)) return 0;
    if (got == 0) break;
    sum += CFilePatch::ByteSum(buffer.data(), got);
    total += got;
  }
  return total == record.m_nNewSize && sum == record.m_nNewSum ? 1 : 0;
}

}  // namespace tlm
