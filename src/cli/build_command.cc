// tlm build: collect a PatchProject from the flags (and a project file), check it, run the
// build, print the summary (or the JSON object).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/cli_files.h"
#include "cli/cli_log.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "platform/path_rules.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_sink.h"
#include "terminal/terminal_text.h"
#include "tree/build_run.h"

namespace tlm::cli {
namespace fs = std::filesystem;
namespace {

// An empty path stays empty, so that a setting nobody gave is not turned into a path. The cleaning
// works on the text alone and does not follow links: in /work, "out/../fix.tlm" becomes
// "/work/fix.tlm". On an error the path comes back unchanged.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Bytes of the first file and of its `parts` numbered parts.
uint64_t PatchBytes(const std::string& patchFile, unsigned parts) {
  // On an error file_size returns the largest value of its type, which would spoil the total, so a
  // file that cannot be measured counts as 0.
  auto sizeOf = [](const std::string& path) -> uint64_t {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
  };
  uint64_t total = sizeOf(patchFile);
  // The parts are numbered from 1 and the first file is not one of them: with `parts` 2, three
  // files are added.
  for (unsigned k = 1; k <= parts; ++k) total += sizeOf(PartPath(patchFile, k));
  return total;
}

// The words of -v and the names of --json for what a build made of a file.
struct KindWords {
  const char* text;
  const char* json;
};
KindWords WordsOf(BuildFileKind kind) {
  // Each kind needs both a text and a JSON name; the empty pair after the switch serves only a
  // value outside the enumerators.
  switch (kind) {
    case BuildFileKind::kNew:
      return {"新文件", "new"};
    case BuildFileKind::kChanged:
      return {"已修改", "changed"};
    case BuildFileKind::kTimeOnly:
      return {"仅时间不同", "timeOnly"};
    case BuildFileKind::kUnchanged:
      return {"未改变", "unchanged"};
    case BuildFileKind::kExcluded:
      return {"被排除", "excluded"};
    case BuildFileKind::kHidden:
      return {"隐藏项目，略过", "hidden"};
    case BuildFileKind::kNotRegular:
      return {"不是普通文件（链接、设备等），略过", "notRegular"};
  }
  return {"", ""};
}

// SOURCE_DATE_EPOCH, the convention of reproducible builds: seconds since 1970 in decimal.
// Nothing when unset; an error text when set to something else.
std::optional<std::time_t> SourceDateEpoch(std::string& error) {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for this one.
  errno = 0;
  long long seconds = std::strtoll(value, &end, 10);
  // "12x" fails because `end` stops at the x, and "abc" because it does not move at all. "-5"
  // parses and is caught by the sign test.
  if (errno != 0 || *end != '\0' || seconds < 0) {
    error = std::string("环境变量 SOURCE_DATE_EPOCH 的值不是从 1970 年起的秒数：") + value;
    return std::nullopt;
  }
  return static_cast<std::time_t>(seconds);
}

// Writes the summary for people to `out`, which is stderr when the patch itself goes to standard
// output. Names pass through ForTerminal here, while JsonFiles gives them as they are.
void PrintSummary(std::FILE* out, const BuildOutcome& outcome, const BuildCounts& c, uint64_t bytes,
                  bool verbose) {
  if (verbose) {
    for (const BuildFileEntry& entry : c.files) {
      std::fprintf(out, "%s：%s\n", WordsOf(entry.kind).text, ForTerminal(entry.name).c_str());
    }
  }
  std::fprintf(out, "%s\n", ForTerminal(outcome.text).c_str());
  std::fprintf(out, "写入的文件记录：%d（新文件 %d，已修改 %d，仅时间不同 %d）\n",
               c.newFiles + c.changedFiles + c.timeOnlyFiles, c.newFiles, c.changedFiles,
               c.timeOnlyFiles);
  std::fprintf(out, "未改变而跳过的文件：%d\n", c.unchangedFiles);
  std::fprintf(out, "被排除的文件：%d\n", c.excludedFiles);
  // The hint about -v is left out when there is nothing to list, or when the list has just been
  // printed.
  std::fprintf(out, "作为隐藏或系统项目而略过的项目：%d%s\n", c.leftOutEntries,
               c.leftOutEntries > 0 && !verbose ? "（用 -v 列出）" : "");
  if (outcome.parts > 0) {
    std::fprintf(out, "补丁大小：%llu 字节（第一个文件加 %u 个部分）\n",
                 static_cast<unsigned long long>(bytes), outcome.parts);
  } else {
    std::fprintf(out, "补丁大小：%llu 字节\n", static_cast<unsigned long long>(bytes));
  }
}

// "records" counts only files that got a record in the patch: 2 new, 3 changed and 1 with another
// time give 6, whatever the unchanged and excluded counts are.
std::string JsonCounts(const BuildCounts& c) {
  return JsonObject()
      .Number("records", static_cast<uint64_t>(c.newFiles + c.changedFiles + c.timeOnlyFiles))
      .Number("new", static_cast<uint64_t>(c.newFiles))
      .Number("changed", static_cast<uint64_t>(c.changedFiles))
      .Number("timeOnly", static_cast<uint64_t>(c.timeOnlyFiles))
      .Number("unchanged", static_cast<uint64_t>(c.unchangedFiles))
      .Number("excluded", static_cast<uint64_t>(c.excludedFiles))
      .Number("leftOut", static_cast<uint64_t>(c.leftOutEntries))
      .Str();
}

std::string JsonFiles(const BuildCounts& c) {
  std::vector<std::string> items;
  items.reserve(c.files.size());
  for (const BuildFileEntry& entry : c.files) {
    items.push_back(
        JsonObject().Text("name", entry.name).Text("outcome", WordsOf(entry.kind).json).Str());
  }
  return JsonArray(items);
}

// The run after the settings are complete; `shownPatch` is the patch's name for the JSON ("-"
// when it goes to standard output through a private file).
int Build(const Options& options, PatchProject& project, CDirDiff& dirDiff, RunContext& ctx,
          TerminalPrompt& prompt, const std::string& shownPatch) {
  const BuildOptions& b = options.build;
  const bool toStdout = b.patchFile == "-";
  std::FILE* summaryOut = toStdout ? stderr : stdout;
  // Each failure below leaves through here, so that text and JSON callers both get the reason. An
  // empty text adds no message and passes on the status alone.
  auto fail = [&](int status, const std::string& text) {
    if (!text.empty()) prompt.Message(text, "", PromptIcon::kError, PromptOwner::kMainWindow);
    if (options.json) PrintJsonFailure("build", status, prompt.Shown());
    return status;
  };

  // The settings are checked before the project file is saved or the build started, so a refused
  // combination leaves neither behind.
  if (auto problem = CheckBuildSettings(project, FrontEnd::kCommandLine)) {
    return fail(kExitFailure, problem->text);
  }
  // The check of the output is skipped for standard output, where the patch file is a name in a
  // folder just created for this run.
  if (!toStdout) {
    if (Status st = CheckPatchOutput(project.m_strPatchFile, b.force, prompt); !st) {
      return fail(kExitFailure, st.message());
    }
  }
  // A default folder that follows the old folder is a path on this machine; a self-extracting
  // patch proposes it to every user.
  if (project.m_bSelfExtract && !project.m_strDefaultFolder.empty() &&
      project.m_strDefaultFolder == project.m_strOldFolder && !options.quiet) {
    prompt.Message("自释放补丁程序将把这台计算机上的旧文件夹作为默认应用文件夹提供给用户：" +
                       project.m_strDefaultFolder +
                       "\n用户的计算机上通常没有这个文件夹。请用 --default-folder=文件夹 "
                       "指定用户那里要更新的文件夹。",
                   "", PromptIcon::kWarning, PromptOwner::kMainWindow);
  }
  // The project is saved before the build, so it is kept even when the build then fails or is
  // stopped.
  if (!b.saveProjectFile.empty()) {
    int r = SaveProjectForCli(b.saveProjectFile, project, dirDiff, prompt, options.quiet);
    if (r != kExitOk) return fail(r, "");
  }
  if (b.log) OpenCliLog(ctx.log, prompt, options.quiet);

  BuildExtras extras;
  extras.writeHashes = !b.noHashes;
  extras.verify = b.verify;
  std::string epochError;
  extras.sourceDate = SourceDateEpoch(epochError);
  // SourceDateEpoch returns nothing both for an unset variable and for a bad value; only the error
  // text tells them apart.
  if (!epochError.empty()) return fail(kExitFailure, epochError);
  // A source date makes the build reproducible even without the flag.
  extras.reproducible = b.reproducible || extras.sourceDate.has_value();
  // Has to come before RunBuild: PrintSummary with -v and JsonFiles both read the list of files
  // collected during the run.
  dirDiff.SetListFiles(options.verbose || options.json);

  BuildOutcome outcome;
  {
    TerminalSink sink(ProgressModeOf(options), &prompt);
    outcome = RunBuild(project, dirDiff, ctx, sink, {}, extras);
  }
  // -1 is a stopped run, with an exit status of its own and no added message; any other result but
  // 1 is a failure with its text.
  if (outcome.result == -1) return fail(kExitStopped, "");
  if (outcome.result != 1) return fail(kExitFailure, outcome.text);
  // Measured while the files are still there: for standard output they lie in the caller's private
  // folder.
  const uint64_t bytes = PatchBytes(project.m_strPatchFile, outcome.parts);
  if (toStdout) {
    if (Status st = CopyToStandardOutput(project.m_strPatchFile); !st) {
      return fail(kExitFailure, st.message());
    }
    outcome.text = "补丁文件已经写到标准输出。";
  }
  const BuildCounts& c = dirDiff.GetBuildCounts();
  if (options.json) {
    JsonObject o = JsonHead("build", kExitOk);
    PrintJson(o.Text("patch", shownPatch)
                  .Number("bytes", bytes)
                  .Number("parts", outcome.parts)
                  .Bool("selfExtracting", project.m_bSelfExtract)
                  .Bool("reproducible", extras.reproducible)
                  .Raw("counts", JsonCounts(c))
                  .Raw("files", JsonFiles(c))
                  .Raw("messages", JsonTextArray(prompt.Shown())));
  } else if (!options.quiet) {
    PrintSummary(summaryOut, outcome, c, bytes, options.verbose);
  }
  return kExitOk;
}

}  // namespace

// Settles the settings in a fixed order: project file, then flags, then the rule for the default
// folder, then the names, which need the final folders. Build does the rest and its status is
// returned.
int RunBuildCommand(const Options& options) {
  const BuildOptions& b = options.build;
  TerminalPrompt prompt;
  LogFile log;
  RunContext ctx{prompt, log};
  if (b.workers) ctx.workers = *b.workers;
  CDirDiff dirDiff(ctx);
  PatchProject project;

  const bool toStdout = b.patchFile == "-";
  if (toStdout) {
    // Only a plain patch is one stream; standard output cannot also carry the JSON object.
    const char* conflict = b.selfExtract           ? "--self-extract"
                           : b.splitKb.value_or(0) ? "--split"
                           : options.json          ? "--json"
                                                   : nullptr;
    if (conflict) {
      std::fputs(UsageErrorText(Command::kBuild,
                                std::string("-o - （标准输出）不能与 ") + conflict + " 一起使用")
                     .c_str(),
                 stderr);
      return kExitUsage;
    }
  }

  if (!b.projectFile.empty()) {
    // dirDiff is handed over too, since a project file also carries lists of names; the names from
    // the flags are added to it further down.
    int r = LoadProjectForCli(b.projectFile, project, dirDiff, prompt);
    if (r != kExitOk) return r;
  }
  // Flags override the project file's values.
  if (!b.oldFolder.empty()) project.m_strOldFolder = b.oldFolder;
  if (!b.newFolder.empty()) project.m_strNewFolder = b.newFolder;
  if (!b.patchFile.empty()) project.m_strPatchFile = b.patchFile;
  // The folders are normalised after the flags, so that values from either source get the same
  // form.
  if (!project.m_strOldFolder.empty())
    project.m_strOldFolder = NormaliseFolder(project.m_strOldFolder);
  if (!project.m_strNewFolder.empty())
    project.m_strNewFolder = NormaliseFolder(project.m_strNewFolder);
  // A patch for standard output is written into a private folder first.
  PrivateTempDir spool;
  if (toStdout) {
    auto made = PrivateTempDir::Create();
    if (!made) {
      // No JSON failure is needed here, because --json together with "-" has already been refused.
      prompt.Message(made.message(), "", PromptIcon::kError, PromptOwner::kMainWindow);
      return kExitFailure;
    }
    spool = std::move(*made);
    // Replaces the "-" taken from the flag above. Self-extracting and splitting are switched off
    // as well, because a project file may have set them and the output has to be one plain stream.
    project.m_strPatchFile = (spool / "stdout.tlm").string();
    project.m_bSelfExtract = false;
    project.m_nSplitSize = 0;
  }
  // A patch named on the command line without a folder means the current folder.
  project.m_strPatchFile = Absolute(project.m_strPatchFile);
  if (b.selfExtract) project.m_bSelfExtract = true;
  // A given 0 also replaces the project file's value. For standard output the 0 set above stays.
  if (b.splitKb && !toStdout) project.m_nSplitSize = static_cast<uint16_t>(*b.splitKb);
  if (b.dialogText) project.m_strDialogText = *b.dialogText;
  // The option is tested for being present, not for being non-empty, so an empty value can clear
  // the project file's folder. The flag that ties the default folder to the new one has to be off
  // before ApplyDefaultFolderRule runs.
  if (b.defaultFolder) {
    project.m_strDefaultFolder = *b.defaultFolder;
    project.m_bDefaultEqualsNew = false;
  }
  if (b.builder) project.m_bFineBuilder = *b.builder == "fine";
  // This flag can only switch the setting on; without it the project file's choice stands.
  if (b.best) project.m_bBestCompression = true;
  if (b.format) project.m_nFormat = *b.format == "2" ? 2 : 1;
  ApplyDefaultFolderRule(project);
  for (const auto& rel : b.deleteNames) {
    // Names to delete are relative to the old folder and names to exclude to the new one. With the
    // old folder "/w/old", "a/b.txt" becomes "/w/old/a/b.txt".
    dirDiff.AddDeleteName(NormaliseFolder(project.m_strOldFolder) + "/" + rel);
  }
  for (const auto& rel : b.excludeNames) {
    dirDiff.AddExcludeName(NormaliseFolder(project.m_strNewFolder) + "/" + rel);
  }
  return Build(options, project, dirDiff, ctx, prompt, toStdout ? "-" : project.m_strPatchFile);
}

}  // namespace tlm::cli
