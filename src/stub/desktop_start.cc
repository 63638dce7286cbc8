#include "stub/desktop_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tlm::stub {
namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The log's folder may be one that others can write to (a downloads folder): a link planted at
// its name is never followed.
bool AppendTo(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

}  // namespace

std::string WriteStartLog(const std::string& self, const std::string& why) {
  char when[64] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  const std::string text = std::string(when) + "  " + why + "\n";
  const std::string beside = self + ".log";
  if (AppendTo(beside, text)) return beside;
  const char* home = std::getenv("HOME");
  if (home && *home) {
    size_t slash = self.find_last_of('/');
    const std::string inHome = std::string(home) + "/" +
                               (slash == std::string::npos ? self : self.substr(slash + 1)) +
                               ".log";
    if (AppendTo(inHome, text)) return inHome;
  }
  return {};
}

std::optional<int> StartFromDesktop(const std::vector<std::string>& args, const std::string& self) {
  // Arguments mean a person or a script that knows what it asks for; a terminal means someone
  // sees the text and can answer.
  if (!args.empty() || isatty(STDIN_FILENO) || isatty(STDERR_FILENO)) return std::nullopt;
  const bool retried = std::getenv(kInTerminalVariable) != nullptr;
  const std::string usage =
      "请在终端中运行这个补丁程序：“" + self + " 文件夹”，或者用 --yes 接受默认应用文件夹。";
  std::string why;
  if (retried) {
    why = "在终端程序中启动后仍然没有终端，无法显示说明文字和询问要更新的文件夹。" + usage;
  } else if (!HasDisplay()) {
    why =
        "没有终端，也没有图形桌面（DISPLAY、WAYLAND_DISPLAY 均未设置），无法询问要更新的文件夹。" +
        usage;
  } else {
    setenv(kInTerminalVariable, "1", 1);
    // execvp returns only when the program could not be started.
    for (const char* terminal : {"x-terminal-emulator", "xterm"}) {
      const char* argv[] = {terminal, "-e", self.c_str(), "--pause", nullptr};
      execvp(terminal, const_cast<char* const*>(argv));
    }
    why = "找不到终端程序（x-terminal-emulator、xterm），无法显示说明文字和询问要更新的文件夹。" +
          usage;
  }
  // stderr too: it may go to a file someone reads.
  std::fprintf(stderr, "%s\n", why.c_str());
  const std::string log = WriteStartLog(self, why);
  if (!log.empty()) std::fprintf(stderr, "（已写入 %s）\n", log.c_str());
  return 1;
}

void PauseBeforeClosing() {
  std::fprintf(stderr, "\n按回车键关闭此窗口。");
  std::fflush(stderr);
  for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
  }
}

}  // namespace tlm::stub
