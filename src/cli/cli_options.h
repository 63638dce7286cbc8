#pragma once
// The command line of `tlm`, parsed into one options struct per command before anything runs.
// Each command's options are one table in cli_options.cc; a row there parses the option and
// writes its help line.

#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal_sink.h"

namespace tlm::cli {

enum class Command { kNone, kBuild, kApply, kVerify, kInfo, kVersion };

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
  std::optional<std::string> format;   // --format 1|2
  bool noHashes = false;               // --no-hashes: no hash trailer after the records
  bool best = false;                   // --best: the document at the slowest deflate level
  std::optional<unsigned> workers;     // -j N: threads to put to work (0: one per core)
  bool verify = false;      // --verify: apply the patch to a copy of the old files before success
  std::string projectFile;  // --project: values to start from
  std::string saveProjectFile;  // --save-project: where to write the settings of this build
  bool force = false;           // -f: replace an existing patch file
  bool reproducible = false;    // --reproducible: the same folders give the same bytes
};

struct ApplyOptions {
  std::string folder;
  std::string patchFile;
  bool backup = false;
  std::string backupExt = "bak";
  std::optional<std::string> onModified;  // --on-modified stop|skip (default: stop)
  bool runSelfExtracting = false;
  bool inProcess = false;           // --in-process: read a self-extracting patch's payload here
  std::optional<unsigned> workers;  // -j N: threads to put to work (0: one per core)
  bool SkipModified() const { return onModified == "skip"; }
};

struct Options {
  Command command = Command::kNone;
  bool help = false;     // -h, --help: show the help of the command (or of tlm) and stop
  bool version = false;  // -V, --version
  bool quiet = false;
  bool verbose = false;          // -v: every file and what happens to it
  std::optional<bool> progress;  // --progress / --no-progress; unset: on a terminal only
  bool json = false;
  BuildOptions build;
  ApplyOptions apply;
  std::string infoPatch;
};

// What the command line asks for: options to run, or a usage error of two lines (what is wrong,
// then the usage and where to find the command's help).
struct ParsedCommandLine {
  std::optional<Options> options;
  std::string error;
};

ParsedCommandLine ParseOptions(const std::vector<std::string>& args);

// Whether the progress bar is drawn: never with -q, else as --progress / --no-progress say,
// else on a terminal.
ProgressMode ProgressModeOf(const Options& options);

// The help of one command, or of tlm as a whole (every command with its options) for kNone.
std::string HelpText(Command command);
// "tlm (Trelmont) 1.3" and the licence.
std::string VersionText();
// A usage error found after parsing, in the same two lines as the parser's.
std::string UsageErrorText(Command command, const std::string& what);

}  // namespace tlm::cli
