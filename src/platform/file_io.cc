#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tlm {
namespace {

// `err` is a positive errno, so callers negate what the FileSystem returned. `what` ends in a
// newline, which puts the path on a line of its own and the reason on the next.
Status Failure(const char* what, const std::filesystem::path& path, int err) {
  return Status::FromErrno(err, std::string(what) + path.string() + "\n" + SystemErrorText(err));
}

int Flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kReadWrite:
      return O_RDWR;
    case OpenMode::kCreate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kCreateReadWrite:
      return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::kAppend:
      // O_APPEND sends each write to the current end of the file, so a Seek() does not change
      // where WriteAll() puts its bytes.
      return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

}  // namespace

std::string SystemErrorText(int err) {
  // The messages around this text are Chinese; the C library's English texts would not fit them.
  switch (err) {
    case ENOENT:
      return "文件或文件夹不存在。";
    case EACCES:
    case EPERM:
      return "没有访问权限。";
    case EROFS:
      return "文件系统是只读的。";
    case ENOSPC:
      return "磁盘空间不足，或者文件系统不能再建立文件。";
    case EDQUOT:
      return "超出了磁盘配额。";
    case EEXIST:
      return "文件已经存在。";
    case EISDIR:
      return "这是一个文件夹。";
    case ENOTDIR:
      return "路径中的某一部分不是文件夹。";
    case ENAMETOOLONG:
      return "文件名太长。";
    case ELOOP:
      return "符号链接太多或指向自身。";
    case EBUSY:
    case ETXTBSY:
      return "文件正在被使用。";
    case EMFILE:
    case ENFILE:
      return "打开的文件太多。";
    case ENOMEM:
      return "内存不足。";
    case EIO:
      return "读写设备时出错。";
    case EXDEV:
      return "不能跨文件系统移动文件。";
    case ENOEXEC:
      return "这不是可以执行的程序。";
    case EFBIG:
      return "文件太大。";
    default:
      return "系统错误（代码 " + std::to_string(err) + "）。";
  }
}

namespace {

// The most one write hands to the system at a time. The file's cache takes the pages of a write
// in pieces (folios) as large as the write allows, and on this kind of virtual machine pieces of
// 2 MiB and more, taken from the blocks of free memory the system gave back to the host, cost
// about 2 ms a MiB to get again once that has happened: 116 MiB written in writes of 2 or 4 MiB
// took 210-280 ms, in writes of 1 MiB 19-20 ms (once in five 231 ms), of 512 or 256 KiB 19-21
// ms. The inflated document came in writes of up to 4 MiB: libLLVM's apply took 0.28-0.32 s
// after memory had been freed a while before, 0.14-0.16 s with writes of at most 1 MiB.
constexpr size_t kLargestWrite = size_t{1} << 20;

// The span a change time must lie before the moment it was seen: more than twice the tick of
// the kernel's clock that stamps the times (a tick is at most 10 ms), on a file system of fine
// times; more than two seconds where the times may be kept in whole seconds or in two.
constexpr int64_t kFineSettleNanos = 25'000'000;
constexpr int64_t kCoarseSettleNanos = 3'000'000'000;

int64_t Nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  id.mode = st.st_mode;
  return id;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return dev == other.dev && ino == other.ino && size == other.size && mode == other.mode &&
         Nanos(mtime) == Nanos(other.mtime) && Nanos(ctime) == Nanos(other.ctime);
}

bool FileIdentity::Settled(const timespec& seenAt) const {
  // The change time is the system's own stamp, to its file system's granule: one with a part of a
  // millisecond comes from a file system of fine times (FAT's and exFAT's stamps are whole
  // hundredths at best), whose last-write time then has the same granule even where it carries
  // no fraction: that was set, as archives and package tools set it (every file of a .deb).
  const bool fineChange = ctime.tv_nsec % 1'000'000 != 0;
  const bool coarse = !fineChange && (mtime.tv_nsec == 0 || ctime.tv_nsec == 0);
  const int64_t span = coarse ? kCoarseSettleNanos : kFineSettleNanos;
  const int64_t latest = std::max(Nanos(mtime), Nanos(ctime));
  return latest < Nanos(seenAt) - span;
}

