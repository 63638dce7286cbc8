// The file system steps of the applier: missing folders, backups, the rebuilt file and moving it
// over its target.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "engine/rebuilt_file.h"
#include "platform/path_rules.h"

namespace tlm {
namespace {

// The longest name one folder entry may have on the file systems of Linux (NAME_MAX).
constexpr size_t kMaxNameBytes = 255;

}  // namespace

bool BackupNameUsable(const FolderHandle& folder, const std::string& backupName) {
  struct stat st {};
  int rc = folder.Stat(backupName, &st);
  if (rc == -ENOENT) return true;
  // A second name of a file elsewhere is a link too: taking its place would take a name from a
  // file that may lie outside the folder.
  return rc == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

void CFilePatch::PlaceTarget(FolderTree& tree, const std::filesystem::path& relative) {
  m_pTargetTree = &tree;
  m_ownTree.reset();
  m_strPlacedPath = m_strTargetPath;
  m_targetRelativeFolder = relative.parent_path();
  m_strTargetFile = relative.filename().string();
  m_targetFolder = FolderHandle();
  m_targetLook = TargetLook();
  (void)TargetFolderOpen();
}

void CFilePatch::PlaceFromPath() {
  m_strPlacedPath = m_strTargetPath;
  m_strTargetFile = FileNameOf(m_strTargetPath);
  m_targetFolder = FolderHandle();
  m_pTargetTree = nullptr;
  m_ownTree.reset();
  m_targetLook = TargetLook();
  std::string folder = FolderOf(m_strTargetPath);
  if (folder.empty() && m_strTargetPath.rfind('/', 0) == 0) folder = "/";
  if (auto tree = FolderTree::ForFolder(m_ctx.files, folder)) {
    m_ownTree = std::make_unique<FolderTree>(std::move(*tree));
    m_pTargetTree = m_ownTree.get();
    m_targetRelativeFolder.clear();
  }
}

bool CFilePatch::TargetFolderOpen() {
  if (m_strPlacedPath != m_strTargetPath) PlaceFromPath();
  if (m_targetFolder.IsOpen()) return true;
  if (!m_pTargetTree) return false;
  auto folder = m_pTargetTree->Open(m_targetRelativeFolder, false);
  if (!folder) return false;
  m_targetFolder = *folder;
  return true;
}

std::string CFilePatch::CheckSteps(bool backup) {
  // Every condition here would otherwise stop the run after earlier files were replaced, and
  // again at the same place when it is run again.
  auto problem = [](std::string_view text, const std::string& path) {
    return std::string(text) + path + std::string(apply_text::kProblemEnd);
  };
  if (m_bUpToDate) return "";  // left alone
  for (const auto& part : m_targetRelativeFolder / m_strTargetFile) {
    if (part.string().size() > kMaxNameBytes)
      return problem(apply_text::kNameTooLong, m_strTargetPath);
  }
  if (!m_pTargetTree) return problem(apply_text::kCannotCreateFolder, FolderOf(m_strTargetPath));
  const bool timesOnly = TimesOnly();
  const bool writesFolder = !timesOnly || (backup && !m_bNewFile);
  auto folderProblem = [&](const FolderHandle& folder) {
    if (!folder.EntriesChangeable()) {
      return problem(apply_text::kFolderNotWritable, folder.path());
    }
    return std::string();
  };

  if (m_bFolderMissing) {
    // The folder is still to be made: the deepest folder of its path that exists must take the
    // first one missing, and nothing but folders may stand on the way.
    FolderHandle deepest = m_pTargetTree->root();
    std::filesystem::path prefix;
    std::string failedAt;
    for (const auto& part : std::filesystem::path() / m_targetRelativeFolder) {
      std::filesystem::path next = prefix / part;
      auto opened = m_pTargetTree->Open(next, false, &failedAt);
      if (!opened) {
        if (opened.kind() != ErrorKind::kNotFound) {
          return problem(apply_text::kCannotCreateFolder, failedAt);
        }
        break;
      }
      deepest = *opened;
      prefix = next;
    }
    return folderProblem(deepest);
  }

  if (writesFolder) {
    if (std::string found = folderProblem(m_targetFolder); !found.empty()) return found;
  }
  // What PreCheck found at the name, as it found it.
  struct stat st {};
  const bool looked = m_targetLook.taken;
  if (looked ? m_targetLook.rc == 0 : m_targetFolder.Stat(m_strTargetFile, &st) == 0) {
    if (looked) st = m_targetLook.st;
    // A rename replaces a read-only file as readily as any other (it needs the folder's rights
    // only): the owner's write bit says whether it may be replaced. An immutable one cannot be.
    const bool unchangeable =
        m_targetUnchangeable ? *m_targetUnchangeable : m_targetFolder.Unchangeable(m_strTargetFile);
    if ((!timesOnly && IsWriteProtected(st)) || unchangeable) {
      return problem(apply_text::kFileNotWritable, m_strTargetPath);
    }
  }
  return "";
}

std::string BackupProblem(const FolderHandle& folder, const std::string& backupName) {
  const std::string backupPath = folder.PathOf(backupName);
  if (backupName.size() > kMaxNameBytes) {
    return std::string(apply_text::kNameTooLong) + backupPath +
           std::string(apply_text::kProblemEnd);
  }
  // A link, a folder or a special file at the backup name, or an immutable earlier backup.
  struct stat st {};
  if (!BackupNameUsable(folder, backupName) ||
      (folder.Stat(backupName, &st) == 0 && folder.Unchangeable(backupName))) {
    return std::string(apply_text::kCannotCreateFile) + backupPath +
           std::string(apply_text::kProblemEnd);
  }
  return "";
}

int CFilePatch::CreateFolders(const std::string& folder) {
  auto fail = [this](const std::string& which) {
    m_ctx.prompt.Message(std::string(apply_text::kCannotCreateFolder) + which, kAppTitle,
                         PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  };
  // The target's own folder is made below the run's folder tree; any other from the nearest
  // folder of its path that exists. Either way one level at a time, shortest first, never
  // through a link.
  if (m_strPlacedPath != m_strTargetPath) PlaceFromPath();
  const bool own = m_pTargetTree != nullptr && folder == FolderOf(m_strTargetPath);
  std::string failedAt;
  Result<FolderHandle> made = Status::Error(ErrorKind::kIo, folder);
  if (own) {
    made = m_pTargetTree->Open(m_targetRelativeFolder, true, &failedAt);
  } else if (auto tree = FolderTree::ForFolder(m_ctx.files, folder, &failedAt)) {
    made = tree->Open({}, true, &failedAt);
  }
  if (!made) return fail(failedAt.empty() ? folder : failedAt);
  if (own) m_targetFolder = *made;
  return 1;
}

int CFilePatch::Backup(const std::string& backupExt) {
  auto show = [this](const std::string& text) {
    m_ctx.prompt.Message(text, kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  };
  if (!TargetFolderOpen()) {
    return show(std::string(apply_text::kCannotOpenFile) + m_strTargetPath);
  }
  const FolderHandle& folder = m_targetFolder;
  const std::string backupName =
      m_strBackupFile.empty() ? ReplaceExtension(m_strTargetFile, backupExt) : m_strBackupFile;
  const std::string backupPath = folder.PathOf(backupName);
  const std::string cannotCreate = std::string(apply_text::kCannotCreateFile) + backupPath;

  auto source = folder.OpenFile(m_strTargetFile, OpenMode::kRead);
  if (!source) return show(std::string(apply_text::kCannotOpenFile) + m_strTargetPath);
  struct stat sourceStat {};
  if (m_ctx.files.Stat(source->fd(), {}, &sourceStat) != 0) {
    return show(std::string(apply_text::kCannotOpenFile) + m_strTargetPath);
  }
  // Only a regular file of that name is replaced. A link is never written through (it may lead
  // out of the folder), and a folder, fifo or device is not a backup.
  if (!BackupNameUsable(folder, backupName)) return show(cannotCreate);
  // A target whose backup name is its own name (readme.bak with extension bak): the backup would
  // take the place of the very file it is to preserve.
  struct stat backupStat {};
  if (folder.Stat(backupName, &backupStat) == 0 && backupStat.st_dev == sourceStat.st_dev &&
      backupStat.st_ino == sourceStat.st_ino) {
    return show(cannotCreate);
  }

  // The backup is written as a new file of its own beside the target (created exclusively, so
  // no existing file or link is opened) and renamed over the backup name only when complete: a
  // full disk leaves the earlier backup as it was and no partial file.
  RebuiltFile copy;
  if (!copy.Create(folder, backupName, m_strRunMark)) return show(cannotCreate);
  // The backup is no more readable by others than the file it preserves.
  if (m_ctx.files.Chmod(copy.file().fd(), sourceStat.st_mode & 0777) < 0) {
    return show(cannotCreate);
  }
  // Every write, the flush to the disk and the close are checked before the target may change.
  // With a batch, the batch flushes the copy with the rebuilt file and moves it first.
  Status st = CopyBytes(*source, copy.file(), m_nOldSize);
  if (st) st = copy.Complete(m_pReplacements == nullptr);
  if (st && m_pReplacements) st = copy.HandOver(*m_pReplacements, backupName, m_nOldSize);
  if (!st) return show(st.message());
  if (!m_pReplacements && !copy.MoveOver(backupName)) return show(cannotCreate);
  return 1;
}

int CFilePatch::CreateZeroFile(RebuiltFile& rebuilt, uint32_t size) {
  // The system's reason goes with the name: a full disk and a full inode table look alike
  // otherwise.
  Status created =
      TargetFolderOpen()
          ? rebuilt.Create(m_targetFolder, m_strTargetFile, m_strRunMark)
          : Status::Error(ErrorKind::kNotFound,
                          std::string(apply_text::kCannotCreateFile) + m_strTargetPath);
  if (!created) {
    m_ctx.prompt.Message(created.message(), kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  }
  // The file is made empty: only a size above that needs a call.
  if (int rc = size == 0 ? 0 : m_ctx.files.Truncate(rebuilt.file().fd(), size); rc < 0) {
    rebuilt.Discard();
    m_ctx.prompt.Message(
        std::string(apply_text::kCannotCreateFile) + m_strTargetPath + "\n" + SystemErrorText(-rc),
        kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  }
  return 1;
}

int CFilePatch::CopyBack(RebuiltFile& rebuilt, const std::string& targetPath) {
  auto show = [this](const std::string& text) {
    m_ctx.prompt.Message(text, kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  };
  if (!rebuilt.IsOpen()) return show(std::string(apply_text::kCannotOpenFile) + rebuilt.path());

  // Only the permission bits are taken over; set-user-ID and set-group-ID bits would pass the
  // rights of whoever runs the apply to a file that the patch supplied.
  // The rebuilt file lies in the target's folder and replaces the name it was made for.
  const std::string& name = m_strTargetFile;
  struct stat st {};
  const bool exists = m_targetModeAtOpen || m_targetFolder.Stat(name, &st) == 0;
  if (m_targetModeAtOpen) st.st_mode = *m_targetModeAtOpen;
  if (exists && IsWriteProtected(st)) {
    return show(std::string(apply_text::kCannotCreateFile) + targetPath);
  }
  mode_t perms = exists ? (st.st_mode & 0777) : RebuiltFile::NewFileMode();
  FileTimes times;
  times.creation = m_ftNewCreation;  // not settable on Linux
  times.access = m_ftNewAccess;
  times.write = m_ftNewWrite;
  if (m_pReplacements) {
    Status handed = rebuilt.Finish(perms, times, false);
    if (handed) handed = rebuilt.HandOver(*m_pReplacements, name, m_nNewSize);
    return handed ? 1 : show(handed.message());
  }
  if (Status done = rebuilt.Finish(perms, times); !done) return show(done.message());
  if (!rebuilt.MoveOver(name)) {
    return show(std::string(apply_text::kCannotCreateFile) + targetPath);
  }
  return 1;
}

}  // namespace tlm
