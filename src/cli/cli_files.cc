/*
 * Checks where a patch may be written and carries patches between the standard streams and
 * ordinary files. Input is copied block by block into a file in a private folder, so that later
 * steps can work on a path; output runs the other way, from a finished file to the stream.
 * Failures come back as a Status or Result with the text for the user.
 */
#include "cli/cli_files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "container/payload_finder.h"
#include "platform/file_io.h"
#include "terminal/interrupt.h"

namespace tlm::cli {
namespace {

// Free room the spooled patch leaves on its disk at the least: the apply decompresses the patch
// beside it and, with --backup, copies files there too.
constexpr uint64_t kKeepFree = 64ull << 20;

bool IsTrelmontPatch(const std::string& path) {
  auto file = File::Open(path, OpenMode::kRead);
  if (!file) return false;
  auto found = LocateOuterBlock(*file);
  // A search that fails and one that finds no block both count as "not a patch".
  return found && found->has_value();
}

// "a.tlm" gives ".", "/a.tlm" gives "/" and "/tmp/a.tlm" gives "/tmp".
std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status CheckPatchOutput(const std::string& path, bool force, UserPrompt& prompt) {
  const std::string head = "无法创建补丁文件：" + path + "\n";
  const std::string folder = Folder(path);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error(ErrorKind::kNotFound, head + "文件夹不存在：" + folder);
  }
  if (access(folder.c_str(), W_OK) != 0) {
    return Status::Error(ErrorKind::kRefused, head + "没有在文件夹中写入的权限：" + folder);
  }
  // lstat looks at the name itself, so a symbolic link is refused below as no regular file, even
  // with `force`. When lstat fails, the name is taken as free.
  if (lstat(path.c_str(), &st) != 0) return Status::Ok();
  if (S_ISDIR(st.st_mode)) {
    return Status::Error(ErrorKind::kRefused, head + "这个名字是一个已经存在的文件夹。");
  }
  if (!S_ISREG(st.st_mode)) {
    return Status::Error(ErrorKind::kRefused, head + "这个名字属于一个不是普通文件的项目。");
  }
  if (!force) {
    return Status::Error(ErrorKind::kRefused,
                         "补丁文件已经存在：" + path + "\n要替换它，请加上选项 -f（--force）。");
  }
  if (!IsTrelmontPatch(path)) {
    prompt.Message("要替换的文件不是 Trelmont 补丁文件：" + path, "", PromptIcon::kWarning,
                   PromptOwner::kMainWindow);
  }
  return Status::Ok();
}

Result<std::string> SpoolStandardInput(const PrivateTempDir& folder, const std::string& name) {
  const std::string path = (folder / name).string();
  auto out = File::Open(path, OpenMode::kCreate, 0600);
  if (!out) return out.status();
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
    // A signal can break off the read; it is repeated unless Interrupted() says the run is to
    // stop, and then the error below ends the copy.
    if (got < 0 && errno == EINTR && !Interrupted()) continue;
    if (got < 0) {
      return Status::Error(ErrorKind::kIo,
                           std::string("无法读取标准输入：") + std::strerror(errno));
    }
    if (got == 0) break;
    // Tested before each write, since the length of the input is not known ahead. A full block of
    // 1 MiB needs 65 MiB free: itself and kKeepFree. If statvfs fails, the copy goes on without
    // the test.
    struct statvfs fs {};
    if (statvfs(folder.path().c_str(), &fs) == 0 &&
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < static_cast<uint64_t>(got) + kKeepFree) {
      return Status::Error(ErrorKind::kNoSpace,
                           "临时文件夹所在的磁盘空间不足，无法保存标准输入上的补丁（已读 " +
                               std::to_string(total >> 20) + " MB）：" + folder.path().string());
    }
    if (Status st = out->WriteAll(buffer.data(), static_cast<size_t>(got)); !st) return st;
    total += static_cast<uint64_t>(got);
  }
  if (total == 0) return Status::Error(ErrorKind::kIo, "标准输入上没有补丁文件（输入为空）。");
  return path;
}

Result<std::string> SpoolPatchFromStdin(PrivateTempDir& folder) {
  auto made = PrivateTempDir::Create();
  if (!made) return made.status();
  // Moved to the caller before spooling, so the returned path lies in a folder that outlives this
  // call.
  folder = std::move(*made);
  return SpoolStandardInput(folder, "stdin.tlm");
}

Status CopyToStandardOutput(const std::string& path) {
  auto in = File::Open(path, OpenMode::kRead);
  if (!in) return in.status();
  std::vector<char> buffer(1 << 20);
  for (;;) {
    size_t got = 0;
    if (Status st = in->Read(buffer.data(), buffer.size(), &got); !st) return st;
    if (got == 0) break;
    // write may take fewer bytes than offered: of 1000 bytes it may take 600, and the next turn
    // offers the other 400.
    for (size_t done = 0; done < got;) {
      ssize_t put = write(STDOUT_FILENO, buffer.data() + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        return Status::Error(ErrorKind::kIo,
                             std::string("无法写入标准输出：") + std::strerror(errno));
      }
      done += static_cast<size_t>(put);
    }
  }
  return Status::Ok();
}

}  // namespace tlm::cli
