#pragma once
// RunContext: what every operation of the core needs from the application that runs it: the
// prompt through which it talks to the user, the log it appends to and the file system it works
// on. The application owns all three and hands them in; nothing of this is global, so a test
// makes a fresh context per case (and can hand in a FaultyFileSystem). An application that does
// not care about the file system leaves it out and gets the machine's. `workers` is how many
// threads the run may put to work (0: one per core, see worker_count.h).

#include "platform/file_system.h"
#include "platform/log_file.h"
#include "platform/user_prompt.h"

namespace tlm {

struct RunContext {
  RunContext(UserPrompt& prompt, LogFile& log, FileSystem& files = RealFileSystem())
      : prompt(prompt), log(log), files(files) {}

  UserPrompt& prompt;
  LogFile& log;
  FileSystem& files;
  unsigned workers = 0;
};

}  // namespace tlm
