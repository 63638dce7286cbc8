#pragma once
// FileSystem: the one door through which build and apply reach the file system.
//
// Every file operation of a run (open, read, write, seek, fsync, file system flushes, close,
// rename, unlink, mkdir, stat, the file times, chmod, temporary files and folders, folder listings,
// mappings, length changes) is a call of this interface. The application hands it in with the
// RunContext; File, RebuiltFile, the container and the folder walk never call the C library
// themselves. That is what lets a test make the k-th write, fsync or rename of a run fail
// (FaultyFileSystem below), also when it runs as root, where permission bits cannot make anything
// fail.
//
// Besides the calls on paths there are calls relative to an open folder (the *At calls): they take
// the folder's descriptor and one name inside it, and never follow a symbolic link at that name.
// The apply reaches every file through them (see folder_handle.h), so that a folder swapped for a
// link while it runs cannot lead a call outside the folder being updated. They count as the calls
// of the same kind on a path (an OpenAt is a kOpen, a RenameAt a kRename).
//
// The calls are thin: each returns what its system call returns on success (0, a descriptor, a
// byte count, an offset) and the negated errno on failure. The real implementation retries a call
// that a signal interrupted (EINTR), except close, which on Linux has released the descriptor
// whatever it reports.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tlm {

// The kinds of call, for counting and for fault injection.
enum class FileOp {
  kOpen,
  kMakeTemp,
  kMakeTempFolder,
  kRead,
  kWrite,
  kSeek,
  kFsync,
  kClose,
  kRename,
  kUnlink,
  kMakeFolder,
  kRemoveFolder,
  kStat,
  kStatTimes,
  kSetTimes,
  kChmod,
  kListFolder,
  kAccess,
  kResolve,
  kFreeSpace,
  kMap,
  kUnmap,
  kTruncate,
  kAllocate,
  kSyncFileSystem,
  kStartWriteback,
  kInodeFlags,
  kMark,
  kCount
};

