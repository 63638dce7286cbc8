#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tlm {
namespace {

Status Failure(const char* what, const std::filesystem::path& path, int err) {
  return Status::Error(std::string(what) + path.string() + "\n" + SystemErrorText(err));
}

int Flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return O_RDONLY;
    case OpenMode::kReadWrite: return O_RDWR;
    case OpenMode::kCreate: return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kCreateReadWrite: return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::kAppend: return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

}  // namespace

std::string SystemErrorText(int err) { return std::strerror(err); }

Result<File> File::Open(const std::filesystem::path& path, OpenMode mode, unsigned perms) {
  int fd = ::open(path.c_str(), Flags(mode) | O_CLOEXEC, perms);
  if (fd < 0) {
    bool creating = mode == OpenMode::kCreate || mode == OpenMode::kCreateReadWrite;
    return Failure(creating ? "无法创建下列文件：\n" : "无法打开下列文件：\n", path, errno);
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Failure("无法打开下列文件：\n", path, EISDIR);
  }
  return File(fd, path);
}

File::File(File&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
  other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    m_path = std::move(other.m_path);
    other.m_fd = -1;
  }
  return *this;
}

File::~File() {
  if (m_fd >= 0) ::close(m_fd);
}

Status File::Read(void* data, size_t size, size_t* got) {
  size_t done = 0;
  auto* bytes = static_cast<char*>(data);
  while (done < size) {
    ssize_t n = ::read(m_fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return Failure("读取下列文件时出错：\n", m_path, errno);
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
    return Status::Error("下列文件意外结束：\n" + m_path.string());
  }
  return Status::Ok();
}

Status File::WriteAll(const void* data, size_t size) {
  size_t done = 0;
  auto* bytes = static_cast<const char*>(data);
  while (done < size) {
    ssize_t n = ::write(m_fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("写入下列文件时出错：\n", m_path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::Seek(uint64_t offset) {
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Failure("定位下列文件时出错：\n", m_path, errno);
  }
  return Status::Ok();
}

Result<uint64_t> File::Tell() const {
  off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
  if (pos < 0) return Failure("定位下列文件时出错：\n", m_path, errno);
  return static_cast<uint64_t>(pos);
}

Result<uint64_t> File::Size() const {
  struct stat st {};
  if (fstat(m_fd, &st) != 0) return Failure("无法读取下列文件的长度：\n", m_path, errno);
  return static_cast<uint64_t>(st.st_size);
}

Status File::Close() {
  if (m_fd < 0) return Status::Ok();
  int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) return Failure("关闭下列文件时出错：\n", m_path, errno);
  return Status::Ok();
}

Status CopyBytes(File& from, File& to, uint64_t length) {
  std::vector<char> buffer(kTransferChunk);
  while (length > 0) {
    size_t want = length < kTransferChunk ? static_cast<size_t>(length) : kTransferChunk;
    Status st = from.ReadExact(buffer.data(), want);
    if (!st) return st;
    st = to.WriteAll(buffer.data(), want);
    if (!st) return st;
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
  data.resize(got);
  return data;
}

Status WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size) {
  auto file = File::Open(path, OpenMode::kCreate);
  if (!file) return file.status();
  Status st = file->WriteAll(data, size);
  if (!st) return st;
  return file->Close();
}

}  // namespace tlm
