// The delta applier: checks a target against the old file of its record, rebuilds the new content
// from the record's pieces beside the target and replaces the target only when the rebuilt
// content passed the size and byte-sum check.

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "engine/rebuilt_file.h"
#include "engine/record_stream.h"
#include "platform/path_rules.h"
#include "platform/record_format.h"

namespace tlm {
namespace {

// Cancel is polled after every this many bytes of pieces written (a batch of pieces, or a part
// of a large one), so a large file answers Cancel within a moment.
constexpr uint64_t kCancelPollBytes = 4 * 1024 * 1024;

Status OutOfRange(const File& file) {
  return Status::Error(ErrorKind::kDamaged,
                       std::string(apply_text::kPieceOutOfRange) + file.path().string());
}

using record_format::FitsIn;

bool IsFolder(FileSystem& files, const std::string& path) {
  struct stat st {};
  return files.Stat(-1, path, &st) == 0 && S_ISDIR(st.st_mode);
}

Status WritePiecesFrom(const CFilePatch& record, File* oldFile, File& work, uint64_t workSize,
                       File& out, const std::function<void(size_t)>& onChunk,
                       const std::function<void(size_t, const CNewPatch&)>& onNewPiece,
                       bool* damaged) {
  std::vector<char> buffer;
  PieceCursor pieces(record, work);
  Status st = Status::Ok();
  COldPatch oldPiece;
  while (pieces.NextOld(oldPiece, &st)) {
    if (!oldFile || !FitsIn(oldPiece.m_nOldOffset, oldPiece.m_nLength, record.m_nOldSize) ||
        !FitsIn(oldPiece.m_nNewOffset, oldPiece.m_nLength, record.m_nNewSize)) {
      *damaged = true;
      return OutOfRange(out);
    }
    if (st = oldFile->Seek(oldPiece.m_nOldOffset); !st) return st;
    if (st = out.Seek(oldPiece.m_nNewOffset); !st) return st;
    if (st = CopyBytes(*oldFile, out, oldPiece.m_nLength, buffer, onChunk); !st) return st;
  }
  if (!st) return st;
  CNewPatch newPiece;
  for (size_t i = 0; pieces.NextNew(newPiece, &st); ++i) {
    if (!FitsIn(newPiece.m_nDataPos, newPiece.m_nLength, workSize) ||
        !FitsIn(newPiece.m_nNewOffset, newPiece.m_nLength, record.m_nNewSize)) {
      *damaged = true;
      return OutOfRange(work);
    }
    if (st = out.Seek(newPiece.m_nNewOffset); !st) return st;
    if (const uint8_t* data = pieces.BufferedData()) {
      // Small pieces: their bytes came in with the piece.
      if (st = out.WriteAll(data, newPiece.m_nLength); !st) return st;
      if (onChunk && newPiece.m_nLength > 0) onChunk(newPiece.m_nLength);
    } else {
      if (st = work.Seek(newPiece.m_nDataPos); !st) return st;
      if (st = CopyBytes(work, out, newPiece.m_nLength, buffer, onChunk); !st) return st;
    }
    if (onNewPiece) onNewPiece(i, newPiece);
  }
  return st;
}

// Writes the pieces of `record` into `out`, already zero-filled to the new size: the old pieces
// from `oldFile` (the verified target; null when there are none), then the new pieces from the
// work file, one by one through one buffer. A piece outside the old size, the new size or the
// work file sets `*damaged` and stops. `onNewPiece` is told the number and the piece of every new
// piece written. The work file is left where it stood.
Status WritePieces(const CFilePatch& record, File* oldFile, File& work, File& out,
                   const std::function<void(size_t)>& onChunk,
                   const std::function<void(size_t, const CNewPatch&)>& onNewPiece, bool* damaged) {
  *damaged = false;
  auto workSize = work.Size();
  if (!workSize) return workSize.status();
  auto remembered = work.Tell();
  if (!remembered) return remembered.status();
  Status st = WritePiecesFrom(record, oldFile, work, *workSize, out, onChunk, onNewPiece, damaged);
  Status back = work.Seek(*remembered);
  return st ? back : st;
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
  if (!FitsIn(m_nOldOffset, m_nLength, *oldSize)) return OutOfRange(oldFile);
  if (!FitsIn(m_nNewOffset, m_nLength, *outSize)) return OutOfRange(outFile);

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
  if (!FitsIn(m_nDataPos, m_nLength, *patchSize)) return OutOfRange(patchFile);
  if (!FitsIn(m_nNewOffset, m_nLength, *outSize)) return OutOfRange(outFile);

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
  m_bUpToDate = false;
  if (m_bNewFile) {
    // Its absence is expected; an existing regular file will be replaced, unless it already is
    // the new file.
    if (!exists) return 1;
    if (S_ISREG(st.st_mode)) {
      m_bUpToDate = IsNewContent(m_strTargetPath) == 1;
      return 1;
    }
    return problem(S_ISDIR(st.st_mode) ? apply_text::kNameIsFolder : apply_text::kNotRegularFile);
  }
  if (exists && !S_ISREG(st.st_mode)) return problem(apply_text::kNotRegularFile);

  if (!File::Open(m_ctx.files, m_strTargetPath, OpenMode::kRead)) {
    return problem(apply_text::kTargetMissing);
  }
  if (IsOldContent(m_strTargetPath)) return 1;
  // The new file already in place: a second apply, or one after an interrupted run. A record that
  // only changes the times has no other content to tell apart.
  if (!TimesOnly() && IsNewContent(m_strTargetPath)) {
    m_bUpToDate = true;
    return 1;
  }
  return problem(apply_text::kTargetMismatch);
}

int CFilePatch::IsOldContent(const std::string& path) {
  return VerifyFile(path, m_nOldSize, m_nOldSum, m_bHasHashes ? &m_oldHash : nullptr);
}

int CFilePatch::IsNewContent(const std::string& path) {
  return VerifyFile(path, m_nNewSize, m_nNewSum, m_bHasHashes ? &m_newHash : nullptr);
}

int CFilePatch::VerifyFile(const std::string& path, uint32_t size, uint32_t sum,
                           const Sha256Digest* hash) {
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
  Sha256 sha;
  for (;;) {
    size_t got = 0;
    if (!file->Read(buffer.data(), buffer.size(), &got)) return 0;
    if (got == 0) break;
    fileSum += ByteSum(buffer.data(), got);
    if (hash) sha.Update(buffer.data(), got);
    total += got;
  }
  // A file that grew or shrank while it was read is not the file that was measured.
  if (total != size || fileSum != sum) return 0;
  return !hash || sha.Final() == *hash ? 1 : 0;
}

int CFilePatch::Apply(bool backup, const std::string& backupExt,
                      [[maybe_unused]] ProgressSink& sink, File& patchFile) {
  m_bStoppedByUser = false;
  m_bSkippedByUser = false;
  // What the pre-check found: the target already was the new file.
  const bool wasNew = m_bUpToDate;
  m_bUpToDate = false;
  const std::string& target = m_strTargetPath;
  // A record without pieces only carries new times when the content stays what it is. One whose
  // new file is empty (a file that shrank to nothing) has no pieces either, but must be rebuilt.
  const bool timesOnly = TimesOnly();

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

  // A target that already is the new file is left as it is (an earlier run replaced it).
  auto upToDate = [&] {
    m_bUpToDate = true;
    m_ctx.log.AppendLog(std::string(apply_text::kUpToDate) + "：" + target);
    return 1;
  };
  // A target the pre-check found to be the new file must still be it: it is left alone. A new
  // file's target may or may not exist; it is replaced without a check. Any other target must
  // still be the old file: its size and sum are measured again (the pre-check compared its
  // digest), and one that turned into the new file meanwhile is left alone too.
  if (wasNew) {
    if (IsNewContent(target)) return upToDate();
    return ask(QuestionId::kFileModified, apply_text::kModifiedTail);
  }
  if (!m_bNewFile && !VerifyFile(target, m_nOldSize, m_nOldSum)) {
    if (timesOnly) return 1;  // only the times would have changed: leave the file alone
    if (IsNewContent(target)) return upToDate();
    return ask(QuestionId::kFileModified, apply_text::kModifiedTail);
  }

  // A new file has no old file to copy from: such a record belongs to a damaged patch. Pieces
  // outside their files are found while they are written, before the target is touched.
  if (m_bNewFile && OldPieceCount() > 0) {
    return ask(QuestionId::kPatchDamaged, apply_text::kDamagedTail);
  }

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
  const uint64_t totalBytes = OldPieceBytes() + NewPieceBytes();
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

  std::optional<File> oldFile;
  if (OldPieceCount() > 0) {
    auto opened = File::Open(m_ctx.files, target, OpenMode::kRead);
    if (!opened) return showError(opened.status());
    oldFile = std::move(*opened);
  }
  auto logPiece = [&](size_t i, const CNewPatch& piece) {
    m_ctx.log.AppendLog(std::string(apply_text::kLogPieceHead) + std::to_string(i) +
                        std::string(apply_text::kLogPieceMiddle) + target);
    m_ctx.log.AppendLog(std::string(apply_text::kLogPieceStart) +
                        std::to_string(piece.m_nNewOffset) +
                        std::string(apply_text::kLogPieceLength) + std::to_string(piece.m_nLength));
  };
  bool damaged = false;
  if (Status st = WritePieces(*this, oldFile ? &*oldFile : nullptr, patchFile, rebuilt.file(),
                              onChunk, logPiece, &damaged);
      !st) {
    return damaged ? ask(QuestionId::kPatchDamaged, apply_text::kDamagedTail) : showError(st);
  }

  if (!IsNewContent(rebuilt.path()))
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
  if (record.TimesOnly()) return 1;  // only the times change
  if (record.m_bUpToDate) return 1;  // the target already is the new file
  if (record.m_bNewFile && record.OldPieceCount() > 0) return 0;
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
  std::optional<File> oldFile;
  if (record.OldPieceCount() > 0) {
    auto opened = File::Open(files, record.m_strTargetPath, OpenMode::kRead);
    if (!opened) return 0;
    oldFile = std::move(*opened);
  }
  bool damaged = false;
  if (!WritePieces(record, oldFile ? &*oldFile : nullptr, patchFile, rebuilt.file(), {}, {},
                   &damaged)) {
    return 0;
  }
  if (!rebuilt.file().Seek(0)) return 0;
  std::vector<uint8_t> buffer(kTransferChunk);
  uint64_t total = 0;
  uint32_t sum = 0;
  Sha256 sha;
  for (;;) {
    size_t got = 0;
    if (!rebuilt.file().Read(buffer.data(), buffer.size(), &got)) return 0;
    if (got == 0) break;
    sum += CFilePatch::ByteSum(buffer.data(), got);
    if (record.m_bHasHashes) sha.Update(buffer.data(), got);
    total += got;
  }
  if (total != record.m_nNewSize || sum != record.m_nNewSum) return 0;
  return !record.m_bHasHashes || sha.Final() == record.m_newHash ? 1 : 0;
}

}  // namespace tlm