// One entry of a folder listing ("." and ".." are left out).
struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // d_type of readdir
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A descriptor, or -errno. O_CLOEXEC is added by the implementation.
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  // mkostemp: `pattern` ends in XXXXXX and receives the name made. A descriptor, or -errno.
  virtual int MakeTemp(std::string& pattern) = 0;
  // mkdtemp: `pattern` ends in XXXXXX and receives the name made (mode 0700). 0 or -errno.
  virtual int MakeTempFolder(std::string& pattern) = 0;
  // One read or write: the count moved (0 at the end of a file), or -errno.
  virtual ssize_t Read(int fd, void* data, size_t size) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  // pread: reads at `offset` without moving the file position (counted as a read).
  virtual ssize_t ReadAt(int fd, void* data, size_t size, uint64_t offset) = 0;
  // lseek: the new offset, or -errno.
  virtual int64_t Seek(int fd, int64_t offset, int whence) = 0;
  virtual int Fsync(int fd) = 0;
  // syncfs: makes everything written to the file system that holds `fd` durable, in one flush
  // for any number of files.
  virtual int SyncFileSystem(int fd) = 0;
  // sync_file_range(SYNC_FILE_RANGE_WRITE): starts writing the range out without waiting, so that
  // a later flush finds less to do. Only a hint: it makes nothing durable.
  virtual int StartWriteback(int fd, uint64_t offset, uint64_t length) = 0;
  // The descriptor is released whatever the result.
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int MakeFolder(const std::string& path, mode_t mode) = 0;
  virtual int RemoveFolder(const std::string& path) = 0;
  // stat (followLinks) or lstat of a path; fstat when `fd` >= 0 (then `path` is not used).
  virtual int Stat(int fd, const std::string& path, struct stat* st, bool followLinks = true) = 0;
  // statx with the birth time, of an open file (fd >= 0) or of a path.
  virtual int StatTimes(int fd, const std::string& path, struct statx* sx) = 0;
  // futimens (fd >= 0) or utimensat of a path: last-access and last-write time.
  virtual int SetTimes(int fd, const std::string& path, const timespec times[2]) = 0;
  // fchmod of an open file.
  virtual int Chmod(int fd, mode_t mode) = 0;
  // access(2) with R_OK/W_OK/X_OK bits.
  virtual int Access(const std::string& path, int how) = 0;
  // The entries of a folder in the order the system lists them.
  virtual int ListFolder(const std::string& path, std::vector<FolderEntry>* entries) = 0;
  // The absolute path with every symbolic link and "." or ".." of its existing part resolved;
  // a part that does not exist yet is kept as written. 0 or -errno.
  virtual int Resolve(const std::string& path, std::string* resolved) = 0;
  // statvfs: the bytes an unprivileged user may still write on the file system that holds
  // `path` (f_bavail blocks of f_frsize bytes). 0 or -errno.
  virtual int FreeSpace(const std::string& path, uint64_t* bytes) = 0;
  // statvfs: the files (inodes) an unprivileged user may still make there (f_favail); UINT64_MAX
  // where the file system has no fixed number of them. 0 or -errno.
  virtual int FreeFileEntries(const std::string& path, uint64_t* entries) = 0;
  // mmap of the first `length` bytes (above 0) of an open file: read only and private, or shared
  // and writable. 0 with `*data` set, or -errno.
  virtual int Map(int fd, size_t length, bool writable, void** data) = 0;
  virtual int Unmap(void* data, size_t length) = 0;
  // ftruncate of an open file.
  virtual int Truncate(int fd, uint64_t length) = 0;
  // posix_fallocate of [0, length): the disk blocks are reserved, so that writing through a
  // mapping cannot run out of space (which would be a fault, not an error).
  virtual int Allocate(int fd, uint64_t length) = 0;

  // --- relative to an open folder `dirFd`; `name` is one component (no "/"), never followed when
  // it is a link.
  // openat with O_NOFOLLOW added (and O_CLOEXEC): a link at `name` fails with ELOOP.
  virtual int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode) = 0;
  // openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS: `relative` may
  // hold several components (no "." or ".."), and the kernel resolves them all in one call,
  // failing (ELOOP, EXDEV) on a link anywhere on the way and never leaving `dirFd`. -ENOSYS where
  // the kernel has no openat2 (before Linux 5.6), -EINVAL where it does not know a flag: the
  // caller then walks the components itself. Counted as kOpen.
  virtual int OpenBeneath(int dirFd, const std::string& relative, int flags) = 0;
  // A new file created exclusively (mode 0600, read and write) under `name`, which ends in XXXXXX
  // and receives the name made. A descriptor, or -errno. Counted as kMakeTemp. With `mark`, the
  // file carries it as its run mark (see SetMark) from the moment it has a name: it is made
  // unnamed (O_TMPFILE), marked, then linked in; where the file system cannot make unnamed files
  // it is marked just after it is made.
  virtual int MakeTempAt(int dirFd, std::string& name, const std::string& mark = {}) = 0;
  // renameat: `from` in `fromDir` over `to` in `toDir`.
  virtual int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) = 0;
  // unlinkat of a file (or, with `folder`, of an empty folder: counted as kRemoveFolder).
  virtual int UnlinkAt(int dirFd, const std::string& name, bool folder = false) = 0;
  virtual int MakeFolderAt(int dirFd, const std::string& name, mode_t mode) = 0;
  // fstatat with AT_SYMLINK_NOFOLLOW: a link is described, not what it leads to.
  virtual int StatAt(int dirFd, const std::string& name, struct stat* st) = 0;
  // utimensat with AT_SYMLINK_NOFOLLOW.
  virtual int SetTimesAt(int dirFd, const std::string& name, const timespec times[2]) = 0;
  // The entries of the open folder itself.
  virtual int ListFolderAt(int dirFd, std::vector<FolderEntry>* entries) = 0;
  // The build's looks at its two trees, relative to a folder it holds open, so that the system
  // looks up one name instead of the whole path again. A link at `name` is followed, as a call on
  // the path would follow it: the build reads the trees the way their paths lead.
  // openat without O_NOFOLLOW (O_CLOEXEC added). Counted as kOpen.
  virtual int OpenFollowingAt(int dirFd, const std::string& name, int flags) = 0;
  // statx with the birth time of `name` in `dirFd`. Counted as kStatTimes.
  virtual int StatTimesFollowingAt(int dirFd, const std::string& name, struct statx* sx) = 0;
  // faccessat with AT_EACCESS (the rights the run has, root's included) and AT_SYMLINK_NOFOLLOW.
  virtual int AccessAt(int dirFd, const std::string& name, int how) = 0;
  // The inode flags of an open file or folder (FS_IOC_GETFLAGS: FS_IMMUTABLE_FL, FS_APPEND_FL ...);
  // -ENOTTY or -EOPNOTSUPP where the file system keeps none.
  virtual int InodeFlags(int fd, unsigned* flags) = 0;
  // The run mark of an open file (the extended attribute "user.trelmont.run"): set, or read into
  // `*value`. -ENODATA when a file has none, -ENOTSUP where the file system keeps none.
  virtual int SetMark(int fd, const std::string& value) = 0;
  virtual int GetMark(int fd, std::string* value) = 0;
};

