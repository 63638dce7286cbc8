// tlm apply and tlm verify: run the apply (or only its pre-check) and print what happened, as
// text or as one JSON object.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "cli/cli_files.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "platform/file_io.h"
#include "terminal/apply_report.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_sink.h"
#include "terminal/terminal_text.h"
#include "tree/apply_run.h"

namespace tlm::cli {
namespace {

// The kind of a problem of the pre-check, by the head of its text.
const char* ProblemKind(const std::string& text) {
  // The heads are tried in order and the first one that begins the text wins, so a head that is
  // itself the beginning of another has to stand after it. The kind is found from the text alone:
  // a problem text without a row here is reported as "other".
  static const std::pair<std::string_view, const char*> kKinds[] = {
      {apply_text::kTargetMissing, "missing"},
      {apply_text::kTargetMismatch, "modified"},
      {apply_text::kNotRegularFile, "notRegularFile"},
      {apply_text::kNameIsFolder, "folder"},
      {apply_text::kDuplicateRecord, "duplicateRecord"},
      {apply_text::kNoSpaceHead, "noSpace"},
      {apply_text::kTrailerMisplaced, "damagedPatch"},
      {apply_text::kRebuildFailed, "rebuildFailed"},
      {apply_text::kCannotCreateFile, "cannotCreate"},
  };
  for (const auto& [head, kind] : kKinds)
    if (text.rfind(head, 0) == 0) return kind;
  return "other";
}

// Size and byte sum of the regular file at `path` as JSON; null when there is none.
std::string FoundJson(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is reported as "other" even when it leads
  // to a regular file.
  if (lstat(path.c_str(), &st) != 0) return "null";
  if (!S_ISREG(st.st_mode))
    return JsonObject().Text("type", S_ISDIR(st.st_mode) ? "folder" : "other").Str();
  auto file = File::Open(path, OpenMode::kRead);
  if (!file) return "null";
  uint32_t sum = 0;
  uint64_t size = 0;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    size_t got = 0;
    if (!file->Read(buffer.data(), buffer.size(), &got) || got == 0) break;
    // The sums of the 1 MiB pieces are added up, so the file never has to fit in memory. The total
    // has 32 bits and wraps: 4294967290 plus 10 gives 4.
    sum += CFilePatch::ByteSum(buffer.data(), got);
    size += got;
  }
  return JsonObject().Text("type", "file").Number("size", size).Number("sum", sum).Str();
}

// Gives the problems as a JSON array in the order dirDiff holds them; text and record of a problem
// share one index. FoundJson reads the disk now, after the run, so "found" is the present state of
// the path and costs a full read of each file named.
std::string ProblemsJson(const CDirDiff& dirDiff, const ApplyOutcome& outcome) {
  std::vector<std::string> items;
  // Without the folder there is nothing to compare, so this single item stands in place of the
  // whole list.
  if (FolderToUpdateMissing(outcome, dirDiff)) {
    items.push_back(JsonObject()
                        .Text("kind", "folderMissing")
                        .Text("name", dirDiff.TargetFolder())
                        .Text("text", FolderMissingText(dirDiff))
                        .Str());
    return JsonArray(items);
  }
  for (int i = 0; i < dirDiff.GetProblemCount(); ++i) {
    const std::string& text = dirDiff.GetProblem(i);
    const ProblemRecord& record = dirDiff.GetProblemRecord(i);
    JsonObject item;
    item.Text("kind", ProblemKind(text));
    // A problem without a record name belongs to no single file: its name is null, and storedName,
    // path, expected and found are left out.
    if (record.name.empty()) {
      item.Null("name");
    } else {
      item.Text("name", ShownStoredName(record.name))
          .Text("storedName", record.name)
          .Text("path", record.targetPath);
      // A new file has no old state to match, so expected is null, while found still tells what
      // stands at its path.
      if (record.newFile) {
        item.Null("expected");
      } else {
        item.Raw("expected", JsonObject()
                                 .Text("type", "file")
                                 .Number("size", record.oldSize)
                                 .Number("sum", record.oldSum)
                                 .Str());
      }
      item.Raw("found", FoundJson(record.targetPath));
    }
    items.push_back(item.Text("text", text).Str());
  }
  return JsonArray(items);
}

const char* EndName(ApplyEnd end) {
  // There is no default label, so that a compiler which warns about unhandled enumerators points
  // here when ApplyEnd grows. The return after the switch serves a value outside the enumerators.
  switch (end) {
    case ApplyEnd::kDone:
      return "done";
    case ApplyEnd::kInputError:
      return "inputError";
    case ApplyEnd::kSelfExtracting:
      return "selfExtracting";
    case ApplyEnd::kOpenFailed:
      return "openFailed";
    case ApplyEnd::kProblems:
      return "problems";
    case ApplyEnd::kFailed:
      return "failed";
    case ApplyEnd::kCancelled:
      return "cancelled";
  }
  return "failed";
}

std::vector<std::string> Shown(const std::vector<std::string>& stored) {
  std::vector<std::string> out;
  for (const auto& name : stored) out.push_back(ShownStoredName(name));
  return out;
}

// Prints the one JSON object of a finished run. The status is handed in, not worked out here, so
// that the number in the object and the exit status of the process are the same.
void PrintApplyJson(const char* command, int status, const ApplySettings& settings,
                    const std::string& patchName, const ApplyOutcome& outcome,
                    const CDirDiff& dirDiff, const TerminalPrompt& prompt) {
  const ApplyCounts& c = dirDiff.GetApplyCounts();
  JsonObject o = JsonHead(command, status);
  // When dirDiff has no target folder, the folder asked for in the settings is given.
  o.Text("folder",
         dirDiff.TargetFolder().empty() ? settings.m_strApplyFolder : dirDiff.TargetFolder())
      .Text("patch", patchName)
      .Text("result", EndName(outcome.end))
      .Number("records", static_cast<uint64_t>(outcome.checkedRecords))
      .Raw("counts", JsonObject()
                         .Number("updated", static_cast<uint64_t>(c.updatedFiles))
                         .Number("skipped", static_cast<uint64_t>(c.skippedFiles))
                         .Number("upToDate", c.upToDateNames.size())
                         .Number("deleted", static_cast<uint64_t>(c.deletedFiles))
                         .Number("deleteWarnings", static_cast<uint64_t>(c.deleteWarnings))
                         .Str())
      .Raw("updated", JsonTextArray(Shown(c.updatedNames)))
      .Raw("skipped", JsonTextArray(Shown(c.skippedNames)))
      .Raw("upToDate", JsonTextArray(Shown(c.upToDateNames)))
      .Raw("deleted", JsonTextArray(Shown(c.deletedNames)))
      .Raw("problems", ProblemsJson(dirDiff, outcome));
  // A check changes nothing: the apply's words of success would mislead.
  if (!outcome.text.empty() && std::string_view(command) == "apply") o.Text("text", outcome.text);
  PrintJson(o.Raw("messages", JsonTextArray(prompt.Shown())));
}

}  // namespace

