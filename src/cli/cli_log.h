#pragma once
// Pieces of the command line that touch the settings layer: the log file of `--log` and the
// project file of `--project` / `--save-project`.

#include <string>

#include "platform/log_file.h"
#include "settings/patch_project.h"
#include "terminal/terminal_prompt.h"
#include "tree/dir_diff.h"

namespace tlm::cli {

// Creates the log file (program's folder, else the per-user state folder) and switches it on.
void OpenCliLog(LogFile& log, UserPrompt& prompt, bool quiet);

// Loads a project file into `project` and the two lists of `dirDiff` (through the build job) and
// shows what it says; returns an exit status.
int LoadProjectForCli(const std::string& path, PatchProject& project, CDirDiff& dirDiff,
                      UserPrompt& prompt);
// Saves the build's settings as a project file; returns an exit status.
int SaveProjectForCli(const std::string& path, const PatchProject& project, const CDirDiff& dirDiff,
                      UserPrompt& prompt, bool quiet);

}  // namespace tlm::cli