// The POSIX file system of the machine.
class PosixFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override;
  int MakeTemp(std::string& pattern) override;
  int MakeTempFolder(std::string& pattern) override;
  ssize_t Read(int fd, void* data, size_t size) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  ssize_t ReadAt(int fd, void* data, size_t size, uint64_t offset) override;
  int64_t Seek(int fd, int64_t offset, int whence) override;
  int Fsync(int fd) override;
  int SyncFileSystem(int fd) override;
  int StartWriteback(int fd, uint64_t offset, uint64_t length) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeFolder(const std::string& path, mode_t mode) override;
  int RemoveFolder(const std::string& path) override;
  int Stat(int fd, const std::string& path, struct stat* st, bool followLinks = true) override;
  int StatTimes(int fd, const std::string& path, struct statx* sx) override;
  int SetTimes(int fd, const std::string& path, const timespec times[2]) override;
  int Chmod(int fd, mode_t mode) override;
  int Access(const std::string& path, int how) override;
  int ListFolder(const std::string& path, std::vector<FolderEntry>* entries) override;
  int FreeSpace(const std::string& path, uint64_t* bytes) override;
  int FreeFileEntries(const std::string& path, uint64_t* entries) override;
  int Resolve(const std::string& path, std::string* resolved) override;
  int Map(int fd, size_t length, bool writable, void** data) override;
  int Unmap(void* data, size_t length) override;
  int Truncate(int fd, uint64_t length) override;
  int Allocate(int fd, uint64_t length) override;
  int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode) override;
  int OpenBeneath(int dirFd, const std::string& relative, int flags) override;
  int MakeTempAt(int dirFd, std::string& name, const std::string& mark = {}) override;
  int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) override;
  int UnlinkAt(int dirFd, const std::string& name, bool folder = false) override;
  int MakeFolderAt(int dirFd, const std::string& name, mode_t mode) override;
  int StatAt(int dirFd, const std::string& name, struct stat* st) override;
  int SetTimesAt(int dirFd, const std::string& name, const timespec times[2]) override;
  int ListFolderAt(int dirFd, std::vector<FolderEntry>* entries) override;
  int OpenFollowingAt(int dirFd, const std::string& name, int flags) override;
  int StatTimesFollowingAt(int dirFd, const std::string& name, struct statx* sx) override;
  int AccessAt(int dirFd, const std::string& name, int how) override;
  int InodeFlags(int fd, unsigned* flags) override;
  int SetMark(int fd, const std::string& value) override;
  int GetMark(int fd, std::string* value) override;

 protected:
  // Called before every system call of kind `op`: an errno value to report instead of making the
  // call (for close: after making it), or 0 to make the call. The real file system injects
  // nothing; FaultyFileSystem overrides it.
  virtual int InjectedError(FileOp op) {
    (void)op;
    return 0;
  }

 private:
  template <class Call>
  auto Retry(FileOp op, Call call) -> decltype(call());
};

// The machine's file system for callers that do not care which one they use. It holds no state.
FileSystem& RealFileSystem();

// A real file system that makes chosen calls fail: FailCall(op, k, err) makes the k-th call of
// kind `op` from then on (counting from 1) report `err` without doing anything (a close is still
// made: Linux releases the descriptor). Calls are counted per kind from construction. An
// injected EINTR is retried by the real implementation like a real interrupted call.
// Calls may come from two threads at once (a build reads files on a second thread): they are
// counted exactly, but which of two calls of one kind made at the same time is the k-th is open.
// Plans are made while no run uses the file system.
class FaultyFileSystem : public PosixFileSystem {
 public:
  void FailCall(FileOp op, int k, int err);
  // Fails every call of kind `op` from the k-th on.
  void FailFrom(FileOp op, int k, int err);
  int Calls(FileOp op) const { return m_calls[static_cast<size_t>(op)].load(); }
  // Whether a planned failure has been reported.
  bool Hit() const { return m_hit.load(); }
  // From now on FreeSpace reports at most `bytes` (a nearly full disk), whatever the disk has.
  void LimitFreeSpace(uint64_t bytes) { m_freeSpaceLimit = bytes; }
  int FreeSpace(const std::string& path, uint64_t* bytes) override;
  // From now on FreeFileEntries reports at most `entries` (a nearly full inode table).
  void LimitFreeFileEntries(uint64_t entries) { m_freeEntriesLimit = entries; }
  int FreeFileEntries(const std::string& path, uint64_t* entries) override;

 protected:
  int InjectedError(FileOp op) override;

 private:
  struct Plan {
    int from = 0;  // the first failing call number; 0: none
    int to = 0;    // the last failing call number
    int err = 0;
  };
  std::array<std::atomic<int>, static_cast<size_t>(FileOp::kCount)> m_calls{};
  std::array<Plan, static_cast<size_t>(FileOp::kCount)> m_plans{};
  std::atomic<bool> m_hit{false};
  uint64_t m_freeSpaceLimit = UINT64_MAX;
  uint64_t m_freeEntriesLimit = UINT64_MAX;
};

}  // namespace tlm