timespec IdentityClock() {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

Result<File> File::Open(FileSystem& fs, const std::filesystem::path& path, OpenMode mode,
                        unsigned perms) {
  // A fifo or a device named like a file must never block the run: the open does not wait for a
  // writer (O_NONBLOCK), and whatever the open found is looked at before it is used. For a
  // regular file O_NONBLOCK changes nothing.
  return Opened(fs, fs.Open(path.string(), Flags(mode) | O_NONBLOCK, perms), path, mode);
}

Result<File> File::OpenAt(FileSystem& fs, int dirFd, const std::string& name,
                          const std::filesystem::path& shownPath, OpenMode mode, unsigned perms) {
  return Opened(fs, fs.OpenAt(dirFd, name, Flags(mode) | O_NONBLOCK, perms), shownPath, mode);
}

Result<File> File::Opened(FileSystem& fs, int fd, const std::filesystem::path& path,
                          OpenMode mode) {
  if (fd < 0) {
    bool creating = mode == OpenMode::kCreate || mode == OpenMode::kCreateReadWrite;
    return Failure(creating ? "无法创建下列文件：\n" : "无法打开下列文件：\n", path, -fd);
  }
  struct stat st {};
  int rc = fs.Stat(fd, {}, &st);
  if (rc < 0) {
    (void)fs.Close(fd);
    return Failure("无法打开下列文件：\n", path, -rc);
  }
  if (!S_ISREG(st.st_mode)) {
    (void)fs.Close(fd);
    return Status::Error(ErrorKind::kRefused,
                         "无法打开下列文件：\n" + path.string() + "\n它不是普通文件。");
  }
  File file(fs, fd, path);
  file.m_sizeAtOpen = static_cast<uint64_t>(st.st_size);
  file.m_identityAtOpen = FileIdentity::Of(st);
  file.m_identitySeenAt = IdentityClock();
  return file;
}

// The path taken as it is written, not made into a std::filesystem::path (which splits it).
File File::SeenFile(FileSystem& fs, int fd, const std::string& path, uint64_t size) {
  File file;
  file.m_fs = &fs;
  file.m_fd = fd;
  file.m_path = path;
  file.m_sizeAtOpen = size;
  return file;
}

Result<File> File::OpenSeenForReading(FileSystem& fs, const std::string& path, uint64_t size) {
  // O_NONBLOCK as in Open: should the path have become a fifo since the stat, the open does not
  // wait for a writer, and the read that follows finds no bytes.
  int fd = fs.Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return Failure("无法打开下列文件：\n", path, -fd);
  return SeenFile(fs, fd, path, size);
}

Result<File> File::OpenSeenForReadingAt(FileSystem& fs, int dirFd, const std::string& name,
                                        const std::string& path, uint64_t size) {
  int fd = fs.OpenFollowingAt(dirFd, name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return Failure("无法打开下列文件：\n", path, -fd);
  return SeenFile(fs, fd, path, size);
}

File::File(File&& other) noexcept
    : m_fs(other.m_fs),
      m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_sizeAtOpen(other.m_sizeAtOpen),
      m_identityAtOpen(other.m_identityAtOpen),
      m_identitySeenAt(other.m_identitySeenAt) {
  other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) (void)m_fs->Close(m_fd);
    m_fs = other.m_fs;
    m_fd = other.m_fd;
    m_path = std::move(other.m_path);
    m_sizeAtOpen = other.m_sizeAtOpen;
    m_identityAtOpen = other.m_identityAtOpen;
    m_identitySeenAt = other.m_identitySeenAt;
    other.m_fd = -1;
  }
  return *this;
}

File::~File() {
  if (m_fd >= 0) (void)m_fs->Close(m_fd);
}

