/*
 * Turns the end of an apply run into terminal text and an exit status. ReportApplyOutcome takes
 * the status from ApplyExitStatus first, then prints what fits the way the run ended, so the text
 * never alters the status. Results go to stdout and are dropped by `quiet`; problems and failures
 * go to stderr even then. File names, problem texts and the folder pass through ForTerminal before
 * they are printed.
 */
#include "terminal/apply_report.h"

#include <sys/stat.h>

#include <cstdio>

#include "engine/apply_texts.h"
#include "terminal/terminal_text.h"

namespace tlm {
namespace {

// Each line of a problem text is one entry; empty lines are left out.
void PrintProblems(const CDirDiff& dirDiff) {
  std::fprintf(stderr, "补丁文件不能应用，下列问题阻止了更新（没有文件被改变）：\n");
  for (int i = 0; i < dirDiff.GetProblemCount(); ++i) {
    const std::string& text = dirDiff.GetProblem(i);
    size_t start = 0;
    // "a\n\nb" gives two entries: 0 to 1 prints "a", 2 to 2 is empty and skipped, 3 to 4 prints
    // "b". Replacing npos by the size matters: npos + 1 wraps to 0, and the loop would start over
    // for ever.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start)
        std::fprintf(stderr, "  %s\n", ForTerminal(text.substr(start, end - start)).c_str());
      start = end + 1;
    }
  }
}

void PrintNames(const char* word, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    std::printf("%s：%s\n", word, ForTerminal(ShownStoredName(name)).c_str());
}

}  // namespace

// True only when the run ended in problems, stat fails on the folder, and no problem begins with
// anything but kTargetMissing. One problem of another kind gives false, so that the full list is
// shown and nothing is hidden.
bool FolderToUpdateMissing(const ApplyOutcome& outcome, const CDirDiff& dirDiff) {
  if (outcome.end != ApplyEnd::kProblems) return false;
  struct stat st {};
  if (stat(dirDiff.TargetFolder().c_str(), &st) == 0) return false;
  for (int i = 0; i < dirDiff.GetProblemCount(); ++i) {
    if (dirDiff.GetProblem(i).rfind(apply_text::kTargetMissing, 0) != 0) return false;
  }
  return true;
}

std::string FolderMissingText(const CDirDiff& dirDiff) {
  return "要更新的文件夹不存在：" + dirDiff.TargetFolder();
}

int ApplyExitStatus(const ApplyOutcome& outcome, const TerminalPrompt& prompt) {
  switch (outcome.end) {
    case ApplyEnd::kDone:
      return kExitOk;
    case ApplyEnd::kSelfExtracting:
      // Declined: the user's choice. Not startable: a failure.
      if (outcome.started) return kExitOk;
      return outcome.result == -1 ? kExitStopped : kExitFailure;
    case ApplyEnd::kCancelled:
      // A damaged record stops the run by the flag's fixed answer: that is a failure, not a choice.
      return prompt.LastQuestion() == QuestionId::kPatchDamaged ? kExitFailure : kExitStopped;
    case ApplyEnd::kProblems:
    case ApplyEnd::kInputError:
    case ApplyEnd::kOpenFailed:
    case ApplyEnd::kFailed:
      return kExitFailure;
  }
  // Reached only by a value outside the enumerators above. With no default label, compilers can
  // warn when a new ApplyEnd is not handled.
  return kExitFailure;
}

int ReportApplyOutcome(const ApplyOutcome& outcome, const CDirDiff& dirDiff,
                       const TerminalPrompt& prompt, bool quiet, bool verifyOnly, bool verbose) {
  const int status = ApplyExitStatus(outcome, prompt);
  const ApplyCounts& c = dirDiff.GetApplyCounts();
  switch (outcome.end) {
    case ApplyEnd::kDone: {
      if (quiet) break;
      if (verifyOnly) {
        const size_t upToDate = c.upToDateNames.size();
        if (verbose) PrintNames(std::string(apply_text::kUpToDate).c_str(), c.upToDateNames);
        // With 5 records, 5 current names take this branch, 2 take the next and 0 the last. The
        // test for more than 0 keeps a patch with no checked records (0 == 0) from being reported
        // as already applied.
        if (upToDate > 0 && upToDate == static_cast<size_t>(outcome.checkedRecords)) {
          std::printf("此文件夹已是最新：补丁中的所有 %d 个文件都已是新版本，不需要再应用。\n",
                      outcome.checkedRecords);
        } else if (upToDate > 0) {
          std::printf(
              "补丁文件可以应用于此文件夹：所有 %d 个文件均通过检查（其中 %zu 个已是最新）。\n",
              outcome.checkedRecords, upToDate);
        } else {
          std::printf("补丁文件可以应用于此文件夹：所有 %d 个文件均通过检查。\n",
                      outcome.checkedRecords);
        }
        break;
      }
      if (verbose) {
        PrintNames("已更新", c.updatedNames);
        PrintNames("已跳过", c.skippedNames);
        PrintNames("已移除", c.deletedNames);
      }
      // Printed without `verbose` too, unlike the three lists above.
      PrintNames(std::string(apply_text::kUpToDate).c_str(), c.upToDateNames);
      std::printf("%s\n", ForTerminal(outcome.text).c_str());
      std::printf("已更新的文件：%d\n已跳过的文件：%d\n已移除的文件：%d\n", c.updatedFiles,
                  c.skippedFiles, c.deletedFiles);
      if (!c.upToDateNames.empty()) std::printf("已是最新的文件：%zu\n", c.upToDateNames.size());
      if (c.deleteWarnings > 0) std::printf("无法移除的文件：%d\n", c.deleteWarnings);
      PrintNames("备份名称已被占用，改存为", c.movedBackups);
      break;
    }
    case ApplyEnd::kSelfExtracting:
      if (outcome.started && !quiet) std::printf("自释放补丁程序已经启动。\n");
      break;
    case ApplyEnd::kProblems:
      // One line about the folder replaces a list that would repeat the same cause for every file.
      if (FolderToUpdateMissing(outcome, dirDiff)) {
        std::fprintf(stderr, "%s\n", ForTerminal(FolderMissingText(dirDiff)).c_str());
      } else {
        PrintProblems(dirDiff);
      }
      break;
    case ApplyEnd::kCancelled:
    case ApplyEnd::kFailed:
      if (!outcome.text.empty()) std::fprintf(stderr, "%s\n", ForTerminal(outcome.text).c_str());
      break;
    case ApplyEnd::kInputError:
    case ApplyEnd::kOpenFailed:
      break;
  }
  return status;
}

}  // namespace tlm
