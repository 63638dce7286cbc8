#pragma once
// CFilePatch: the file record of one file and its two kinds of piece.
//
// A record names a file relative to the folder being updated and describes its new content as
// old pieces (copy a range of the old file) and new pieces (literal bytes). The same object is
// filled by the delta builder (delta_builder.cc), written and read by the record stream
// (record_stream.h: RecordWriter, RecordReader), and brought to disk by the applier
// (delta_applier.cc, apply_file_ops.cc).
// A CFilePatch lives for one file only.
//
// Text: m_strName is the stored name as UTF-8 with `\` separators (GBK only on disk);
// m_strTargetPath is a host path (`/` separators). Results follow the system's convention:
// 1 success, 0 failure after the message was shown through the prompt, -1 cancelled.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chunked_digest.h"
#include "engine/file_content.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/folder_handle.h"
#include "platform/progress_sink.h"
#include "platform/run_context.h"
#include "platform/sha256.h"

namespace tlm {

class BlockIndex;        // block lookup of the old content (delta_builder.cc)
class ContentSource;     // new content from elsewhere than the work file (content_source.h)
class RebuiltFile;       // new content written beside its target (rebuilt_file.h)
class ReplacementBatch;  // finished files made durable together (replacement_batch.h)

// An old piece: bytes of the old file from m_nOldOffset are the new file's from m_nNewOffset.
class COldPatch {
 public:
  COldPatch() = default;
  COldPatch(uint32_t oldOffset, uint32_t newOffset, uint32_t length)
      : m_nOldOffset(oldOffset), m_nNewOffset(newOffset), m_nLength(length) {}
  virtual ~COldPatch() = default;

  // Grows the piece byte by byte while both contents agree (delta builder).
  void ExtendBackward(const uint8_t* oldData, const uint8_t* newData);
  void ExtendForward(const uint8_t* oldData, uint32_t oldSize, const uint8_t* newData,
                     uint32_t newSize);
  // Copies the piece from the old file to the rebuilt file (applier), in chunks of at most
  // kTransferChunk bytes. A range that leaves the old file or the rebuilt file (already zero-filled
  // to the new size) is refused as damaged without writing anything.
  // `onChunk` is called with the size of every chunk copied (progress).
  Status CopyRange(File& oldFile, File& outFile,
                   const std::function<void(size_t)>& onChunk = {}) const;

  uint32_t m_nOldOffset = 0;
  uint32_t m_nNewOffset = 0;
  uint32_t m_nLength = 0;
};

// A new piece: the new file holds the piece's bytes from m_nNewOffset. After reading, the bytes
// stay in the work file at m_nDataPos.
class CNewPatch {
 public:
  CNewPatch() = default;
  CNewPatch(uint32_t newOffset, uint32_t length) : m_nNewOffset(newOffset), m_nLength(length) {}
  virtual ~CNewPatch() = default;

  // Copies the piece's bytes from the work file to the rebuilt file; the work file's position is
  // restored afterwards so that reading records goes on where it stood. A data range that leaves
  // the work file, or a new range that leaves the rebuilt file, is refused as damaged.
  Status CopyData(File& patchFile, File& outFile,
                  const std::function<void(size_t)>& onChunk = {}) const;

  uint32_t m_nNewOffset = 0;
  uint32_t m_nLength = 0;
  uint64_t m_nDataPos = 0;
};

// What a build run's stat of one file of a pair found before the pair was built, so that the
// build need not ask again: a regular file's size and times, or that no regular file is there.
struct FileLook {
  enum class Kind : uint8_t {
    kUnknown,  // not looked at: the build opens the file and asks
    kRegular,  // a regular file of `size` bytes with `times`
    kNone,     // missing, or not a regular file (as an old file: the file is new)
  };
  Kind kind = Kind::kUnknown;
  uint64_t size = 0;
  FileTimes times;
  // Where a regular file of the look is opened: `name` in the open folder `folder` (a link at
  // the name followed, as on the path), when the caller holds that folder open for the build;
  // else (-1) by its path.
  int folder = -1;
  std::string_view name;
};

class CFilePatch {
 public:
  explicit CFilePatch(RunContext& ctx);
  virtual ~CFilePatch();
  CFilePatch(const CFilePatch&) = delete;
  CFilePatch& operator=(const CFilePatch&) = delete;