Status File::Read(void* data, size_t size, size_t* got) {
  size_t done = 0;
  auto* bytes = static_cast<char*>(data);
  // One read may return fewer bytes than asked for, so the loop goes on until the request is full
  // or a read returns 0: a request for 100 bytes may take a read of 60 and one of 40. On failure
  // `*got` tells how many bytes arrived before it.
  while (done < size) {
    ssize_t n = m_fs->Read(m_fd, bytes + done, size - done);
    if (n < 0) {
      *got = done;
      return Failure("读取下列文件时出错：\n", m_path, static_cast<int>(-n));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return Status::Ok();
}

Status File::ReadExact(void* data, size_t size) {
  size_t got = 0;
  Status st = Read(data, size, &got);
  if (!st) return st;
  if (got != size) {
    return Status::Error(ErrorKind::kDamaged, "下列文件意外结束：\n" + m_path);
  }
  return Status::Ok();
}

Status File::ReadAt(uint64_t offset, void* data, size_t size, size_t* got, size_t enough) {
  size_t done = 0;
  auto* bytes = static_cast<char*>(data);
  // A short read is only taken as the end of the file once `enough` bytes are in: before that it
  // is asked again, as a read that stopped early for any other reason must be.
  while (done < size && (done == 0 || done < enough)) {
    ssize_t n = m_fs->ReadAt(m_fd, bytes + done, size - done, offset + done);
    if (n < 0) {
      *got = done;
      return Failure("读取下列文件时出错：\n", m_path, static_cast<int>(-n));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return Status::Ok();
}

Status File::ReadExactAt(uint64_t offset, void* data, size_t size) {
  size_t got = 0;
  Status st = ReadAt(offset, data, size, &got);
  if (!st) return st;
  if (got != size) {
    return Status::Error(ErrorKind::kDamaged, "下列文件意外结束：\n" + m_path);
  }
  return Status::Ok();
}

Status File::WriteAll(const void* data, size_t size) {
  size_t done = 0;
  auto* bytes = static_cast<const char*>(data);
  while (done < size) {
    ssize_t n = m_fs->Write(m_fd, bytes + done, std::min(size - done, kLargestWrite));
    if (n < 0) return Failure("写入下列文件时出错：\n", m_path, static_cast<int>(-n));
    // A write that moves nothing would loop for ever; the disk is full.
    if (n == 0) return Failure("写入下列文件时出错：\n", m_path, ENOSPC);
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::Seek(uint64_t offset) {
  // The cast below would make a larger offset negative, so it is refused first, with the errno
  // lseek gives for a negative position.
  if (offset > uint64_t(INT64_MAX)) return Failure("定位下列文件时出错：\n", m_path, EINVAL);
  int64_t rc = m_fs->Seek(m_fd, static_cast<int64_t>(offset), SEEK_SET);
  if (rc < 0) return Failure("定位下列文件时出错：\n", m_path, static_cast<int>(-rc));
  return Status::Ok();
}

Status File::Truncate(uint64_t length) {
  int rc = m_fs->Truncate(m_fd, length);
  if (rc < 0) return Failure("写入下列文件时出错：\n", m_path, -rc);
  return Status::Ok();
}

Status File::Sync() {
  int rc = m_fs->Fsync(m_fd);
  if (rc < 0) return Failure("写入下列文件时出错：\n", m_path, -rc);
  return Status::Ok();
}

Status File::SyncFileSystem() {
  int rc = m_fs->SyncFileSystem(m_fd);
  if (rc < 0) return Failure("写入下列文件时出错：\n", m_path, -rc);
  return Status::Ok();
}

void File::StartWriteback(uint64_t offset, uint64_t length) {
  (void)m_fs->StartWriteback(m_fd, offset, length);
}

Result<uint64_t> File::Tell() const {
  int64_t pos = m_fs->Seek(m_fd, 0, SEEK_CUR);
  if (pos < 0) return Failure("定位下列文件时出错：\n", m_path, static_cast<int>(-pos));
  return static_cast<uint64_t>(pos);
}

Result<uint64_t> File::Size() const {
  struct stat st {};
  int rc = m_fs->Stat(m_fd, {}, &st);
  if (rc < 0) return Failure("无法读取下列文件的长度：\n", m_path, -rc);
  return static_cast<uint64_t>(st.st_size);
}

Status File::Close() {
  if (m_fd < 0) return Status::Ok();
  int fd = m_fd;
  // The descriptor is given up before the result is known, because Linux frees it even when close
  // fails; a second Close() or the destructor then does nothing.
  m_fd = -1;
  int rc = m_fs->Close(fd);
  if (rc < 0) return Failure("关闭下列文件时出错：\n", m_path, -rc);
  return Status::Ok();
}

Result<FileMapping> FileMapping::Map(File& file, uint64_t size, bool writable) {
  FileMapping mapping;
  // mmap refuses a length of 0 with EINVAL, so an empty file gets the empty mapping, which Reset()
  // and AdviseSequential() pass over.
  if (size == 0) return mapping;
  // Where size_t has 64 bits this is never true. With 32 bits it keeps the cast below from cutting
  // the length, for example 4 GiB + 1 down to 1.
  if (size > SIZE_MAX) return Failure("无法映射下列文件：\n", file.path(), EFBIG);
  void* data = nullptr;
  int rc = file.fs().Map(file.fd(), static_cast<size_t>(size), writable, &data);
  if (rc < 0) return Failure("无法映射下列文件：\n", file.path(), -rc);
  mapping.m_fs = &file.fs();
  mapping.m_data = data;
  mapping.m_size = static_cast<size_t>(size);
  return mapping;
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_fs(other.m_fs), m_data(other.m_data), m_size(other.m_size) {
  other.m_data = nullptr;
  other.m_size = 0;
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    // The mapping held so far must go back through the file system it came from, so this comes
    // before m_fs is overwritten.
    Reset();
    m_fs = other.m_fs;
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = nullptr;
    other.m_size = 0;
  }
  return *this;
}

void FileMapping::AdviseSequential() const {
  if (m_data != nullptr) (void)::madvise(m_data, m_size, MADV_SEQUENTIAL);
}

void FileMapping::Reset() {
  // An unmap fails only for a range that is no mapping; nothing is lost either way.
  if (m_data != nullptr) (void)m_fs->Unmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

Result<struct stat> StatPath(FileSystem& fs, const std::string& path, bool followLinks) {
  struct stat st {};
  int rc = fs.Stat(-1, path, &st, followLinks);
  if (rc < 0) return Failure("无法读取下列文件的属性：\n", path, -rc);
  return st;
}

bool IsWriteProtected(FileSystem& fs, const std::string& path) {
  struct stat st {};
  // A path whose stat fails, a missing one included, counts as not write-protected.
  return fs.Stat(-1, path, &st) == 0 && IsWriteProtected(st);
}

bool IsWriteProtected(const struct stat& st) {
  // Only the owner's write bit counts: 0444 is protected and 0644 is not, while 0464 is protected
  // although the group may write.
  return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

Status CopyBytes(File& from, File& to, uint64_t length,
                 const std::function<void(size_t)>& onChunk) {
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(length, kTransferChunk)));
  return CopyBytes(from, to, length, buffer, onChunk);
}

Status CopyBytes(File& from, File& to, uint64_t length, std::vector<char>& buffer,
                 const std::function<void(size_t)>& onChunk) {
  // The buffer grows only when it can hold neither a full chunk nor the whole copy. An empty one
  // therefore grows whenever length > 0, which keeps `want` below at 1 or more and lets the loop
  // end.
  if (buffer.size() < kTransferChunk && buffer.size() < length) {
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(length, kTransferChunk)));
  }
  while (length > 0) {
    // The caller's buffer may be larger than a chunk, so both limits apply: 150000 bytes go as
    // 64000, 64000 and 22000.
    size_t want = static_cast<size_t>(
        std::min<uint64_t>(length, std::min<size_t>(buffer.size(), kTransferChunk)));
    Status st = from.ReadExact(buffer.data(), want);
    if (!st) return st;
    st = to.WriteAll(buffer.data(), want);
    if (!st) return st;
    if (onChunk) onChunk(want);
    length -= want;
  }
  return Status::Ok();
}

Result<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  auto file = File::Open(path, OpenMode::kRead);
  if (!file) return file.status();
  auto size = file->Size();
  if (!size) return size.status();
  std::vector<uint8_t> data(static_cast<size_t>(*size));
  size_t got = 0;
  Status st = file->Read(data.data(), data.size(), &got);
  if (!st) return st;
  // The file may have shrunk since Size() was asked; the vector is cut to the bytes really read.
  // Bytes added since then are not read.
  data.resize(got);
  return data;
}

Status WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size) {
  auto file = File::Open(path, OpenMode::kCreate);
  if (!file) return file.status();
  Status st = file->WriteAll(data, size);
  if (!st) return st;
  // The close is part of the result, since some file systems report a failed write only then and
  // the destructor would drop the error.
  return file->Close();
}

}  // namespace tlm
