/*
 * Turns Linux file calls into methods that return a result or a negated errno, and lets chosen
 * calls be made to fail. A method typically wraps its system call in a lambda and hands it to
 * Retry, which asks the virtual InjectedError before each attempt, so counting and planned
 * failures apply without the methods knowing of them. Lambdas whose call reports errors in another
 * way translate them into -1 with errno set. Close goes round Retry, and MakeTempAt makes some of
 * its steps directly. FaultyFileSystem supplies the counters and plans behind InjectedError, which
 * must be set before the calls they aim at.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

namespace tlm {
namespace {

// The entries of an open listing, "." and ".." left out: 0, or -1 with errno set.
int ReadEntries(DIR* dir, std::vector<FolderEntry>* entries) {
  // readdir returns null both at the end and on failure; only errno tells them apart, so it has to
  // be 0 before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries->push_back({std::move(name), entry->d_type});
    // Building the string and growing the vector may have changed errno, which would make a normal
    // end look like a failure.
    errno = 0;
  }
  return errno == 0 ? 0 : -1;
}

}  // namespace

FileSystem& RealFileSystem() {
  // Made on the first call, which the language guards against two threads arriving at once, and
  // then shared by every caller.
  static PosixFileSystem real;
  return real;
}

// Makes the call (which returns -1 and sets errno on failure, or a result >= 0) until a signal
// no longer interrupts it; its result, or the negated errno.
template <class Call>
auto PosixFileSystem::Retry(FileOp op, Call call) -> decltype(call()) {
  using R = decltype(call());
  for (;;) {
    // Asked again on each pass, so a retry counts as a further call: an injected EINTR on call 3
    // makes the retry call 4.
    int err = InjectedError(op);
    if (err == 0) {
      R rc = call();
      if (rc >= 0) return rc;
      err = errno;
    }
    if (err != EINTR) return static_cast<R>(-err);
  }
}

// `mode` matters only when `flags` can create a file, and the process's umask then takes bits away
// from it.
int PosixFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  return Retry(FileOp::kOpen, [&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

int PosixFileSystem::MakeTemp(std::string& pattern) {
  // mkostemp rewrites the X's in place; a retry starts from the pattern again.
  const std::string original = pattern;
  return Retry(FileOp::kMakeTemp, [&] {
    pattern = original;
    return ::mkostemp(pattern.data(), O_CLOEXEC);
  });
}

int PosixFileSystem::MakeTempFolder(std::string& pattern) {
  const std::string original = pattern;
  return Retry(FileOp::kMakeTempFolder, [&] {
    pattern = original;
    // mkdtemp returns a pointer, so its null is turned into the -1 that Retry understands.
    return ::mkdtemp(pattern.data()) == nullptr ? -1 : 0;
  });
}

ssize_t PosixFileSystem::Read(int fd, void* data, size_t size) {
  return Retry(FileOp::kRead, [&] { return ::read(fd, data, size); });
}

// May move fewer bytes than asked for; the short count is returned as it is, and carrying on with
// the rest is up to the caller.
ssize_t PosixFileSystem::Write(int fd, const void* data, size_t size) {
  return Retry(FileOp::kWrite, [&] { return ::write(fd, data, size); });
}

ssize_t PosixFileSystem::ReadAt(int fd, void* data, size_t size, uint64_t offset) {
  return Retry(FileOp::kRead, [&] { return ::pread(fd, data, size, static_cast<off_t>(offset)); });
}

int64_t PosixFileSystem::Seek(int fd, int64_t offset, int whence) {
  return Retry(FileOp::kSeek, [&] {
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
  });
}

int PosixFileSystem::Fsync(int fd) {
  return Retry(FileOp::kFsync, [&] { return ::fsync(fd); });
}

// To the kernel a `length` of 0 means everything from `offset` to the end of the file, not an
// empty range.
int PosixFileSystem::StartWriteback(int fd, uint64_t offset, uint64_t length) {
  return Retry(FileOp::kStartWriteback, [&] {
    return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                             SYNC_FILE_RANGE_WRITE);
  });
}

int PosixFileSystem::SyncFileSystem(int fd) {
  return Retry(FileOp::kSyncFileSystem, [&] { return ::syncfs(fd); });
}

int PosixFileSystem::Close(int fd) {
  // Linux releases the descriptor even when close reports an error (EINTR included), so close is
  // never retried: a retry could close a descriptor that was just handed out again.
  int injected = InjectedError(FileOp::kClose);
  // Made even when an error is to be injected, so that a test of a failing close does not leak the
  // descriptor.
  int rc = ::close(fd);
  int err = rc == 0 ? 0 : errno;
  // A planned error takes the place of the real outcome; an EINTR, planned or real, then counts as
  // success, since the descriptor is gone.
  if (injected != 0) err = injected;
  if (err == 0 || err == EINTR) return 0;
  return -err;
}

// Replaces an existing `to` in one step, but only within one file system: across two it fails with
// EXDEV.
int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return Retry(FileOp::kRename, [&] { return std::rename(from.c_str(), to.c_str()); });
}

int PosixFileSystem::Unlink(const std::string& path) {
  return Retry(FileOp::kUnlink, [&] { return ::unlink(path.c_str()); });
}

int PosixFileSystem::MakeFolder(const std::string& path, mode_t mode) {
  return Retry(FileOp::kMakeFolder, [&] { return ::mkdir(path.c_str(), mode); });
}

int PosixFileSystem::RemoveFolder(const std::string& path) {
  return Retry(FileOp::kRemoveFolder, [&] { return ::rmdir(path.c_str()); });
}

int PosixFileSystem::Stat(int fd, const std::string& path, struct stat* st, bool followLinks) {
  return Retry(FileOp::kStat, [&] {
    if (fd >= 0) return ::fstat(fd, st);
    return followLinks ? ::stat(path.c_str(), st) : ::lstat(path.c_str(), st);
  });
}

// What the looks at a file's times ask for: its size and kind, and every time with the birth time.
constexpr unsigned kStatTimesMask = STATX_BASIC_STATS | STATX_BTIME;

// Success does not promise a birth time: where the file system keeps none, STATX_BTIME is missing
// from the stx_mask the kernel fills in.
int PosixFileSystem::StatTimesFollowingAt(int dirFd, const std::string& name, struct statx* sx) {
  return Retry(FileOp::kStatTimes,
               [&] { return ::statx(dirFd, name.c_str(), 0, kStatTimesMask, sx); });
}

int PosixFileSystem::StatTimes(int fd, const std::string& path, struct statx* sx) {
  return Retry(FileOp::kStatTimes, [&] {
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself. The path form passes no
    // flags, so a link at its end is followed.
    return fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, kStatTimesMask, sx)
                   : ::statx(AT_FDCWD, path.c_str(), 0, kStatTimesMask, sx);
  });
}

// times[0] is the last access and times[1] the last write. A link at `path` is followed, unlike in
// SetTimesAt.
int PosixFileSystem::SetTimes(int fd, const std::string& path, const timespec times[2]) {
  return Retry(FileOp::kSetTimes, [&] {
    return fd >= 0 ? ::futimens(fd, times) : ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  });
}

int PosixFileSystem::Chmod(int fd, mode_t mode) {
  return Retry(FileOp::kChmod, [&] { return ::fchmod(fd, mode); });
}

// Checks with the real user and group of the process, whereas AccessAt uses the effective ones.
int PosixFileSystem::Access(const std::string& path, int how) {
  return Retry(FileOp::kAccess, [&] { return ::access(path.c_str(), how); });
}

int PosixFileSystem::Resolve(const std::string& path, std::string* resolved) {
  return Retry(FileOp::kResolve, [&] {
    std::error_code ec;
    std::filesystem::path out = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
      // The library reports through `ec`; the value is moved to errno, where Retry looks for it.
      // `*resolved` is left untouched on failure.
      errno = ec.value();
      return -1;
    }
    *resolved = out.string();
    return 0;
  });
}

int PosixFileSystem::ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
  return Retry(FileOp::kListFolder, [&] {
    // Cleared on each attempt, so that a listing interrupted halfway does not leave its entries in
    // twice.
    entries->clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return -1;
    return ReadEntries(dir.get(), entries);
  });
}

int PosixFileSystem::FreeSpace(const std::string& path, uint64_t* bytes) {
  struct statvfs vfs {};
  int rc = Retry(FileOp::kFreeSpace, [&] { return ::statvfs(path.c_str(), &vfs); });
  // The cast comes before the multiplication, so the product is worked out in 64 bits: 1000 free
  // blocks of 4096 bytes give 4096000.
  if (rc < 0) return rc;
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return 0;
}

// Counted as kFreeSpace, so a failure planned for that kind hits whichever of this and FreeSpace
// makes the k-th call.
int PosixFileSystem::FreeFileEntries(const std::string& path, uint64_t* entries) {
  struct statvfs vfs {};
  int rc = Retry(FileOp::kFreeSpace, [&] { return ::statvfs(path.c_str(), &vfs); });
  if (rc < 0) return rc;
  // A file system that makes its inodes as it needs them (btrfs) reports none in all.
  *entries = vfs.f_files == 0 ? UINT64_MAX : static_cast<uint64_t>(vfs.f_favail);
  return 0;
}

int FaultyFileSystem::FreeFileEntries(const std::string& path, uint64_t* entries) {
  // The class name is needed: a plain call would come back to this override without end. Planned
  // failures still apply, as the base goes through Retry.
  int rc = PosixFileSystem::FreeFileEntries(path, entries);
  if (rc == 0) *entries = std::min(*entries, m_freeEntriesLimit);
  return rc;
}

int FaultyFileSystem::FreeSpace(const std::string& path, uint64_t* bytes) {
  int rc = PosixFileSystem::FreeSpace(path, bytes);
  // The limit only lowers the figure: with a limit of 10, a disk with 5000 bytes free reports 10
  // and one with 3 reports 3. The initial UINT64_MAX changes nothing.
  if (rc == 0) *bytes = std::min(*bytes, m_freeSpaceLimit);
  return rc;
}

int PosixFileSystem::Map(int fd, size_t length, bool writable, void** data) {
  return Retry(FileOp::kMap, [&] {
    void* at = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                      writable ? MAP_SHARED : MAP_PRIVATE, fd, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so a null check would miss it.
    if (at == MAP_FAILED) return -1;
    *data = at;
    return 0;
  });
}

int PosixFileSystem::Unmap(void* data, size_t length) {
  return Retry(FileOp::kUnmap, [&] { return ::munmap(data, length); });
}

// Lengthening a file this way leaves a hole that reads as zeros and reserves no blocks; Allocate
// is the call that reserves them.
int PosixFileSystem::Truncate(int fd, uint64_t length) {
  return Retry(FileOp::kTruncate, [&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
}

// Grows a file shorter than `length` but never shrinks one: 100 bytes become 4096 for a length of
// 4096, while 8192 stay 8192. A length of 0 fails with EINVAL.
int PosixFileSystem::Allocate(int fd, uint64_t length) {
  return Retry(FileOp::kAllocate, [&] {
    // posix_fallocate reports its error as its result, not through errno.
    int err = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    if (err == 0) return 0;
    errno = err;
    return -1;
  });
}

// O_NOFOLLOW guards only the last component, which is why `name` must be a single one; OpenBeneath
// covers longer paths.
int PosixFileSystem::OpenAt(int dirFd, const std::string& name, int flags, mode_t mode) {
  return Retry(FileOp::kOpen,
               [&] { return ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
}

// No mode is passed on, so `flags` must not contain O_CREAT or O_TMPFILE.
int PosixFileSystem::OpenFollowingAt(int dirFd, const std::string& name, int flags) {
  return Retry(FileOp::kOpen, [&] { return ::openat(dirFd, name.c_str(), flags | O_CLOEXEC); });
}

int PosixFileSystem::OpenBeneath(int dirFd, const std::string& relative, int flags) {
  return Retry(FileOp::kOpen, [&] {
    // Zeroed because openat2, unlike openat, refuses what it does not expect, such as a mode
    // without a creating flag. The size passed along tells the kernel which layout of the
    // structure this is.
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how));
  });
}

namespace {

// Shared by MakeTempAt, SetMark and GetMark; under another name, marks already on disk would no
// longer be found. Attributes under "user." need no special privilege, only write access to the
// file.
constexpr char kMarkAttribute[] = "user.trelmont.run";
// 26 + 26 + 10 = 62 characters, the number RandomName divides by; the two must change together.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `pattern` with its trailing XXXXXX replaced by six random letters or digits (as mkstemp makes
// them, so that IsRebuiltFileName knows the name).
// The letters come from a generator of each thread's own, seeded once from the system: a name
// only has to be unlikely to be taken (a taken one is tried again, and the file is made
// exclusively), so a call to the system per file would buy nothing.
std::string RandomName(const std::string& pattern) {
  thread_local std::mt19937_64 generator = [] {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      // The process id fills the upper half, so processes whose std::rand yields the same number
      // still get different seeds. It is widened before the shift, which would overflow an int.
      seed = static_cast<uint64_t>(std::rand()) ^ static_cast<uint64_t>(::getpid()) << 32;
    }
    return std::mt19937_64(seed);
  }();
  uint64_t random = generator();
  std::string name = pattern;
  // Each letter uses up one byte, six of the eight drawn. A byte of 65 gives 65 % 62 = 3, the
  // letter D.
  for (size_t i = 0; i < 6; ++i, random >>= 8) {
    name[name.size() - 6 + i] = kLetters[(random & 0xFF) % 62];
  }
  return name;
}

}  // namespace

int PosixFileSystem::MakeTempAt(int dirFd, std::string& name, const std::string& mark) {
  const std::string original = name;
  // RandomName overwrites the last six characters unchecked, and with a shorter name its index
  // would wrap below zero.
  if (original.size() < 6 || original.compare(original.size() - 6, 6, "XXXXXX") != 0) {
    return -EINVAL;
  }
  if (!mark.empty()) {
    // Unnamed first, marked, then linked in: a kill at any moment leaves no unmarked file.
    int fd = Retry(FileOp::kMakeTemp,
                   [&] { return ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd >= 0) {
      if (::fsetxattr(fd, kMarkAttribute, mark.data(), mark.size(), 0) != 0) {
        ::close(fd);
        fd = -1;  // no marks here: made the plain way below
      }
    }
    if (fd >= 0) {
      // The file has no name yet, so linkat reaches it through its entry in /proc;
      // AT_SYMLINK_FOLLOW makes it link the file behind that entry, not the entry itself.
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      for (int attempt = 0; attempt < 100; ++attempt) {
        name = RandomName(original);
        if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          return fd;
        }
        // Only a taken name is worth another try: linkat never replaces an existing file, and
        // other errors would come back with each name.
        if (errno != EEXIST) break;
      }
      // Saved before close can change it. After 100 taken names it is EEXIST, which is returned
      // below.
      const int err = errno;
      ::close(fd);
      // These three mean that linking in does not work here, for instance without /proc, so the
      // plain way gets its turn; other errors are final.
      if (err != EPERM && err != ENOENT && err != EOPNOTSUPP) return -err;
    } else if (fd < -1) {
      const int err = -fd;
      // These errors show that the kernel or file system does not make unnamed files, which the
      // plain way does not need. Others, such as a full disk, are reported at once.
      if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return fd;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = RandomName(original);
    int rc = Retry(FileOp::kMakeTemp, [&] {
      // O_EXCL makes the call fail on an existing name, a link included, so the descriptor always
      // belongs to a new file.
      name = candidate;
      return ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    });
    // The mark is best effort here: the file is handed out even where the file system keeps no
    // attributes.
    if (rc >= 0 && !mark.empty()) (void)SetMark(rc, mark);
    if (rc != -EEXIST) return rc;
  }
  return -EEXIST;
}

// Works on the names themselves: a link at `to` is replaced, and what it leads to is left alone.
int PosixFileSystem::RenameAt(int fromDir, const std::string& from, int toDir,
                              const std::string& to) {
  return Retry(FileOp::kRename,
               [&] { return ::renameat(fromDir, from.c_str(), toDir, to.c_str()); });
}

// `folder` picks both the kind counted and the flag; without AT_REMOVEDIR the kernel refuses to
// remove a folder.
int PosixFileSystem::UnlinkAt(int dirFd, const std::string& name, bool folder) {
  return Retry(folder ? FileOp::kRemoveFolder : FileOp::kUnlink,
               [&] { return ::unlinkat(dirFd, name.c_str(), folder ? AT_REMOVEDIR : 0); });
}

int PosixFileSystem::MakeFolderAt(int dirFd, const std::string& name, mode_t mode) {
  return Retry(FileOp::kMakeFolder, [&] { return ::mkdirat(dirFd, name.c_str(), mode); });
}

int PosixFileSystem::StatAt(int dirFd, const std::string& name, struct stat* st) {
  return Retry(FileOp::kStat,
               [&] { return ::fstatat(dirFd, name.c_str(), st, AT_SYMLINK_NOFOLLOW); });
}

int PosixFileSystem::SetTimesAt(int dirFd, const std::string& name, const timespec times[2]) {
  return Retry(FileOp::kSetTimes,
               [&] { return ::utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW); });
}

int PosixFileSystem::ListFolderAt(int dirFd, std::vector<FolderEntry>* entries) {
  return Retry(FileOp::kListFolder, [&] {
    entries->clear();
    // fdopendir takes the descriptor over: a descriptor of its own, opened afresh, so that the
    // listing starts at the beginning and the caller's stays open.
    int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return -1;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), ::closedir);
    // Only a successful fdopendir hands `own` to the DIR, whose closedir then closes it; after a
    // failure it still has to be closed here.
    if (!dir) {
      ::close(own);
      return -1;
    }
    return ReadEntries(dir.get(), entries);
  });
}

int PosixFileSystem::AccessAt(int dirFd, const std::string& name, int how) {
  return Retry(FileOp::kAccess, [&] {
    return ::faccessat(dirFd, name.c_str(), how, AT_EACCESS | AT_SYMLINK_NOFOLLOW);
  });
}

int PosixFileSystem::InodeFlags(int fd, unsigned* flags) {
  return Retry(FileOp::kInodeFlags, [&] {
    // An int, although the request is declared with a long: the kernel writes an int.
    int value = 0;
    int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &value);
    if (rc == 0) *flags = static_cast<unsigned>(value);
    return rc;
  });
}

// The flags of 0 let the call both create the mark and replace an earlier one.
int PosixFileSystem::SetMark(int fd, const std::string& value) {
  return Retry(FileOp::kMark,
               [&] { return ::fsetxattr(fd, kMarkAttribute, value.data(), value.size(), 0); });
}

int PosixFileSystem::GetMark(int fd, std::string* value) {
  return Retry(FileOp::kMark, [&] {
    // A value longer than the buffer fails with ERANGE instead of being cut short.
    char buffer[4096];
    ssize_t n = ::fgetxattr(fd, kMarkAttribute, buffer, sizeof buffer);
    if (n < 0) return -1;
    // Assigned by length, so zero bytes survive; an empty mark gives 0 and an empty string, unlike
    // the -ENODATA of a file without one.
    value->assign(buffer, static_cast<size_t>(n));
    return 0;
  });
}

// `k` counts from 1: after 3 calls, k = 1 plans call 4. Each kind holds one plan, so a new one
// replaces the last, whether made here or by FailFrom.
void FaultyFileSystem::FailCall(FileOp op, int k, int err) {
  int at = Calls(op) + k;
  m_plans[static_cast<size_t>(op)] = Plan{at, at, err};
}

// Not meant for EINTR: Retry would ask again and meet the same planned error each time.
void FaultyFileSystem::FailFrom(FileOp op, int k, int err) {
  m_plans[static_cast<size_t>(op)] = Plan{Calls(op) + k, INT32_MAX, err};
}

int FaultyFileSystem::InjectedError(FileOp op) {
  const size_t i = static_cast<size_t>(op);
  // The atomic increment gives each call its own number, even from two threads. The plans have no
  // such protection, hence the rule to set them before a run.
  const int call = ++m_calls[i];
  const Plan& plan = m_plans[i];
  // With from = 4 and to = 4 only call 4 fails; call 5 goes through again.
  if (plan.from == 0 || call < plan.from || call > plan.to) return 0;
  m_hit = true;
  return plan.err;
}

}  // namespace tlm