  // --- pieces --------------------------------------------------------------------------------
  // A record being built holds its pieces in m_arrOldPatches and m_arrNewPatches. A record read
  // from a patch (RecordReader) leaves them in the work file, described by m_stored, and the
  // lists empty; PieceCursor walks either form. These count and add up whichever form it has.
  uint64_t OldPieceCount() const;
  uint64_t NewPieceCount() const;
  bool HasPieces() const { return OldPieceCount() + NewPieceCount() > 0; }
  uint64_t OldPieceBytes() const;
  uint64_t NewPieceBytes() const;  // the literal bytes the record carries
  // A record without pieces whose new content is its old content: only the times change.
  bool TimesOnly() const {
    return !HasPieces() && !m_bNewFile && m_nNewSize == m_nOldSize && m_nNewSum == m_nOldSum;
  }

  // --- delta builder -------------------------------------------------------------------------
  // Compares oldPath with newPath (host paths) and fills the pieces; m_strName becomes newPath
  // relative to newFolder in stored form. 1 done, 0 failure (shown), -1 cancelled by the user.
  // `oldLook` and `newLook`, when given, are what a stat of each file found just before (see
  // FileLook); a new file that is not known to be regular is opened and asked as without them.
  int Build(const std::string& oldPath, const std::string& newPath, const std::string& newFolder,
            ProgressSink& sink, const FileLook& oldLook = {}, const FileLook& newLook = {});
  bool NeedsRecord() const;

  // --- applier -------------------------------------------------------------------------------
  // m_strTargetPath is the host path of the file to update, inside the folder being updated and
  // already checked to be safe by the apply run.
  //
  // 1 when the target may be updated; 0 with the problem text written into `problemSlot`. A new
  // file needs no check. A target that already is the new file (size, sum and, when the record
  // has them, the digest of the new content) passes too and sets m_bUpToDate: the apply leaves it
  // alone, so a patch applied twice, or again after an interrupted run, finds nothing to do there.
  int PreCheck(std::string& problemSlot);
  // 1 when the file at `path` has exactly `size` bytes with byte sum `sum` and, when `hash` is
  // given, that SHA-256 digest. A file that cannot be opened gets a message and 0.
  int VerifyFile(const std::string& path, uint32_t size, uint32_t sum,
                 const Sha256Digest* hash = nullptr);
  // Whether the file at `path` is the old or the new content of this record, measured as the
  // applier measures (digests included when the record has them).
  int IsOldContent(const std::string& path);
  int IsNewContent(const std::string& path);
  // The same measure for an open file, read positionally from its start to its end (another
  // thread may read it meanwhile); no message.
  static int IsContent(File& file, uint32_t size, uint32_t sum, const Sha256Digest* hash,
                       DigestWay way = {});
  // Brings the target to its new state; `patchFile` is the open work file holding the data of the
  // new pieces. 1 when the run may go on (updated, nothing to do, already the new file: then
  // m_bUpToDate is set, or skipped by the user: then m_bSkippedByUser is set), 0 to stop (after a
  // message, or after the user chose to stop: then m_bStoppedByUser is set). The target is replaced
  // only by a rebuilt file that passed the size and byte-sum check; until then it is not touched (a
  // new file's existing target included). On any failure or skip the rebuilt file is removed.
  // Questions are owned by the progress dialog.
  //
  // While the pieces are copied the sink's file percentage follows the bytes written, and Cancel
  // is polled after every batch of copied bytes. A cancel is answered only at the safe point,
  // once the rebuilt file is complete and before it replaces the target: when the user confirms,
  // the rebuilt file is removed, the target stays as it was, m_bStoppedByUser is set and the
  // result is -1.
  int Apply(bool backup, const std::string& backupExt, ProgressSink& sink, File& patchFile);
  // Apply in two steps, for a run that prepares records on worker threads and concludes them in
  // record order on its own (Apply is the two in a row).
  //
  // PrepareApply does all that needs no answer: it checks the target, writes the backup, rebuilds
  // and measures the new content. It neither asks nor touches a sink, so it may run on any thread
  // (when its record's context and m_pReplacements are its own); what it has to show goes to the
  // record's prompt. `onChunk`, when given, is called with 0 when the rebuild starts, then with
  // the size of every batch of piece bytes written.
  enum class ApplyStep : uint8_t {
    kFinished,  // nothing is left to do: the result is in *result
    kModified,  // the target is neither the old nor the new file: the user chooses
    kDamaged,   // the pieces do not give the new content: the user chooses
    kReady,     // the rebuilt file is complete and checked: handed to m_pReplacements, or
                // waiting to replace the target
  };
  ApplyStep PrepareApply(bool backup, const std::string& backupExt, File& patchFile,
                         const std::function<void(size_t)>& onChunk, int* result);
  // Asks what the step leaves to ask (the questions of Apply; with `cancelPending`, whether to
  // cancel at the safe point) and moves a ready rebuilt file over the target (or hands it to
  // m_pReplacements). Apply's result.
  int ConcludeApply(ApplyStep step, int result, bool cancelPending);

