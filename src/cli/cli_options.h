#pragma once
// The command line of `tlm`, parsed into one options struct per command before anything runs.

#include <optional>
#include <string>
#include <vector>

namespace tlm::cli {

enum class Command { kHelp, kBuild, kApply, kVerify, kInfo };

struct BuildOptions {
  std::string oldFolder;
  std::string newFolder;
  std::string patchFile;
  std::optional<std::string> defaultFolder;
  std::optional<std::string> dialogText;
  std::vector<std::string> deleteNames;   // relative to the old folder
  std::vector<std::string> excludeNames;  // relative to the new folder
  std::optional<unsigned> splitKb;
  bool selfExtract = false;
  bool log = false;
  std::optional<std::string> builder;  // --builder classic|fine
  bool noHashes = false;               // --no-hashes: no hash trailer after the records
  bool verify = false;      // --verify: apply the patch to a copy of the old files before success
  std::string projectFile;  // --project: values to start from
  std::string saveProjectFile;  // --save-project: where to write the settings of this build
};

struct ApplyOptions {
  std::string folder;
  std::string patchFile;
  bool backup = false;
  std::string backupExt = "bak";
  bool skipModified = false;  // --on-modified skip (default: stop)
  bool runSelfExtracting = false;
  bool inProcess = false;  // --in-process: read a self-extracting patch's payload here
};

struct Options {
  Command command = Command::kHelp;
  bool quiet = false;
  bool json = false;  // info --json
  BuildOptions build;
  ApplyOptions apply;
  std::string infoPatch;
};

// Parses argv; on a usage error returns nothing and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

const char* UsageText();

}  // namespace tlm::cli
