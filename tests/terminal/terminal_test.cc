// The terminal front end: escaped text, answers by question id, and interrupts turned into a
// cancel at the run's next safe point.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "terminal/interrupt.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_sink.h"
#include "terminal/terminal_text.h"

namespace tlm {
namespace {

TEST(TerminalText, ControlCharactersAreEscaped) {
  struct Case {
    std::string in, keep, oneLine;
  } cases[] = {
      {"plain 名字", "plain 名字", "plain 名字"},
      {"a\nb", "a\nb", "a\\x0ab"},
      {"\x1b[2J\x07\r\x7f", "\\x1b[2J\\x07\\x0d\\x7f", "\\x1b[2J\\x07\\x0d\\x7f"},
      {"x\xc2\x9by\xc2\xa0", "x\\x9by\xc2\xa0", "x\\x9by\xc2\xa0"},  // C1 CSI escaped, NBSP kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForTerminal(c.in), c.keep);
    EXPECT_EQ(ForTerminal(c.in, false), c.oneLine);
  }
}

TEST(TerminalPrompt, FixedAnswersGoByIdAndScriptsGetTheSafeAnswer) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  TerminalPrompt prompt(stdin, out, /*interactive=*/false);
  prompt.SetAnswer(QuestionId::kFileModified, true);
  EXPECT_TRUE(prompt.AskYesNo(QuestionId::kFileModified, "any words", "", PromptIcon::kNone,
                              PromptOwner::kProgress));
  EXPECT_FALSE(prompt.AskYesNo(QuestionId::kPatchDamaged, "any words", "", PromptIcon::kNone,
                               PromptOwner::kProgress));
  EXPECT_EQ(prompt.LastQuestion(), QuestionId::kPatchDamaged);
  std::fclose(out);
  std::free(buffer);
}

// The bar never wraps: cut to the terminal's width by columns (a Chinese character takes two),
// and inside a large file its own share shows beside the overall figure.
TEST(TerminalSink, LineFitsTheWidthAndShowsTheFilesShare) {
  TerminalSink sink(ProgressMode::kNever);
  sink.SetStatusText("正在创建补丁文件...  第 1 共 1.");
  sink.SetFileName("a-rather-long-file-name.bin");
  sink.SetOverallPercent(0);
  sink.SetFilePercent(45);
  EXPECT_EQ(sink.Line(200),
            "[....................]   0%（本文件 45%） 正在创建补丁文件...  第 1 共 1. "
            "a-rather-long-file-name.bin");
  for (size_t columns : {80u, 40u, 31u}) {
    std::string line = sink.Line(columns);
    size_t used = 0;
    for (size_t i = 0; i < line.size();) {
      size_t length = 0;
      used += ColumnsOf(DecodeUtf8(line, i, length));
      i += length;
    }
    EXPECT_LE(used, columns - 1) << line;
  }
  sink.SetOverallPercent(50);  // a new file: its share starts again
  EXPECT_EQ(sink.Line(200).find("本文件"), std::string::npos);
}

// Runs last in its process: after it the handlers stay installed and the flag stays set.
TEST(TerminalInterrupt, ASignalBecomesACancelThatTheQuestionsConfirm) {
  InstallInterruptHandlers();
  TerminalSink sink(false);
  EXPECT_FALSE(sink.CancelRequested());
  std::raise(SIGTERM);
  EXPECT_TRUE(Interrupted());
  EXPECT_TRUE(sink.CancelRequested());
  // stopped by the signal: 128 + its number; a run that had already completed keeps 0
  EXPECT_EQ(ExitStatusAfterSignal(3), 128 + SIGTERM);
  EXPECT_EQ(ExitStatusAfterSignal(1), 128 + SIGTERM);
  EXPECT_EQ(ExitStatusAfterSignal(0), 0);

  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  TerminalPrompt prompt(stdin, out, /*interactive=*/true);
  prompt.SetAnswer(QuestionId::kInsertPart, true);
  EXPECT_TRUE(prompt.AskYesNo(QuestionId::kCancelApply, "?", "", PromptIcon::kNone,
                              PromptOwner::kProgress));
  EXPECT_TRUE(prompt.AskYesNo(QuestionId::kFileModified, "?", "", PromptIcon::kNone,
                              PromptOwner::kProgress));
  EXPECT_FALSE(prompt.AskOkCancel(QuestionId::kInsertPart, "?", "", PromptIcon::kNone,
                                  PromptOwner::kMainWindow));
  std::fclose(out);
  std::free(buffer);
}

}  // namespace
}  // namespace tlm
