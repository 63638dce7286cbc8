// The file system steps of the applier: missing folders, backups, the rebuilt file and moving it
// over its target.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "engine/rebuilt_file.h"
#include "platform/path_rules.h"

namespace tlm {
namespace {

// mkdir that counts a folder that is already there as made: the walk below must not climb past
// a parent that exists only because creating it again fails.
bool MakeFolder(FileSystem& files, const std::string& path) {
  int rc = files.MakeFolder(path, 0777);
  if (rc == 0) return true;
  if (rc != -EEXIST) return false;
  struct stat st {};
  return files.Stat(-1, path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether two open or named files are one and the same file (hard links and symlinks included).
bool SameFile(FileSystem& files, const struct stat& a, const std::string& path) {
  struct stat b {};
  return files.Stat(-1, path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool BackupNameUsable(FileSystem& files, const std::string& backupPath) {
  struct stat st {};
  int rc = files.Stat(-1, backupPath, &st, false);
  if (rc == -ENOENT) return true;
  // A second name of a file elsewhere is a link too: taking its place would take a name from a
  // file that may lie outside the folder.
  return rc == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

int CFilePatch::CreateFolders(const std::string& folder) {
  auto fail = [this](const std::string& which) {
    m_ctx.prompt.Message(std::string(apply_text::kCannotCreateFolder) + which, kAppTitle,
                         PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  };
  if (MakeFolder(m_ctx.files, folder)) return 1;

  // Walk up until a folder can be made (or is there), remembering the missing levels.
  std::vector<size_t> missing;  // lengths of the missing folders, longest first
  std::string r = folder;
  for (;;) {
    size_t slash = r.rfind('/');
    size_t cut = slash == 0 ? 1 : slash;  // "/a" is cut to the root "/"
    if (slash == std::string::npos || cut >= r.size()) return fail(r);
    r.resize(cut);
    if (MakeFolder(m_ctx.files, r)) break;
    missing.push_back(cut);
  }
  // Walk down again, shortest first, then the folder itself.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::string level = folder.substr(0, *it);
    if (!MakeFolder(m_ctx.files, level)) return fail(level);
  }
  if (!MakeFolder(m_ctx.files, folder)) return fail(folder);
  return 1;
}

int CFilePatch::Backup(const std::string& backupExt) {
  auto show = [this](const std::string& text) {
    m_ctx.prompt.Message(text, kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  };
  const std::string backupPath = ReplaceExtension(m_strTargetPath, backupExt);
  const std::string cannotCreate = std::string(apply_text::kCannotCreateFile) + backupPath;

  auto source = File::Open(m_ctx.files, m_strTargetPath, OpenMode::kRead);
  if (!source) return show(std::string(apply_text::kCannotOpenFile) + m_strTargetPath);
  struct stat sourceStat {};
  if (m_ctx.files.Stat(source->fd(), {}, &sourceStat) != 0) {
    return show(std::string(apply_text::kCannotOpenFile) + m_strTargetPath);
  }
  // Only a regular file of that name is replaced. A link is never written through (it may lead
  // out of the folder), and a folder, fifo or device is not a backup.
  if (!BackupNameUsable(m_ctx.files, backupPath)) return show(cannotCreate);
  // A target whose backup name is its own name (readme.bak with extension bak): the backup would
  // take the place of the very file it is to preserve.
  if (SameFile(m_ctx.files, sourceStat, backupPath)) return show(cannotCreate);

  // The backup is written as a new file of its own beside the target (created exclusively, so
  // no existing file or link is opened) and renamed over the backup name only when complete: a
  // full disk leaves the earlier backup as it was and no partial file.
  RebuiltFile copy;
  if (!copy.Create(m_ctx.files, backupPath)) return show(cannotCreate);
  // The backup is no more readable by others than the file it preserves.
  if (m_ctx.files.Chmod(copy.file().fd(), sourceStat.st_mode & 0777) < 0) {
    return show(cannotCreate);
  }
  // Every write, the flush to the disk and the close are checked before the target may change.
  // With a batch, the batch flushes the copy with the rebuilt file and moves it first.
  Status st = CopyBytes(*source, copy.file(), m_nOldSize);
  if (st) st = copy.Complete(m_pReplacements == nullptr);
  if (st && m_pReplacements) st = copy.HandOver(*m_pReplacements, backupPath, m_nOldSize);
  if (!st) return show(st.message());
  if (!m_pReplacements && !copy.MoveOver(backupPath)) return show(cannotCreate);
  return 1;
}

int CFilePatch::CreateZeroFile(RebuiltFile& rebuilt, uint32_t size) {
  if (!rebuilt.Create(m_ctx.files, m_strTargetPath)) {
    m_ctx.prompt.Message(std::string(apply_text::kCannotCreateFile) + m_strTargetPath, kAppTitle,
                         PromptIcon::kNone, PromptOwner::kMainWindow);
    return 0;
  }
  if (int rc = m_ctx.files.Truncate(rebuilt.file().fd(), size); rc < 0) {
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
  struct stat st {};
  const bool exists = m_ctx.files.Stat(-1, targetPath, &st) == 0;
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
    if (handed) handed = rebuilt.HandOver(*m_pReplacements, targetPath, m_nNewSize);
    return handed ? 1 : show(handed.message());
  }
  if (Status done = rebuilt.Finish(perms, times); !done) return show(done.message());
  if (!rebuilt.MoveOver(targetPath)) {
    return show(std::string(apply_text::kCannotCreateFile) + targetPath);
  }
  return 1;
}

}  // namespace tlm
