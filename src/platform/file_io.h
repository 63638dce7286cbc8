#pragma once
// Files through one narrow layer. Every read, write, seek and close is checked; a failure comes
// back as a Status whose text names the file and the system's reason, never as an exception or a
// silent short count. A File owns its descriptor; the destructor closes it and ignores errors
// (call Close() where the result of the close matters, as after writing).
//
// Every call goes through the FileSystem the file was opened with (the run's, from its
// RunContext); the overloads without one use the machine's file system.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tlm {

// Copies move at most this many bytes per read and per write (the format's transfer buffer).
inline constexpr size_t kTransferChunk = 64000;

// What tells one state of a file from another without reading it: which file it is (device and
// inode), its size and its last-write and change times. Every write, truncation, change of times
// or of rights moves the change time, which no caller can set back; a rename of another file over
// the name changes the inode. So a file whose identity is as it was when it was read still holds
// what was read, provided no change could have left the times as they were: see Settled().
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t size = 0;
  timespec mtime{};
  timespec ctime{};
  mode_t mode = 0;  // type and permission bits (a change of them moves the change time too)

  static FileIdentity Of(const struct stat& st);
  bool operator==(const FileIdentity& other) const;

  // Whether a change after `seenAt` (the moment the identity was taken) is certain to show in it.
  // A file system keeps its times to a granule (a tick of the kernel's clock, 2 s on FAT): a file
  // changed in the granule it was looked at in may change again within it and keep its times.
  // So an identity counts only once its times lie a safe span before `seenAt`; one whose times
  // carry no fraction of a second may come from a file system of whole seconds (or two), unless
  // its change time, which the system alone stamps, has a part of a millisecond.
  bool Settled(const timespec& seenAt) const;
};

// The moment now, for FileIdentity::Settled.
timespec IdentityClock();

enum class OpenMode {
  kRead,             // existing file, read only
  kReadWrite,        // existing file, read and write
  kCreate,           // create or truncate, write only
  kCreateReadWrite,  // create or truncate, read and write
  kAppend,           // create if missing, writes go to the end
};

