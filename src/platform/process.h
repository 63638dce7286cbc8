#pragma once
// Starting a self-extracting patch: the program is started directly (no shell), with its
// absolute path as the program and the folder to update as its one argument, and only when it is
// a regular executable file. The caller neither waits for it nor looks at its result.

#include <string>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tlm {

// `files` is asked whether the program is a regular file the caller may execute.
Status StartDetached(const std::string& program, const std::string& argument, FileSystem& files);

}  // namespace tlm
