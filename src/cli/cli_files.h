#pragma once
// The files of the command line around a run: the patch it is to write (never replaced without
// -f), and "-" for standard input or output, which goes through a file in a private folder.

#include <string>

#include "platform/private_temp_dir.h"
#include "platform/status.h"
#include "platform/user_prompt.h"

namespace tlm::cli {

// Whether the patch may be written at `path` (absolute): its folder exists and is writable, it
// is not a folder, and an existing file is replaced only with `force`. A file there that is not
// a Trelmont patch is replaced with -f too, but `prompt` says so first. The error says why not.
Status CheckPatchOutput(const std::string& path, bool force, UserPrompt& prompt);

// Copies standard input into `name` in `folder` and returns its path. The copy stops with an
// error when the disk of the folder would keep less free room than the apply needs after it.
Result<std::string> SpoolStandardInput(const PrivateTempDir& folder, const std::string& name);

// The same for a patch named "-": makes a private folder into `folder` and spools standard
// input there as "stdin.tlm".
Result<std::string> SpoolPatchFromStdin(PrivateTempDir& folder);

// Writes the file at `path` to standard output.
Status CopyToStandardOutput(const std::string& path);

}  // namespace tlm::cli
