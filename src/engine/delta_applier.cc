// The delta applier: checks a target against the old file of its record, rebuilds the new content
// from the record's pieces beside the target and replaces the target only when the rebuilt
// content passed the size and byte-sum check.

#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/apply_texts.h"
#include "engine/content_source.h"
#include "engine/file_patch.h"
#include "engine/old_content_check.h"
#include "engine/rebuild.h"
#include "engine/rebuilt_file.h"
#include "engine/record_stream.h"
#include "platform/path_rules.h"
#include "platform/record_format.h"

namespace tlm {
namespace {

// Cancel is polled after every this many bytes of pieces written (a batch of pieces, or a part
// of a large one), so a large file answers Cancel within a moment.
constexpr uint64_t kCancelPollBytes = 4 * 1024 * 1024;

// A target from this size on is measured a last time on a second thread while it is rebuilt: on
// a 3.5 GB file that read took 1.3 s of the apply's 8, before a byte was written. (Starting the
// thread costs what measuring some 100 KB does.)
constexpr uint32_t kCheckBesideRebuildFrom = uint32_t{16} << 20;

Status OutOfRange(const File& file) {
  return Status::Error(ErrorKind::kDamaged,
                       std::string(apply_text::kPieceOutOfRange) + file.path().string());
}

using record_format::FitsIn;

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
  m_checkedOld.reset();
  m_measuredOld.reset();
  m_targetUnchangeable.reset();
  // Whatever is at the target's name is looked at before it is opened: a fifo or a device is
  // never read (it could block the run for ever), a folder is never replaced. A link at the name
  // is not followed: it is not a regular file.
  m_bFolderMissing = !TargetFolderOpen();
  if (!m_targetLook.fresh) {
    m_targetLook.rc =
        m_bFolderMissing ? -ENOENT : m_targetFolder.Stat(m_strTargetFile, &m_targetLook.st);
    m_targetLook.taken = true;
  }
  m_targetLook.fresh = false;
  const struct stat& st = m_targetLook.st;
  const bool exists = !m_bFolderMissing && m_targetLook.rc == 0;
  m_bUpToDate = false;
  if (m_bNewFile) {
    // Its absence is expected; an existing regular file will be replaced, unless it already is
    // the new file.
    if (!exists) return 1;
    if (!S_ISREG(st.st_mode)) {
      return problem(S_ISDIR(st.st_mode) ? apply_text::kNameIsFolder : apply_text::kNotRegularFile);
    }
  } else if (exists && !S_ISREG(st.st_mode)) {
    return problem(apply_text::kNotRegularFile);
  }

