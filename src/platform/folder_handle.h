#pragma once
// FolderHandle: an open folder, and the file operations on the names inside it.
//
// A path is looked up again by the system at every call. A folder on the way that someone swaps
// for a symbolic link between two calls (another local user with write access to a subfolder can
// do that, in a loop) leads the second call somewhere else, outside the folder being updated. So
// the apply never works on paths below the folder being updated: it opens that folder once
// (FolderTree), then each folder below it one component at a time without following a link
// (openat with O_NOFOLLOW | O_DIRECTORY), and names a file only as one component inside such a
// handle (openat with O_NOFOLLOW, mkdirat, renameat, unlinkat, fstatat and utimensat with
// AT_SYMLINK_NOFOLLOW). A swap can then at worst make a call fail; no call reaches outside, since
// a handle stays the folder it was opened as, wherever that folder is moved.
//
// Every call goes through the FileSystem the handle was opened with (its *At calls), so fault
// injection and counting see them as they see the calls on paths. Copies of a handle share one
// descriptor, closed when the last copy goes; a handle is not shared between threads while one
// of them changes it (assigning), but its operations may be called from several threads at once.
// path() is the host path the folder was opened as: for messages only, never for a call.
//
// Every `name` below is one component: not empty, no "/", not "." or "..".

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "platform/status.h"

namespace tlm {

class FolderHandle {
 public:
  FolderHandle() = default;
  // Opens the folder at `path` itself (a link there is followed: the caller named that folder).
  static Result<FolderHandle> OpenRoot(FileSystem& fs, const std::string& path);

  // Opens the folder `name` inside this one without following a link; with `create` a missing
  // one is made first (mode 0777 less the umask). A link or a file at the name fails.
  Result<FolderHandle> Child(const std::string& name, bool create) const;
  // Opens the folder `relative` below this one (several components, none "." or "..") in one
  // call that fails on a link anywhere on the way (FileSystem::OpenBeneath): 0 with `*opened`
  // set, or -errno (-ENOSYS or -EINVAL: the system cannot open that way at all).
  int Descendant(const std::string& relative, FolderHandle* opened) const;

  bool IsOpen() const { return m_fd != nullptr; }
  int fd() const { return m_fd ? m_fd->fd : -1; }
  const std::string& path() const { return m_path; }
  // The host path of `name` in this folder, for messages.
  std::string PathOf(const std::string& name) const;
  FileSystem& fs() const { return *m_fs; }

  // fstatat without following a link. 0 or -errno.
  int Stat(const std::string& name, struct stat* st) const;
  // Opens the regular file `name` as File::Open does (O_NONBLOCK, looked at before use), never
  // through a link: a link, a fifo, a device or a folder at the name is refused.
  Result<File> OpenFile(const std::string& name, OpenMode mode) const;
  // Creates a new file exclusively under the pattern `name` (ending in XXXXXX, receives the name
  // made), open for reading and writing, mode 0600: its descriptor, or -errno.
  int MakeTemp(std::string& name, const std::string& mark = {}) const;
  int Unlink(const std::string& name) const;
  int RemoveFolder(const std::string& name) const;
  // The last-access and last-write time of `name` (not of what a link there leads to).
  Status SetTimes(const std::string& name, const FileTimes& times) const;
  int List(std::vector<FolderEntry>* entries) const;
  // faccessat of `name` ("." for the folder itself) with the run's own rights, root's included.
  int Access(const std::string& name, int how) const;
  // Whether the folder itself, or the file `name` in it (opened without following a link), is
  // immutable or append-only (chattr +i, +a): then its entries, or it, cannot be replaced,
  // whoever asks. A file system that keeps no such flags says no.
  bool Unchangeable() const;
  bool Unchangeable(const std::string& name) const;
  // Whether the run may make, replace and remove entries here: write and search rights
  // (Access(".", W_OK | X_OK)) and not Unchangeable(). Asked once per folder: every copy of the
  // handle keeps the answer, for all the files of the folder a run looks at.
  bool EntriesChangeable() const;
  // The file system the folder lies on (st_dev), and so every file in it: asked once per folder.
  // -errno when it cannot be told.
  int Device(dev_t* device) const;
  // Flushes the folder itself (its entries), or the whole file system that holds it.
  int Sync() const;
  int SyncFileSystem() const;

 private:
  struct Descriptor {
    FileSystem* fs;
    int fd;
    // EntriesChangeable's answer: -1 not asked yet, else 0 or 1.
    std::atomic<int> entriesChangeable{-1};
    // Device's answer, once known.
    std::atomic<bool> deviceKnown{false};
    std::atomic<dev_t> device{0};
    ~Descriptor();
  };
  FolderHandle(FileSystem& fs, int fd, std::string path);

  FileSystem* m_fs = &RealFileSystem();
  std::shared_ptr<Descriptor> m_fd;
  std::string m_path;
};

// renameat of `fromName` in `from` over `toName` in `to` (both handles of one file system).
int RenameBetween(const FolderHandle& from, const std::string& fromName, const FolderHandle& to,
                  const std::string& toName);

// The folders of one run below one folder (the folder being updated), each opened once, from the
// root down, component by component, without following a link. What a folder name leads to is
// fixed when it is first opened: a swap after that changes nothing the run does, a swap before it
// makes the open fail. Open may be called from several threads at once (the workers of a parallel
// apply): the folders opened so far are shared under a lock.
class FolderTree {
 public:
  FolderTree() = default;
  explicit FolderTree(FolderHandle root) : m_root(std::move(root)) {}
  // The tree of the folder `path`, which need not exist yet: the nearest folder of the path that
  // exists is opened as it is named, and the missing rest below it is opened (or made) by Open
  // like any folder of the tree. Fails when anything but a folder stands on the way; then
  // `*failedAt` (when given) names it.
  static Result<FolderTree> ForFolder(FileSystem& fs, const std::string& path,
                                      std::string* failedAt = nullptr);

  // The nearest folder of the tree's folder that existed when the tree was made.
  const FolderHandle& root() const { return m_root; }

  // The folder `relative` (below the tree's folder; empty: that folder itself). With `create` the
  // missing folders are made on the way, shortest first. On a failure `*failedAt` (when given)
  // receives the host path of the component that could not be opened or made.
  Result<FolderHandle> Open(const std::filesystem::path& relative, bool create,
                            std::string* failedAt = nullptr);

 private:
  FolderHandle m_root;
  std::filesystem::path m_base;  // the tree's folder below m_root (its part missing at the start)
  std::map<std::string, FolderHandle> m_opened;  // relative path below m_root -> handle
  // Whether a folder several levels below the nearest one opened is tried in one call first
  // (FolderHandle::Descendant); cleared once the system says it cannot.
  bool m_openBeneath = true;
  // Guards m_opened; held across a folder's opening, so that two threads never make one folder
  // twice. On the heap so that the tree stays movable.
  std::unique_ptr<std::mutex> m_lock = std::make_unique<std::mutex>();
};

}  // namespace tlm
