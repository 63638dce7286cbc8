#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/file_io.h"

extern char** environ;

namespace tlm {

Status StartDetached(const std::string& program, const std::string& argument, FileSystem& files) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(program, ec).string();
  if (ec) absolute = program;
  struct stat st {};
  if (files.Stat(-1, absolute, &st) != 0 || !S_ISREG(st.st_mode) ||
      files.Access(absolute, X_OK) != 0) {
    return Status::Error(ErrorKind::kRefused, "下列文件不是可以执行的程序：\n" + absolute);
  }
  std::vector<char*> argv = {const_cast<char*>(absolute.c_str()),
                             const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, absolute.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0)
    return Status::FromErrno(rc, "无法启动下列程序：\n" + absolute + "\n" + SystemErrorText(rc));
  // The started program outlives the call; a thread of its own collects its exit status, so a
  // long-running caller (the desktop program) is not left with a zombie per started patch.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Status::Ok();
}

}  // namespace tlm
