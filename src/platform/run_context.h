#pragma once
// RunContext: what every operation of the core needs from the application that runs it: the
// prompt through which it talks to the user and the log it appends to. The application owns both
// and hands them in; nothing of this is global, so a test makes a fresh context per case.

#include "platform/user_prompt.h"
#include "platform/log_file.h"

namespace tlm {

struct RunContext {
  UserPrompt& prompt;
  LogFile& log;
};

}  // namespace tlm