// Serves both commands with one path through RunApply and returns the exit status. The answers go
// into the prompt before the run starts, because the run asks its questions through ctx.
int RunApplyCommand(const Options& options, bool verifyOnly) {
  const ApplyOptions& a = options.apply;
  const char* command = verifyOnly ? "verify" : "apply";
  TerminalPrompt prompt;
  prompt.SetAnswer(QuestionId::kFileModified, !a.SkipModified());  // Yes stops, No skips the file
  prompt.SetAnswer(QuestionId::kPatchDamaged, true);               // a damaged patch always stops
  if (a.runSelfExtracting) prompt.SetAnswer(QuestionId::kRunSelfExtracting, true);
  // A person at a terminal waits for another apply of the folder to end; a script fails at once.
  if (isatty(STDIN_FILENO)) prompt.SetAnswer(QuestionId::kFolderBusy, true);
  LogFile log;
  RunContext ctx{prompt, log};
  if (a.workers) ctx.workers = *a.workers;
  CDirDiff dirDiff(ctx);

  ApplySettings settings;
  settings.m_strApplyFolder = a.folder;
  // "-": the patch comes on standard input, kept in a private folder for the run.
  PrivateTempDir spool;
  // `spool` is declared outside this branch because the patch inside it has to last until RunApply
  // and the report are done.
  if (a.patchFile == "-") {
    auto spooled = SpoolPatchFromStdin(spool);
    if (!spooled) {
      // The message goes to the prompt before PrintJsonFailure, which takes its messages from
      // prompt.Shown().
      prompt.Message(spooled.message(), "", PromptIcon::kError, PromptOwner::kMainWindow);
      if (options.json) PrintJsonFailure(command, kExitFailure, prompt.Shown());
      return kExitFailure;
    }
    settings.m_strPatchFile = *spooled;
  } else {
    std::error_code ec;
    // The path is made absolute against the current folder; if that fails, the name is used as it
    // was typed.
    settings.m_strPatchFile = std::filesystem::absolute(a.patchFile, ec).string();
    if (ec) settings.m_strPatchFile = a.patchFile;
  }
  settings.m_bBackup = a.backup;
  settings.m_strBackupExt = a.backupExt;

  ApplyOutcome outcome;
  {
    // The sink ends with this block, before the JSON or the report is printed, and the prompt it
    // points to outlives it.
    TerminalSink sink(ProgressModeOf(options), &prompt);
    // verify only reads: a self-extracting patch is checked from its payload, never started.
    const ExePatch exePatch =
        verifyOnly || a.inProcess ? ExePatch::kReadPayload : ExePatch::kOfferToStart;
    outcome = RunApply(settings, dirDiff, ctx, sink, verifyOnly, FrontEnd::kCommandLine, exePatch);
  }
  if (options.json) {
    const int status = ApplyExitStatus(outcome, prompt);
    // A patch from standard input is shown as "-", not by its path in the private folder.
    PrintApplyJson(command, status, settings, a.patchFile == "-" ? "-" : settings.m_strPatchFile,
                   outcome, dirDiff, prompt);
    return status;
  }
  return ReportApplyOutcome(outcome, dirDiff, prompt, options.quiet, verifyOnly, options.verbose);
}

}  // namespace tlm::cli