  auto target = OpenTarget();
  if (!target) {
    if (!m_bNewFile) return problem(apply_text::kTargetMissing);
    m_ctx.prompt.Message(std::string(apply_text::kCannotOpenForCheck) + m_strTargetPath, kAppTitle,
                         PromptIcon::kNone, PromptOwner::kMainWindow);
    return 1;
  }
  unsigned flags = 0;
  m_targetUnchangeable = m_ctx.files.InodeFlags(target->fd(), &flags) == 0 &&
                         (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  // One read tells both: the old file, or the new file already in place (a second apply, or one
  // after an interrupted run). A record that only changes the times has no other content to
  // tell apart.
  const bool oldToo = !m_bNewFile;
  const bool newToo = m_bNewFile || !TimesOnly();
  Content found = Content::kOther;
  if (m_rebuildWhileMeasured && oldToo && target->SizeAtOpen() == m_nOldSize &&
      m_nOldSize >= kMeasureBesideRebuildFrom) {
    // A large old file is measured on a second thread while the run's rebuild reads it: the two
    // read the open file positionally. The rebuild counts only if the file was the old file.
    m_measuredOld = std::move(*target);
    File& measured = *m_measuredOld;
    std::thread measuring;
    try {
      measuring = std::thread([&] { found = MeasureTarget(measured, oldToo, newToo); });
    } catch (const std::system_error&) {
      found = MeasureTarget(measured, oldToo, newToo);  // no second thread to be had
    }
    m_rebuildWhileMeasured();
    if (measuring.joinable()) measuring.join();
    target = std::move(*m_measuredOld);
    m_measuredOld.reset();
  } else {
    found = MeasureTarget(*target, oldToo, newToo);
  }
  if (found == Content::kOld) {
    // The apply takes the target as measured here while its identity stays what it was before
    // it was read.
    const auto& identity = target->IdentityAtOpen();
    if (identity && identity->Settled(target->IdentitySeenAt())) m_checkedOld = identity;
    if (m_bKeepMeasuredOld) m_measuredOld = std::move(*target);
    return 1;
  }
  if (found == Content::kNew) {
    m_bUpToDate = true;
    return 1;
  }
  return m_bNewFile ? 1 : problem(apply_text::kTargetMismatch);
}

CFilePatch::Content CFilePatch::MeasureTarget(File& file, bool oldToo, bool newToo) const {
  auto length = file.SizeAtOpen() ? Result<uint64_t>(*file.SizeAtOpen()) : file.Size();
  if (!length) return Content::kOther;
  const bool oldSize = oldToo && *length == m_nOldSize;
  const bool newSize = newToo && *length == m_nNewSize;
  if (!oldSize && !newSize) return Content::kOther;
  // One byte more than expected tells a file that grew meanwhile, without reading all of it.
  MeasuredContent measured;
  if (!MeasureContentAt(file, m_bHasHashes, &measured, *length + 1, HashWay())) {
    return Content::kOther;
  }
  // A file that grew or shrank while it was read is not the file that was measured.
  auto is = [&](uint32_t size, uint32_t sum, const Sha256Digest& hash) {
    return measured.size == size && measured.sum == sum && (!m_bHasHashes || measured.hash == hash);
  };
  if (oldSize && is(m_nOldSize, m_nOldSum, m_oldHash)) return Content::kOld;
  if (newSize && is(m_nNewSize, m_nNewSum, m_newHash)) return Content::kNew;
  return Content::kOther;
}

bool CFilePatch::TargetUnchangedSinceCheck() {
  if (!m_checkedOld || !TargetFolderOpen()) return false;
  struct stat st {};
  return m_targetFolder.Stat(m_strTargetFile, &st) == 0 && S_ISREG(st.st_mode) &&
         FileIdentity::Of(st) == *m_checkedOld;
}

Result<File> CFilePatch::OpenTarget() {
  if (!TargetFolderOpen()) {
    return Status::Error(ErrorKind::kNotFound,
                         std::string(apply_text::kCannotOpenFile) + m_strTargetPath);
  }
  return m_targetFolder.OpenFile(m_strTargetFile, OpenMode::kRead);
}

int CFilePatch::IsOldContent(const std::string& path) {
  return VerifyFile(path, m_nOldSize, m_nOldSum, m_bHasHashes ? &m_oldHash : nullptr);
}

int CFilePatch::IsNewContent(const std::string& path) {
  return VerifyFile(path, m_nNewSize, m_nNewSum, m_bHasHashes ? &m_newHash : nullptr);
}

int CFilePatch::VerifyFile(const std::string& path, uint32_t size, uint32_t sum,
                           const Sha256Digest* hash) {
  // The target is opened through its folder, never through a link; any other file as named.
  auto file =
      path == m_strTargetPath ? OpenTarget() : File::Open(m_ctx.files, path, OpenMode::kRead);
  if (!file) {
    m_ctx.prompt.Message(std::string(apply_text::kCannotOpenForCheck) + path, kAppTitle,
                         PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  }
  return IsContent(*file, size, sum, hash, HashWay());
}

int CFilePatch::IsContent(File& file, uint32_t size, uint32_t sum, const Sha256Digest* hash,
                          DigestWay way) {
  // The size the open looked at, taken before any byte was read, is the size to measure against.
  auto length = file.SizeAtOpen() ? Result<uint64_t>(*file.SizeAtOpen()) : file.Size();
  if (!length || *length != size) return 0;
  // One byte more than expected tells a file that grew meanwhile, without reading all of it.
  MeasuredContent measured;
  if (!MeasureContentAt(file, hash != nullptr, &measured, uint64_t(size) + 1, way)) return 0;
  // A file that grew or shrank while it was read is not the file that was measured.
  if (measured.size != size || measured.sum != sum) return 0;
  return !hash || measured.hash == *hash ? 1 : 0;
}

int CFilePatch::Apply(bool backup, const std::string& backupExt, ProgressSink& sink,
                      File& patchFile) {
  // The file's bar follows the bytes of the pieces written; Cancel is polled after every batch
  // and answered at the safe point, never in the middle of the rebuilt file.
  uint64_t doneBytes = 0;
  uint64_t sincePoll = 0;
  uint64_t totalBytes = 0;
  int shownPercent = -1;
  bool cancelPending = false;
  auto onChunk = [&](size_t bytes) {
    if (bytes == 0) {  // the rebuild starts
      totalBytes = OldPieceBytes() + NewPieceBytes();
      shownPercent = 0;
      sink.SetFilePercent(0);
      return;
    }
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
  int result = 0;
  const ApplyStep step = PrepareApply(backup, backupExt, patchFile, onChunk, &result);
  return ConcludeApply(step, result, cancelPending);
}

CFilePatch::ApplyStep CFilePatch::PrepareApply(bool backup, const std::string& backupExt,
                                               File& patchFile,
                                               const std::function<void(size_t)>& onChunk,
                                               int* result) {
  m_bStoppedByUser = false;
  m_bSkippedByUser = false;
  m_pRebuilt.reset();
  m_targetModeAtOpen.reset();
  // What the pre-check found: the target already was the new file.
  const bool wasNew = m_bUpToDate;
  m_bUpToDate = false;
  const std::string& target = m_strTargetPath;
  // A record without pieces only carries new times when the content stays what it is. One whose
  // new file is empty (a file that shrank to nothing) has no pieces either, but must be rebuilt.
  const bool timesOnly = TimesOnly();
  auto finished = [result](int r) {
    *result = r;
    return ApplyStep::kFinished;
  };
  auto showError = [&](const Status& st) {
    m_ctx.prompt.Message(st.message(), kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return finished(0);
  };

  // A target that already is the new file is left as it is (an earlier run replaced it).
  auto upToDate = [&] {
    m_bUpToDate = true;
    m_ctx.log.AppendLog(std::string(apply_text::kUpToDate) + "：" + target);
    return finished(1);
  };
  // A target the pre-check found to be the new file must still be it: it is left alone. A new
  // file's target may or may not exist; it is replaced without a check. Any other target must
  // still be the old file: its size and sum are measured again (the pre-check compared its
  // digest), and one that turned into the new file meanwhile is left alone too.
  if (wasNew) {
    if (IsNewContent(target)) return upToDate();
    return ApplyStep::kModified;
  }
  auto notOld = [&] {
    if (timesOnly) return finished(1);  // only the times would have changed: leave the file alone
    if (IsNewContent(target)) return upToDate();
    return ApplyStep::kModified;
  };
  auto setTimes = [&] {
    FileTimes times;
    times.creation = m_ftNewCreation;  // not settable on Linux
    times.access = m_ftNewAccess;
    times.write = m_ftNewWrite;
    if (Status st = m_targetFolder.SetTimes(m_strTargetFile, times); !st) return showError(st);
    return finished(1);
  };
  // A target the pre-check measured is still the old file while it is the very file it measured,
  // unchanged since (FileIdentity): a record that only changes the times need not even open it.
  auto unchanged = [&](const std::optional<FileIdentity>& now) {
    return m_checkedOld && now && *now == *m_checkedOld;
  };
  if (timesOnly && !backup && TargetUnchangedSinceCheck()) return setTimes();
  // The target is opened once: what is measured here is what the old pieces are read from. A
  // large one with nothing to do before its rebuild (no backup) is measured while it is rebuilt;
  // one the pre-check measured and that is unchanged since is not measured again.
  std::optional<File> oldFile;
  std::optional<OldContentCheck> oldCheck;
  File* from = nullptr;  // the old file the old pieces are read from
  if (!m_bNewFile && m_measuredOld) {
    // The file PreCheck measures (or has just measured) as the old file, kept open for this: it
    // is read again only for the old pieces.
    from = &*m_measuredOld;
    if (const auto& identity = from->IdentityAtOpen()) m_targetModeAtOpen = identity->mode;
  } else if (!m_bNewFile) {
    auto opened = OpenTarget();
    if (!opened) {
      m_ctx.prompt.Message(std::string(apply_text::kCannotOpenForCheck) + target, kAppTitle,
                           PromptIcon::kNone, PromptOwner::kMainWindow);
      return notOld();
    }
    oldFile = std::move(*opened);
    from = &*oldFile;
    if (const auto& identity = oldFile->IdentityAtOpen()) m_targetModeAtOpen = identity->mode;
    if (!unchanged(oldFile->IdentityAtOpen())) {
      const bool beside = !backup && !timesOnly && m_nOldSize >= kCheckBesideRebuildFrom;
      oldCheck.emplace(*oldFile, m_nOldSize, m_nOldSum, beside);
      if (!beside && !oldCheck->Passed()) return notOld();
    }
  }

  // A new file has no old file to copy from: such a record belongs to a damaged patch. Pieces
  // outside their files are found while they are written, before the target is touched.
  if (m_bNewFile && OldPieceCount() > 0) return ApplyStep::kDamaged;

  if (m_bNewFile) {
    if (!TargetFolderOpen() && !CreateFolders(FolderOf(target))) return finished(0);
  } else {
    if (backup && !Backup(backupExt)) return finished(0);
    if (timesOnly) return setTimes();
  }

  // The rebuilt file is removed when it is dropped, unless it replaced the target.
  auto rebuilt = std::make_unique<RebuiltFile>();
  // A file written front to back grows as it is written; only one whose pieces are laid at
  // their places needs its size first.
  const bool frontToBack = !m_pContent && !RebuildMovesWorkFile(*this);
  if (!CreateZeroFile(*rebuilt, frontToBack ? 0 : m_nNewSize)) return finished(0);
  if (onChunk) onChunk(0);

  auto logPiece = [&](size_t i, const CNewPatch& piece) {
    m_ctx.log.AppendLog(std::string(apply_text::kLogPieceHead) + std::to_string(i) +
                        std::string(apply_text::kLogPieceMiddle) + target);
    m_ctx.log.AppendLog(std::string(apply_text::kLogPieceStart) +
                        std::to_string(piece.m_nNewOffset) +
                        std::string(apply_text::kLogPieceLength) + std::to_string(piece.m_nLength));
  };
  bool damaged = false;
  MeasuredContent written;
  const RebuildHooks hooks{onChunk, logPiece, /*startWriteback=*/true};
  File* own = from;
  Status st = m_pContent ? m_pContent->Write(*this, own, rebuilt->file(), hooks, &damaged, &written)
                         : RebuildContent(*this, own, patchFile, rebuilt->file(), hooks, &damaged,
                                          &written);
  // A target that changed meanwhile explains whatever the rebuild found.
  if (oldCheck && !oldCheck->Passed()) return notOld();
  if (!st) return damaged ? ApplyStep::kDamaged : showError(st);
  if (!IsRecordNewContent(*this, written)) return ApplyStep::kDamaged;
  // On its way to the disk now, beside the records after it: the flush that makes the batch
  // durable then finds its pages written or being written, instead of writing every file of the
  // batch out on the run's thread while the workers wait (openssl update: that flush 8 to 10 ms
  // -> 3 ms).
  rebuilt->file().StartWriteback(0, m_nNewSize);
  // A file handed to a batch replaces nothing before the batch is committed, so it may go there
  // now (a run that ends at this record drops the batch); one that would replace the target at
  // once waits for the answer to a pending cancel.
  if (m_pReplacements && !CopyBack(*rebuilt, target)) return finished(0);
  if (!m_pReplacements) m_pRebuilt = std::move(rebuilt);
  return ApplyStep::kReady;
}

int CFilePatch::ConcludeApply(ApplyStep step, int result, bool cancelPending) {
  // Whatever ends here, a rebuilt file that does not replace the target is removed.
  std::unique_ptr<RebuiltFile> rebuilt = std::move(m_pRebuilt);
  // Both questions are owned by the progress dialog; Yes stops the run, No skips this file.
  auto ask = [&](QuestionId id, std::string_view tail) {
    std::string question =
        std::string(apply_text::kQuestionHead) + m_strTargetPath + std::string(tail);
    if (m_ctx.prompt.AskYesNo(id, question, kErrorCaption, PromptIcon::kNone,
                              PromptOwner::kProgress)) {
      m_bStoppedByUser = true;
      return 0;
    }
    m_bSkippedByUser = true;
    return 1;
  };
  switch (step) {
    case ApplyStep::kFinished:
      return result;
    case ApplyStep::kModified:
      return ask(QuestionId::kFileModified, apply_text::kModifiedTail);
    case ApplyStep::kDamaged:
      return ask(QuestionId::kPatchDamaged, apply_text::kDamagedTail);
    case ApplyStep::kReady:
      break;
  }
  // The safe point: the target is still as it was; a confirmed cancel leaves it so.
  if (cancelPending && m_ctx.prompt.AskYesNo(QuestionId::kCancelApply, apply_text::kCancelQuestion,
                                             "", PromptIcon::kNone, PromptOwner::kProgress)) {
    m_bStoppedByUser = true;
    return -1;
  }
  return rebuilt ? CopyBack(*rebuilt, m_strTargetPath) : 1;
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
  if (files.Truncate(rebuilt.file().fd(), record.m_nNewSize) < 0) return 0;
  std::optional<File> oldFile;
  if (record.OldPieceCount() > 0) {
    auto opened = record.OpenTarget();
    if (!opened) return 0;
    oldFile = std::move(*opened);
  }
  bool damaged = false;
  MeasuredContent written;
  File* own = oldFile ? &*oldFile : nullptr;
  Status st = record.m_pContent
                  ? record.m_pContent->Write(record, own, rebuilt.file(), {}, &damaged, &written)
                  : RebuildContent(record, own, patchFile, rebuilt.file(), {}, &damaged, &written);
  if (!st) return 0;
  return IsRecordNewContent(record, written) ? 1 : 0;
}

}  // namespace tlm