  // --- apply-side file operations ------------------------------------------------------------
  // Each shows its own message (caption kAppTitle, OK, owned by the main window) and returns 0 on
  // failure, 1 on success.
  //
  // Creates the missing folder `folder` (a host path) together with its missing parents; it
  // creates folders only (the file itself is the rebuilt file moved into place). Never changes
  // the process's current folder.
  int CreateFolders(const std::string& folder);
  // Copies the target whole (m_nOldSize bytes) to its backup name, the target path with its
  // extension replaced by `backupExt`; 1 only when every write and the close succeeded. With
  // m_pReplacements the copy joins that batch ahead of the rebuilt file.
  int Backup(const std::string& backupExt);
  // Creates `rebuilt` beside m_strTargetPath (a unique hidden name in the target's folder) as a
  // file of `size` zero bytes (a sparse one: the pieces written into it afterwards cover every
  // byte, so a full disk shows up while they are written, before the target is touched). A folder
  // in which the file cannot be created gives "无法创建下列文件：" with the target path.
  int CreateZeroFile(RebuiltFile& rebuilt, uint32_t size);
  // Gives the finished `rebuilt` file the permission bits of the existing target (a new file:
  // 0666 less the umask) and the record's new last-access and last-write times, flushes it and
  // moves it over `targetPath` with rename (with m_pReplacements: hands it to that batch, which
  // flushes and moves it later). Linux cannot set a creation time: m_ftNewCreation is
  // not applied.
  int CopyBack(RebuiltFile& rebuilt, const std::string& targetPath);

  // Frees buffers, block index and pieces.
  void FreeAll();

  // Byte sum: every byte as 0..255, added modulo 2^32.
  static uint32_t ByteSum(const uint8_t* data, size_t size);