class File {
 public:
  File() = default;
  static Result<File> Open(FileSystem& fs, const std::filesystem::path& path, OpenMode mode,
                           unsigned perms = 0666);
  static Result<File> Open(const std::filesystem::path& path, OpenMode mode,
                           unsigned perms = 0666) {
    return Open(RealFileSystem(), path, mode, perms);
  }
  // The same for `name` inside the open folder `dirFd`, never through a link at `name`;
  // `shownPath` names the file in messages and is the File's path().
  static Result<File> OpenAt(FileSystem& fs, int dirFd, const std::string& name,
                             const std::filesystem::path& shownPath, OpenMode mode,
                             unsigned perms = 0666);
  // Opens for reading a file that a stat of its path has just found to be a regular file of
  // `size` bytes, without asking the system again: SizeAtOpen() is that size. Only for files that
  // are read whole into memory, never mapped: a file shortened since the stat shows up as a short
  // read, which the reader reports.
  static Result<File> OpenSeenForReading(FileSystem& fs, const std::string& path, uint64_t size);
  // The same for `name` inside the open folder `dirFd`, a link at `name` followed as on the path
  // (FileSystem::OpenFollowingAt); `path` names the file in messages and is the File's path().
  static Result<File> OpenSeenForReadingAt(FileSystem& fs, int dirFd, const std::string& name,
                                           const std::string& path, uint64_t size);
  // Takes over an open descriptor of `fs` (for example one made by MakeTemp).
  File(FileSystem& fs, int fd, const std::filesystem::path& path)
      : m_fs(&fs), m_fd(fd), m_path(path.string()) {}
  File(int fd, std::filesystem::path path) : File(RealFileSystem(), fd, std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  std::filesystem::path path() const { return m_path; }

  // Reads up to `size` bytes; `*got` < size only at the end of the file.
  Status Read(void* data, size_t size, size_t* got);
  // Reads exactly `size` bytes; the end of the file before that is a failure.
  Status ReadExact(void* data, size_t size);
  // Reads up to `size` bytes at `offset` (fewer only at the end of the file), leaving the
  // position where it was.
  Status ReadAt(uint64_t offset, void* data, size_t size, size_t* got) {
    return ReadAt(offset, data, size, got, size);
  }
  // The same, but content with the first `enough` bytes (at most `size`): a read that gives at
  // least that many is not followed by another to find the end of the file. A caller that knows
  // where the file ends asks for a little more than that and learns from one call that it ends
  // there.
  Status ReadAt(uint64_t offset, void* data, size_t size, size_t* got, size_t enough);
  // Reads exactly `size` bytes at `offset`, leaving the position where it was; a file that ends
  // before fails as ReadExact does.
  Status ReadExactAt(uint64_t offset, void* data, size_t size);
  Status WriteAll(const void* data, size_t size);
  Status Seek(uint64_t offset);
  // Cuts the file to `length` bytes or extends it with zero bytes; the position stays.
  Status Truncate(uint64_t length);
  // Flushes the content to the disk (fsync).
  Status Sync();
  // Flushes the whole file system that holds this file (see FileSystem::SyncFileSystem).
  Status SyncFileSystem();
  // Starts writing `length` bytes from `offset` out to the disk (see FileSystem::StartWriteback).
  // A hint whose failure changes nothing: the flush that follows reports any write error.
  void StartWriteback(uint64_t offset, uint64_t length);
  Result<uint64_t> Tell() const;
  Result<uint64_t> Size() const;
  // The size Open saw when it looked at the file (it looks at every file it opens); none for a
  // file taken over from a descriptor. For a file this run only reads, it spares asking again.
  std::optional<uint64_t> SizeAtOpen() const { return m_sizeAtOpen; }
  // The identity Open saw when it looked at the file (none for a file taken over or opened as
  // seen), and the moment it did.
  const std::optional<FileIdentity>& IdentityAtOpen() const { return m_identityAtOpen; }
  const timespec& IdentitySeenAt() const { return m_identitySeenAt; }
  Status Close();
  FileSystem& fs() const { return *m_fs; }

 private:
  // An open descriptor of a file found to have `size` bytes (OpenSeenForReading, ...At).
  static File SeenFile(FileSystem& fs, int fd, const std::string& path, uint64_t size);
  // What Open and OpenAt do with the descriptor (or -errno) the system gave them.
  static Result<File> Opened(FileSystem& fs, int fd, const std::filesystem::path& path,
                             OpenMode mode);

  FileSystem* m_fs = &RealFileSystem();
  int m_fd = -1;
  // Kept as text: a std::filesystem::path splits its components when it is made, which a build
  // that opens every file of a tree paid for each (only messages use it).
  std::string m_path;
  std::optional<uint64_t> m_sizeAtOpen;
  std::optional<FileIdentity> m_identityAtOpen;
  timespec m_identitySeenAt{};
};

// A mapping of the first `size` bytes of an open file: read only and private (what a build reads
// without copying it into the heap), or shared and writable (output written in place). The
// mapping owns nothing of the file and may outlive the File it was made from; it is removed by
// the destructor or Reset(). A size of 0 maps nothing and gives a null data pointer. A file that
// another process shortens while it is mapped faults on access to the lost pages: map only files
// the run owns or reads once, and check the size first.
class FileMapping {
 public:
  FileMapping() = default;
  static Result<FileMapping> Map(File& file, uint64_t size, bool writable = false);
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() { Reset(); }

  const uint8_t* data() const { return static_cast<const uint8_t*>(m_data); }
  uint8_t* writable_data() const { return static_cast<uint8_t*>(m_data); }
  size_t size() const { return m_size; }
  // Tells the system the pages will be read from start to end (read ahead, drop behind).
  void AdviseSequential() const;
  void Reset();

 private:
  FileSystem* m_fs = nullptr;
  void* m_data = nullptr;
  size_t m_size = 0;
};

// Copies `length` bytes from the current position of `from` to the current position of `to`,
// at most kTransferChunk bytes per read and per write. A source shorter than `length` fails.
// `onChunk`, when given, is called with the size of every chunk written.
Status CopyBytes(File& from, File& to, uint64_t length,
                 const std::function<void(size_t)>& onChunk = {});
// The same through the caller's buffer (grown to kTransferChunk bytes if smaller), for callers
// that copy many small ranges.
Status CopyBytes(File& from, File& to, uint64_t length, std::vector<char>& buffer,
                 const std::function<void(size_t)>& onChunk = {});

// Whole-file helpers for small files and tests.
Result<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path);
Status WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size);

// The stat of a path (following links unless `followLinks` is false), through `fs`.
Result<struct stat> StatPath(FileSystem& fs, const std::string& path, bool followLinks = true);

// Whether `path` is an existing file (not a folder) that its owner may not write. Replacing a file
// by rename needs only the folder's write right, and root may write anything, so a file that is
// replaced rather than opened for writing asks its mode bits whether it may be replaced.
bool IsWriteProtected(FileSystem& fs, const std::string& path);
// The same for what a stat of the file found.
bool IsWriteProtected(const struct stat& st);

// Text of the last system error for messages.
std::string SystemErrorText(int err);

}  // namespace tlm
