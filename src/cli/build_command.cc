// tlm build: collect a PatchProject from the flags (and a project file), check it, run the
// build, print the summary.

#include <cstdio>
#include <filesystem>

#include "cli/cli_log.h"
#include "cli/commands.h"
#include "platform/path_rules.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_sink.h"
#include "tree/build_run.h"

namespace tlm::cli {
namespace fs = std::filesystem;
namespace {

std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Bytes of the first file and of its `parts` numbered parts.
uint64_t PatchBytes(const std::string& patchFile, unsigned parts) {
  auto sizeOf = [](const std::string& path) -> uint64_t {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
  };
  uint64_t total = sizeOf(patchFile);
  for (unsigned k = 1; k <= parts; ++k) total += sizeOf(PartPath(patchFile, k));
  return total;
}

}  // namespace

int RunBuildCommand(const Options& options) {
  const BuildOptions& b = options.build;
  TerminalPrompt prompt;
  LogFile log;
  RunContext ctx{prompt, log};
  if (b.workers) ctx.workers = *b.workers;
  CDirDiff dirDiff(ctx);
  PatchProject project;

  if (!b.projectFile.empty()) {
    int r = LoadProjectForCli(b.projectFile, project, dirDiff, prompt);
    if (r != kExitOk) return r;
  }
  // Flags override the project file's values.
  if (!b.oldFolder.empty()) project.m_strOldFolder = b.oldFolder;
  if (!b.newFolder.empty()) project.m_strNewFolder = b.newFolder;
  if (!b.patchFile.empty()) project.m_strPatchFile = b.patchFile;
  if (!project.m_strOldFolder.empty())
    project.m_strOldFolder = NormaliseFolder(project.m_strOldFolder);
  if (!project.m_strNewFolder.empty())
    project.m_strNewFolder = NormaliseFolder(project.m_strNewFolder);
  // A patch named on the command line without a folder means the current folder.
  project.m_strPatchFile = Absolute(project.m_strPatchFile);
  if (b.selfExtract) project.m_bSelfExtract = true;
  if (b.splitKb) project.m_nSplitSize = static_cast<uint16_t>(*b.splitKb);
  if (b.dialogText) project.m_strDialogText = *b.dialogText;
  if (b.defaultFolder) {
    project.m_strDefaultFolder = *b.defaultFolder;
    project.m_bDefaultEqualsNew = false;
  }
  if (b.builder) project.m_bFineBuilder = *b.builder == "fine";
  if (b.best) project.m_bBestCompression = true;
  ApplyDefaultFolderRule(project);
  for (const auto& rel : b.deleteNames) {
    dirDiff.AddDeleteName(NormaliseFolder(project.m_strOldFolder) + "/" + rel);
  }
  for (const auto& rel : b.excludeNames) {
    dirDiff.AddExcludeName(NormaliseFolder(project.m_strNewFolder) + "/" + rel);
  }

  if (auto problem = CheckBuildSettings(project, FrontEnd::kCommandLine)) {
    prompt.Message(problem->text, problem->caption, PromptIcon::kNone, PromptOwner::kMainWindow);
    return kExitFailure;
  }
  if (!b.saveProjectFile.empty()) {
    int r = SaveProjectForCli(b.saveProjectFile, project, dirDiff, prompt, options.quiet);
    if (r != kExitOk) return r;
  }
  if (b.log) OpenCliLog(log, prompt, options.quiet);

  BuildOutcome outcome;
  {
    TerminalSink sink(!options.quiet);
    BuildExtras extras;
    extras.writeHashes = !b.noHashes;
    extras.verify = b.verify;
    outcome = RunBuild(project, dirDiff, ctx, sink, {}, extras);
  }
  if (outcome.result == -1) return kExitStopped;
  if (outcome.result != 1) {
    if (!outcome.text.empty())
      prompt.Message(outcome.text, "", PromptIcon::kError, PromptOwner::kMainWindow);
    return kExitFailure;
  }
  if (!options.quiet) {
    const BuildCounts& c = dirDiff.GetBuildCounts();
    uint64_t bytes = PatchBytes(project.m_strPatchFile, outcome.parts);
    std::printf("%s\n", outcome.text.c_str());
    std::printf("写入的文件记录：%d（新文件 %d，已修改 %d，仅时间不同 %d）\n",
                c.newFiles + c.changedFiles + c.timeOnlyFiles, c.newFiles, c.changedFiles,
                c.timeOnlyFiles);
    std::printf("未改变而跳过的文件：%d\n", c.unchangedFiles);
    std::printf("被排除的文件：%d\n", c.excludedFiles);
    std::printf("作为隐藏或系统项目而略过的项目：%d\n", c.leftOutEntries);
    if (outcome.parts > 0) {
      std::printf("补丁大小：%llu 字节（第一个文件加 %u 个部分）\n",
                  static_cast<unsigned long long>(bytes), outcome.parts);
    } else {
      std::printf("补丁大小：%llu 字节\n", static_cast<unsigned long long>(bytes));
    }
  }
  return kExitOk;
}

}  // namespace tlm::cli