  FileTime m_ftNewWrite = 0;
  FileTime m_ftOldWrite = 0;
  FileTime m_ftNewAccess = 0;
  FileTime m_ftOldAccess = 0;
  FileTime m_ftNewCreation = 0;
  FileTime m_ftOldCreation = 0;
  std::unique_ptr<BlockIndex> m_pBlockTree;
  std::string m_strTargetPath;
  std::string m_strName;
  uint32_t m_nOldSize = 0;
  uint32_t m_nOldSum = 0;
  uint32_t m_nNewSum = 0;
  uint32_t m_nNewSize = 0;
  std::vector<COldPatch> m_arrOldPatches;
  std::vector<CNewPatch> m_arrNewPatches;
  // Where the pieces of a record read from the work file lie, and what the reader measured of
  // them while it checked them (set by RecordReader only).
  struct StoredPieces {
    bool inWorkFile = false;
    uint64_t pos = 0;  // first old piece; the new pieces follow the old ones
    uint32_t oldCount = 0;
    uint32_t newCount = 0;
    uint64_t oldBytes = 0;  // lengths added up
    uint64_t newBytes = 0;
    uint64_t workSize = 0;  // the size of the work file the pieces were checked against
    // The most bytes by which an old piece starts before the end of the old piece before it
    // (PieceCoverage::OldReachBack): how far ahead an applier writing the file front to back
    // looks for pieces that still write into a stretch.
    uint64_t oldReachBack = 0;
  } m_stored;
  // The two contents while the object is built (mapped or read, never both copied whole into the
  // heap); the record writer takes the bytes of new pieces from m_pNewData.
  FileContent m_pOldData;
  FileContent m_pNewData;
  bool m_bNewFile = false;
  // SHA-256 of the old content (all zero for a new file) and of the new content, valid while
  // m_bHasHashes is set. Build: set it before Build() to have them computed (a file that needs no
  // record is left without them: all zero); apply: the run sets them from the patch's hash
  // trailer.
  Sha256Digest m_oldHash{};
  Sha256Digest m_newHash{};
  bool m_bHasHashes = false;
  // The digests are chunked ones (engine/chunked_digest.h; version 2 of the hash trailer), not
  // the plain SHA-256: a large content is then measured on several of the run's workers at once.
  bool m_bChunkedHashes = false;
  // Apply: the threads a chunked digest of this record may use at once (the run's workers; the
  // record's own context, when a worker does its work, counts one).
  unsigned m_nDigestThreads = 1;
  DigestWay HashWay() const { return DigestWay{m_bChunkedHashes, m_nDigestThreads}; }
  // Apply: where the target lies. Every file operation on the target, its backup and its
  // rebuilt file goes through m_targetFolder, opened from the folder being updated one component
  // at a time without following a link (see folder_handle.h); m_strTargetPath only names it in
  // messages. The apply run places a record with PlaceTarget; a record given only m_strTargetPath
  // is placed from that path on first use, its folder opened as it is named.
  void PlaceTarget(FolderTree& tree, const std::filesystem::path& relative);
  // After a passed PreCheck: the problem text (ending in kProblemEnd) when a step of this
  // record's apply is certain to fail on what stands in the folder now: a folder the run cannot
  // write or that is immutable, a target or backup that is read only or immutable, a file where
  // a folder is to be made, a name longer than a file system takes. `backup`: the run makes
  // backups (whose names BackupProblem checks). Empty when none is.
  std::string CheckSteps(bool backup);
  // Whether the target's folder is open (it exists); opens it when it was not yet.
  bool TargetFolderOpen();
  // The target opened for reading through its folder (a regular file only, never a link).
  Result<File> OpenTarget();
  // Whether the regular file at the target's name is still the very file PreCheck measured as
  // the old file, unchanged since (its identity is m_checkedOld); false when there is none.
  bool TargetUnchangedSinceCheck();
  FolderHandle m_targetFolder;
  std::string m_strTargetFile;  // the target's name in m_targetFolder
  // The backup's name in the target's folder, when the run chose one; empty: the target's name
  // with its extension replaced by the backup extension.
  std::string m_strBackupFile;
  // Apply: the run mark its rebuilt files and backup copies carry (the path of the run's locked
  // private folder; see RemoveStaleRebuiltFiles). Empty: none.
  std::string m_strRunMark;
  // Apply: when set, a finished rebuilt file and its backup join this batch instead of replacing
  // their names at once; the run commits the batch (see replacement_batch.h).
  ReplacementBatch* m_pReplacements = nullptr;
  // Apply: the rebuilt file PrepareApply left ready for ConcludeApply.
  std::unique_ptr<RebuiltFile> m_pRebuilt;
  // Set by PreCheck: the target's folder does not exist yet (a new file in a new folder).
  bool m_bFolderMissing = false;
  // What a look at the target's name (fstatat without following a link, through its folder)
  // found: PreCheck takes it (or uses the one the run's locating of the record has just taken:
  // `fresh`), and the checks after it use it rather than ask again. `rc` is 0 or -errno.
  struct TargetLook {
    bool taken = false;
    bool fresh = false;
    int rc = -ENOENT;
    struct stat st {};
  } m_targetLook;
  // Set by PreCheck: whether the target it opened is immutable or append-only (asked of the open
  // file); empty when it opened none.
  std::optional<bool> m_targetUnchangeable;
  // Set by PreCheck when it measured the target and found the old file: the target's identity
  // then, if its times had settled (FileIdentity::Settled). The run hands it to the apply, which
  // takes a target of that very identity as still the old file without measuring it again.
  std::optional<FileIdentity> m_checkedOld;
  // Apply, when the run sets m_bKeepMeasuredOld before PreCheck: the target PreCheck measured as
  // the old file, kept open; PrepareApply then rebuilds from it without measuring it again (it is
  // called on the same record at once, before anything can have changed it but the user).
  bool m_bKeepMeasuredOld = false;
  std::optional<File> m_measuredOld;
  // Apply, set by the run before PreCheck: called by PreCheck while a target of at least
  // kMeasureBesideRebuildFrom bytes and the old size is measured (on a second thread), with the
  // open target in m_measuredOld, to rebuild the record from it meanwhile (through PrepareApply).
  // Whatever it made counts only if PreCheck then keeps m_measuredOld: the target was the old
  // file. It must not touch what PreCheck sets.
  std::function<void()> m_rebuildWhileMeasured;
  static constexpr uint32_t kMeasureBesideRebuildFrom = uint32_t{16} << 20;
  // Set by PrepareApply: the type and rights of the target it opened to rebuild from (looked at
  // as it was opened), which CopyBack gives the rebuilt file; empty: CopyBack looks at the name.
  std::optional<mode_t> m_targetModeAtOpen;
  // Apply: when set, the rebuilt file is written through this source (a record of the second
  // format) instead of from the pieces in the work file.
  ContentSource* m_pContent = nullptr;
  // The content source of this record alone (m_pContent then points at it), when it has one.
  std::shared_ptr<ContentSource> m_pOwnContent;
  // Set by PreCheck and Apply: the target already is the new file. The apply run hands the
  // pre-check's finding to Apply in it.
  bool m_bUpToDate = false;
  // Build: also run the fine builder and keep whichever piece list compresses smaller (set
  // before Build()).
  bool m_bFineBuilder = false;
  // Build, reproducible: when set, both files' times are stored as their last-write time, at
  // most this one, in all three fields (access and creation times change when a publisher merely
  // reads or copies the files; see ReproducibleTimes). Set before Build().
  std::optional<FileTime> m_ftTimeClamp;
  // Build: the old and the new content are equal byte for byte (only the times may differ).
  bool m_bSameContent = false;
  // Set by Apply: it returned 0 because the user chose to stop, or 1 because the user chose to
  // skip this file (the run's summary and exit status tell these apart from failures).
  bool m_bStoppedByUser = false;
  bool m_bSkippedByUser = false;

 protected:
  RunContext& m_ctx;

 private:
  // Places the target from m_strTargetPath alone: the nearest folder of that path that exists is
  // the root, the rest lies below it.
  void PlaceFromPath();
  // What the open `file` holds, measured once: the old content, the new content (each looked for
  // only when asked), or something else.
  enum class Content : uint8_t { kOld, kNew, kOther };
  Content MeasureTarget(File& file, bool oldToo, bool newToo) const;

  std::string m_strPlacedPath;  // the m_strTargetPath the target was placed for
  FolderTree* m_pTargetTree = nullptr;
  std::filesystem::path m_targetRelativeFolder;  // the target's folder below the tree's root
  std::unique_ptr<FolderTree> m_ownTree;         // the tree of a record placed from its path
};

}  // namespace tlm
