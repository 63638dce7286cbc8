/*
 * Runs file operations relative to open folder descriptors and keeps the folders opened below one
 * root for reuse. Copies of a handle share one counted Descriptor, which closes the fd and also
 * holds answers that need asking only once. ForFolder finds the nearest existing folder and
 * remembers the missing rest; Open then resolves that rest plus the requested path, first by one
 * multi-level open where that can pay off, else level by level through Child, which can make what
 * is missing. Low-level operations hand back -errno, while those returning a Result or Status
 * carry a message with the path.
 */
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>

namespace tlm {
namespace {

// O_DIRECTORY makes the open fail on anything but a folder. O_NOFOLLOW is not set here, so
// OpenRoot can follow a link; refusing links below the root is up to OpenAt and OpenBeneath.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;

Status OpenFailure(const std::string& path, int err) {
  return Status::FromErrno(err, "无法打开下列文件夹：\n" + path + "\n" + SystemErrorText(err));
}

}  // namespace

// Runs when the last handle copy sharing this descriptor goes. fs is a plain pointer, so the
// FileSystem must outlive the handles opened through it.
FolderHandle::Descriptor::~Descriptor() {
  (void)fs->Close(fd);
}

FolderHandle::FolderHandle(FileSystem& fs, int fd, std::string path)
    : m_fs(&fs), m_fd(new Descriptor{&fs, fd}), m_path(std::move(path)) {}

Result<FolderHandle> FolderHandle::OpenRoot(FileSystem& fs, const std::string& path) {
  // An empty path opens the current folder but is stored as empty, so PathOf gives "x" in messages
  // rather than "./x".
  int fd = fs.Open(path.empty() ? std::string(".") : path, kFolderFlags, 0);
  if (fd < 0) return OpenFailure(path, -fd);
  return FolderHandle(fs, fd, path);
}

std::string FolderHandle::PathOf(const std::string& name) const {
  if (m_path.empty()) return name;
  if (m_path.back() == '/') return m_path + name;
  return m_path + "/" + name;
}

Result<FolderHandle> FolderHandle::Child(const std::string& name, bool create) const {
  if (!IsOpen()) return OpenFailure(PathOf(name), EBADF);
  int fd = m_fs->OpenAt(this->fd(), name, kFolderFlags, 0);
  // Only a missing name is made; a file or a refused link gives another error and ends in the
  // failure below. Making a folder yields no descriptor, hence the second open.
  if (fd == -ENOENT && create) {
    int made = m_fs->MakeFolderAt(this->fd(), name, 0777);
    // Made meanwhile by someone else counts as made: what it is, the open below finds out.
    if (made < 0 && made != -EEXIST) return OpenFailure(PathOf(name), -made);
    fd = m_fs->OpenAt(this->fd(), name, kFolderFlags, 0);
  }
  if (fd < 0) return OpenFailure(PathOf(name), -fd);
  return FolderHandle(*m_fs, fd, PathOf(name));
}

// Hands back the bare errno, not a Status, because FolderTree::Open chooses its next step by the
// code. On failure `*opened` is left as it was.
int FolderHandle::Descendant(const std::string& relative, FolderHandle* opened) const {
  if (!IsOpen()) return -EBADF;
  int fd = m_fs->OpenBeneath(this->fd(), relative, kFolderFlags);
  if (fd < 0) return fd;
  *opened = FolderHandle(*m_fs, fd, PathOf(relative));
  return 0;
}

int FolderHandle::Stat(const std::string& name, struct stat* st) const {
  if (!IsOpen()) return -EBADF;
  return m_fs->StatAt(fd(), name, st);
}

Result<File> FolderHandle::OpenFile(const std::string& name, OpenMode mode) const {
  return File::OpenAt(*m_fs, fd(), name, PathOf(name), mode);
}

int FolderHandle::MakeTemp(std::string& name, const std::string& mark) const {
  return IsOpen() ? m_fs->MakeTempAt(fd(), name, mark) : -EBADF;
}

int FolderHandle::Unlink(const std::string& name) const {
  return IsOpen() ? m_fs->UnlinkAt(fd(), name) : -EBADF;
}

int FolderHandle::RemoveFolder(const std::string& name) const {
  return IsOpen() ? m_fs->UnlinkAt(fd(), name, true) : -EBADF;
}

Status FolderHandle::SetTimes(const std::string& name, const FileTimes& times) const {
  return SetFileTimesAt(*m_fs, fd(), name, PathOf(name), times);
}

int FolderHandle::List(std::vector<FolderEntry>* entries) const {
  return IsOpen() ? m_fs->ListFolderAt(fd(), entries) : -EBADF;
}

int FolderHandle::Access(const std::string& name, int how) const {
  return IsOpen() ? m_fs->AccessAt(fd(), name, how) : -EBADF;
}

namespace {

bool FlagsSayUnchangeable(FileSystem& fs, int fd) {
  unsigned flags = 0;
  // Failing to read the flags counts as not flagged, so false does not prove that a change will
  // succeed.
  return fs.InodeFlags(fd, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace

bool FolderHandle::Unchangeable() const {
  return IsOpen() && FlagsSayUnchangeable(*m_fs, fd());
}

bool FolderHandle::Unchangeable(const std::string& name) const {
  if (!IsOpen()) return false;
  // O_NONBLOCK: whatever the name holds, the open does not wait for it.
  int file = m_fs->OpenAt(fd(), name, O_RDONLY | O_NONBLOCK, 0);
  if (file < 0) return false;
  const bool unchangeable = FlagsSayUnchangeable(*m_fs, file);
  (void)m_fs->Close(file);
  return unchangeable;
}

bool FolderHandle::EntriesChangeable() const {
  if (!IsOpen()) return false;
  // Relaxed order is enough because the answer is a single value that guards no other data. Two
  // threads may both find -1 and ask, which costs only a repeated question. Once stored, the
  // answer is not refreshed, so a later change of rights goes unnoticed here.
  int known = m_fd->entriesChangeable.load(std::memory_order_relaxed);
  if (known < 0) {
    known = Access(".", W_OK | X_OK) == 0 && !Unchangeable() ? 1 : 0;
    m_fd->entriesChangeable.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

int FolderHandle::Device(dev_t* device) const {
  if (!IsOpen()) return -EBADF;
  // A separate flag says whether the device is known, so no device number has to stand for "not
  // asked". The number is stored before the flag, and release pairs with acquire, so a thread that
  // sees true also sees the number. A failed Stat stores nothing, and the next call asks again.
  if (!m_fd->deviceKnown.load(std::memory_order_acquire)) {
    struct stat st {};
    if (int rc = m_fs->Stat(fd(), {}, &st); rc < 0) return rc;
    m_fd->device.store(st.st_dev, std::memory_order_relaxed);
    m_fd->deviceKnown.store(true, std::memory_order_release);
  }
  *device = m_fd->device.load(std::memory_order_relaxed);
  return 0;
}

int FolderHandle::Sync() const {
  return IsOpen() ? m_fs->Fsync(fd()) : -EBADF;
}

int FolderHandle::SyncFileSystem() const {
  return IsOpen() ? m_fs->SyncFileSystem(fd()) : -EBADF;
}

int RenameBetween(const FolderHandle& from, const std::string& fromName, const FolderHandle& to,
                  const std::string& toName) {
  if (!from.IsOpen() || !to.IsOpen()) return -EBADF;
  // Both descriptors go into one call on the FileSystem of `from`, so `to` must have been opened
  // through the same one.
  return from.fs().RenameAt(from.fd(), fromName, to.fd(), toName);
}

Result<FolderHandle> FolderTree::Open(const std::filesystem::path& relative, bool create,
                                      std::string* failedAt) {
  std::lock_guard<std::mutex> lock(*m_lock);
  FolderHandle current = m_root;
  std::string key;
  std::vector<std::string> parts;
  // m_base comes first, so the parts and the map keys count from m_root, not from the tree's
  // folder. Dropping empty and "." parts gives "a/./b/" and "a/b" the same key.
  for (const auto& part : m_base / relative) {
    const std::string name = part.string();
    if (!name.empty() && name != ".") parts.push_back(name);
  }
  // A folder several levels below the nearest one opened so far is opened in one call that
  // follows no link on the way; what that cannot open (a link, a missing folder, a system
  // without the call) is opened component by component as below, which also makes the missing
  // ones and names the component that failed.
  if (m_openBeneath && std::find(parts.begin(), parts.end(), "..") == parts.end()) {
    size_t known = 0;
    std::string prefix;
    FolderHandle nearest = m_root;
    // Goes on after a miss, because a one-call open stores only its full path: after "a/b/c" the
    // map may lack "a" and "a/b". The last hit is the deepest, and prefix ends as the whole path.
    for (size_t i = 0; i < parts.size(); ++i) {
      prefix += prefix.empty() ? parts[i] : "/" + parts[i];
      if (auto found = m_opened.find(prefix); found != m_opened.end()) {
        known = i + 1;
        nearest = found->second;
      }
    }
    // Also holds for an empty list of parts, where nearest is still m_root.
    if (known == parts.size()) return nearest;
    // With "a" open, "a/b/c" leaves two levels and "b/c" is tried in one call. With "a" and "a/b"
    // open only "c" is left, and the loop below gets it with a single Child call.
    if (parts.size() - known >= 2) {
      std::string rest;
      for (size_t i = known; i < parts.size(); ++i)
        rest += rest.empty() ? parts[i] : "/" + parts[i];
      FolderHandle opened;
      const int rc = nearest.Descendant(rest, &opened);
      if (rc == 0) {
        m_opened.emplace(prefix, opened);
        return opened;
      }
      // Refused as a call (an old kernel, or a sandbox that filters it): never tried again.
      if (rc == -ENOSYS || rc == -EINVAL || rc == -EPERM) m_openBeneath = false;
    }
  }
  for (const std::string& name : parts) {
    key += key.empty() ? name : "/" + name;
    if (auto known = m_opened.find(key); known != m_opened.end()) {
      current = known->second;
      continue;
    }
    // ".." is refused with EINVAL, since following it would lead back up and could leave the root.
    auto child = name == ".." ? Result<FolderHandle>(OpenFailure(current.PathOf(name), EINVAL))
                              : current.Child(name, create);
    if (!child) {
      if (failedAt) *failedAt = current.PathOf(name);
      return child.status();
    }
    current = *child;
    // Each level is kept as soon as it is open, so folders above a later failure stay in the map
    // and their other subfolders start from them.
    m_opened.emplace(key, current);
  }
  return current;
}

Result<FolderTree> FolderTree::ForFolder(FileSystem& fs, const std::string& path,
                                         std::string* failedAt) {
  std::string r = path.empty() ? std::string(".") : path;
  std::vector<std::string> missing;  // the missing levels, deepest first
  // Cuts levels off the end until something exists. With only "x" present, "x/y/z" ends with r as
  // "x" and missing holding "z", "y". A failed Stat counts as a missing level, whatever its errno.
  for (;;) {
    struct stat st {};
    if (fs.Stat(-1, r, &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        if (failedAt) *failedAt = r;
        return OpenFailure(r, ENOTDIR);
      }
      break;
    }
    size_t slash = r.rfind('/');
    if (slash == std::string::npos) {
      // A relative path whose first level is missing: it lies in the current folder.
      missing.push_back(r);
      r = ".";
      break;
    }
    // A trailing slash gives an empty level: with "y" missing, "x/y/" pushes "" and then "y". Open
    // drops empty parts, so m_base still leads to "y".
    missing.push_back(r.substr(slash + 1));
    r.resize(slash == 0 ? 1 : slash);  // "/a" is cut to the root "/"
  }
  // With levels missing below ".", an empty path is passed instead: it opens the same folder but
  // keeps "./" out of the messages.
  auto root = FolderHandle::OpenRoot(fs, r == "." && !missing.empty() ? std::string() : r);
  if (!root) {
    if (failedAt) *failedAt = r;
    return root.status();
  }
  FolderTree tree(*root);
  // Goes backwards because missing starts with the deepest level: "z", "y" becomes the m_base
  // "y/z". No folder is made here; that waits for an Open with create.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) tree.m_base /= *it;
  return tree;
}

}  // namespace tlm
