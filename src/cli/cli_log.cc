#include "cli/cli_log.h"

#include <cstdio>
#include <ctime>

namespace tlm::cli {

void OpenCliLog(LogFile& log, UserPrompt& prompt, bool quiet) {
  log = LogFile(LogFilePath(), &prompt);
  log.SetEnabled(true);
  if (log.Create(std::time(nullptr)) && !quiet) {
    std::fprintf(stderr, "日志文件：%s\n", log.path().c_str());
  }
}

}  // namespace tlm::cli
