/*
 * Turns the result of RunApply into terminal output and an exit status. The outcome's end value
 * selects the branch, while file counts and problem texts are read from the CDirDiff that did the
 * run, so it must still hold that run's results. Text taken from the outcome, the problems or the
 * file names passes through ForTerminal before it is printed.
 */
#include "terminal/apply_report.h"

#include <cstdio>

#include "engine/apply_texts.h"
#include "terminal/terminal_text.h"

namespace tlm {
namespace {

// Each line of a problem text is one entry; empty lines are left out.
void PrintProblems(const CDirDiff& dirDiff) {
  // The promise that no file was changed holds because ApplyPatch collects problems in its
  // pre-check and check-only passes and returns before its apply loop.
  std::fprintf(stderr, "补丁文件不能应用，下列问题阻止了更新（没有文件被改变）：\n");
  for (int i = 0; i < dirDiff.GetProblemCount(); ++i) {
    const std::string& text = dirDiff.GetProblem(i);
    size_t start = 0;
    while (start < text.size()) {
      // For "a\n\nb", end is 1 and "a" is printed; start 2 gives end 2, an empty stretch that is
      // skipped; start 3 finds no line feed, so end becomes 4 and "b" is printed. Start is then 5,
      // which ends the loop.
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start)
        std::fprintf(stderr, "  %s\n", ForTerminal(text.substr(start, end - start)).c_str());
      start = end + 1;
    }
  }
}

}  // namespace

int ReportApplyOutcome(const ApplyOutcome& outcome, const CDirDiff& dirDiff,
                       const TerminalPrompt& prompt, bool quiet, bool verifyOnly) {
  switch (outcome.end) {
    case ApplyEnd::kDone: {
      if (quiet) return kExitOk;
      if (verifyOnly) {
        std::printf("补丁文件可以应用于此文件夹：所有 %d 个文件均通过检查。\n",
                    outcome.checkedRecords);
        return kExitOk;
      }
      const ApplyCounts& c = dirDiff.GetApplyCounts();
      for (const std::string& name : c.upToDateNames) {
        std::printf("%s：%s\n", std::string(apply_text::kUpToDate).c_str(),
                    ForTerminal(name).c_str());
      }
      std::printf("%s\n", ForTerminal(outcome.text).c_str());
      std::printf("已更新的文件：%d\n已跳过的文件：%d\n已移除的文件：%d\n", c.updatedFiles,
                  c.skippedFiles, c.deletedFiles);
      if (!c.upToDateNames.empty()) std::printf("已是最新的文件：%zu\n", c.upToDateNames.size());
      if (c.deleteWarnings > 0) std::printf("无法移除的文件：%d\n", c.deleteWarnings);
      return kExitOk;
    }
    case ApplyEnd::kSelfExtracting:
      // RunApply presets result to -1 before it asks and sets 0 when the start fails, which is how
      // the two unstarted cases are told apart below.
      if (outcome.started) {
        if (!quiet) std::printf("自释放补丁程序已经启动。\n");
        return kExitOk;
      }
      // Declined: the user's choice. Not startable: a failure.
      return outcome.result == -1 ? kExitStopped : kExitFailure;
    case ApplyEnd::kProblems:
      PrintProblems(dirDiff);
      return kExitFailure;
    case ApplyEnd::kCancelled:
      // The text is empty when a wizard run was cancelled, so no blank line is printed.
      if (!outcome.text.empty()) std::fprintf(stderr, "%s\n", ForTerminal(outcome.text).c_str());
      // A damaged record stops the run by the flag's fixed answer: that is a failure, not a choice.
      return prompt.LastQuestion() == QuestionId::kPatchDamaged ? kExitFailure : kExitStopped;
    // RunApply has already shown a message or question through the prompt for these ends, so
    // nothing is printed again.
    case ApplyEnd::kInputError:
    case ApplyEnd::kOpenFailed:
      return kExitFailure;
    case ApplyEnd::kFailed:
      if (!outcome.text.empty()) std::fprintf(stderr, "%s\n", ForTerminal(outcome.text).c_str());
      return kExitFailure;
  }
  // An end value that matches no case counts as a failure.
  return kExitFailure;
}

}  // namespace tlm
