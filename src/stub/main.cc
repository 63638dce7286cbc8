// TlApply.exe: the program at the head of every self-extracting patch. It reads its own file,
// finds the patch behind the marker, shows the patch's dialog text, settles the folder to
// update, and applies the patch with the same apply job as `tlm apply` (pre-check, apply,
// deletions), joining numbered parts that lie beside it.
//
//   fix.exe [FOLDER] [--yes] [--backup] [--backup-ext EXT] [-q] [--help] [--version]
//
// Exit status: 0 applied, 1 failed (nothing changed when the pre-check or the opening failed),
// 2 usage error, 3 stopped by the user.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "container/patch_doc.h"
#include "container/payload_finder.h"
#include "platform/log_file.h"
#include "platform/path_rules.h"
#include "platform/run_context.h"
#include "stub/desktop_start.h"
#include "terminal/apply_report.h"
#include "terminal/arg_parser.h"
#include "terminal/interrupt.h"
#include "terminal/memory_reuse.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_sink.h"
#include "terminal/terminal_text.h"
#include "terminal/version.h"
#include "tree/apply_run.h"
#include "tree/strings.h"

namespace tlm::stub {
namespace {
namespace fs = std::filesystem;

constexpr int kExitUsage = 2;

constexpr const char* kHelpHead =
    "用法：%s [选项] [文件夹]\n"
    "\n"
    "这是一个 Trelmont 自释放补丁程序：它带有一个补丁文件，把补丁应用于一个文件夹，\n"
    "使其中的文件从旧版本更新为新版本。\n"
    "\n"
    "  文件夹                      要更新的文件夹；不指定时使用补丁的默认应用文件夹。\n"
    "                              在终端上运行时，程序先显示补丁的说明文字和文件夹，\n"
    "                              你可以按回车键确认，或者输入另一个文件夹。\n";
constexpr const char* kHelpTail =
    "\n"
    "应用分两步：先检查每个要更新的文件是否存在并且正是补丁所针对的旧版本；\n"
    "只要有一个文件不符合，就列出问题，不改变任何文件。检查通过后才更新文件，\n"
    "最后移除补丁指定要移除的文件。\n"
    "\n"
    "补丁被拆分为多个部分时，编号的部分文件（例如 fix.tl001、fix.tl002）必须位于\n"
    "本程序所在的文件夹中；缺少某个部分时，程序会请你把它放到那里。\n"
    "\n"
    "退出状态：0 成功，1 失败，2 用法错误，3 被用户停止或取消，128+N 被信号 N 终止。\n";

constexpr std::string_view kNoPayload =
    "这个程序中没有附带补丁数据：\n%s\n\nTlApply.exe 本身不能应用补丁。"
    "请运行用 Trelmont 创建的自释放补丁程序（tlm build --self-extract）。";
constexpr std::string_view kCannotReadSelf = "无法读取本程序的文件：\n";
constexpr std::string_view kNoFolderGiven =
    "补丁没有可以在这台计算机上使用的默认应用文件夹。\n请在命令行上指定要更新的文件夹：%s 文件夹";
constexpr std::string_view kNoTerminal =
    "没有终端可以确认要更新的文件夹。\n请在命令行上指定文件夹，或者用 --yes 接受默认应用文件夹%s。";

struct StubOptions {
  std::optional<std::string> folder;
  bool yes = false;
  bool quiet = false;
  bool backup = false;
  std::string backupExt = "bak";
  bool help = false;
  bool version = false;
  bool pause = false;  // --pause: wait for Enter before the end (a window of its own)
};

std::vector<OptionSpec> OptionTable(StubOptions& o) {
  return {
      Switch('y', "yes",
             "不询问：使用给出的或默认的文件夹，所有问题都自动回答（文件被修改或补丁损坏时终止；"
             "缺少部分文件时放弃）",
             o.yes),
      Switch(0, "backup", "修改文件之前先把它复制为备份文件", o.backup),
      Text(0, "backup-ext", "EXT", "备份文件的扩展名（默认 bak）", o.backupExt),
      Switch('q', "quiet", "只显示错误，不显示进度和摘要", o.quiet),
      Switch(0, "pause", "结束前等待按回车键（从文件管理器打开时在终端窗口中使用）", o.pause),
      Switch('h', "help", "显示本帮助", o.help),
      Switch('V', "version", "显示版本", o.version),
  };
}

void PrintHelp(const std::string& programName) {
  StubOptions scratch;
  std::printf(kHelpHead, programName.c_str());
  std::fputs(OptionHelp(OptionTable(scratch)).c_str(), stdout);
  std::fputs(kHelpTail, stdout);
}

std::optional<StubOptions> ParseStubArguments(const std::vector<std::string>& args,
                                              std::string& error) {
  StubOptions o;
  const std::vector<OptionSpec> options = OptionTable(o);
  std::vector<std::string> operands;
  if (AsksForHelp(args)) {
    o.help = true;
    return o;
  }
  if (auto wrong = ParseArguments(args, {&options}, operands)) {
    error = *wrong;
    return std::nullopt;
  }
  if (operands.size() > 1) {
    error = "只能指定一个文件夹";
    return std::nullopt;
  }
  if (!operands.empty()) o.folder = operands[0];
  return o;
}

std::string Fill(std::string_view pattern, const std::string& value) {
  std::string out(pattern);
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// A default apply folder is made on the publisher's machine; only an absolute Linux path can be
// proposed here (a folder written for Windows users, "C:\App", names nothing on this machine).
bool UsableDefaultFolder(const std::string& folder) {
  return !folder.empty() && folder[0] == '/';
}

// Reads one line from the terminal without its line end; nothing at the end of input.
std::optional<std::string> ReadLine() {
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// On a terminal: shows the proposed folder and takes the person's confirmation or another
// folder. Nothing when the input ended.
std::optional<std::string> AskFolder(const std::string& proposed) {
  for (;;) {
    if (proposed.empty()) {
      std::fprintf(stderr, "请输入要更新的文件夹：");
    } else {
      std::fprintf(stderr, "要更新的文件夹：%s\n按回车键确认，或者输入另一个文件夹：",
                   ForTerminal(proposed, false).c_str());
    }
    std::fflush(stderr);
    auto line = ReadLine();
    if (!line) return std::nullopt;
    std::string folder = line->empty() ? proposed : *line;
    if (folder.empty()) continue;
    if (HasForbiddenCharacter(folder)) {
      std::fprintf(stderr, "%s\n", std::string(text::kFolderForbiddenChar).c_str());
      continue;
    }
    return folder;
  }
}

int Run(const StubOptions& options, const std::string& programName) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "%s%s\n", std::string(kCannotReadSelf).c_str(), ec.message().c_str());
    return kExitFailure;
  }
  {
    auto file = File::Open(self, OpenMode::kRead);
    if (!file) {
      std::fprintf(stderr, "%s%s\n", std::string(kCannotReadSelf).c_str(), file.message().c_str());
      return kExitFailure;
    }
    auto payload = FindSelfExtractPayload(*file);
    if (!payload) {
      std::fprintf(stderr, "%s%s\n", std::string(kCannotReadSelf).c_str(),
                   payload.message().c_str());
      return kExitFailure;
    }
    if (!*payload) {
      std::fprintf(stderr, "%s\n", Fill(kNoPayload, self.string()).c_str());
      return kExitFailure;
    }
  }

  TerminalPrompt prompt;
  if (options.yes) {
    // Yes to "stop?" for a modified file or a damaged record; a missing part cannot be
    // supplied without a person, so its prompt is given up instead of asked for ever.
    prompt.SetAnswer(QuestionId::kFileModified, true);
    prompt.SetAnswer(QuestionId::kPatchDamaged, true);
    prompt.SetAnswer(QuestionId::kInsertPart, false);
    prompt.SetAnswer(QuestionId::kCancelApply, true);
  }
  // A person at a terminal waits for another apply of the folder to end; a script fails at once.
  if (isatty(STDIN_FILENO)) prompt.SetAnswer(QuestionId::kFolderBusy, true);
  LogFile log;
  RunContext ctx{prompt, log};

  // The dialog text and the default folder, from the start of the stream (or, when the first
  // file holds too little of it, from the whole patch with its parts).
  PatchHeader header;
  {
    CPatchDoc doc(ctx);
    doc.SetPathName(self.string());
    if (doc.PeekHeader() != 1) {
      if (doc.OpenPatch() != 1) {
        prompt.Message(text::kOpenPatchFailed, text::kApplyInputErrorCaption, PromptIcon::kNone,
                       PromptOwner::kMainWindow);
        return kExitFailure;
      }
      doc.ClosePatch();
    }
    header = doc.Header();
  }
  if (!options.quiet && !header.dialogText.empty()) {
    // The dialog text comes from the patch: no control character reaches the terminal.
    std::printf("%s\n\n", ForTerminal(header.dialogText).c_str());
    std::fflush(stdout);
  }

  const bool interactive = !options.yes && isatty(STDIN_FILENO);
  std::string proposed = options.folder.value_or(
      UsableDefaultFolder(header.defaultFolder) ? header.defaultFolder : std::string());
  std::string folder;
  if (interactive) {
    auto answer = AskFolder(proposed);
    if (!answer) return kExitStopped;
    folder = *answer;
  } else if (options.folder) {
    folder = *options.folder;
  } else if (proposed.empty()) {
    std::fprintf(stderr, "%s\n", Fill(kNoFolderGiven, programName).c_str());
    return kExitFailure;
  } else if (!options.yes) {
    std::fprintf(stderr, "%s\n",
                 Fill(kNoTerminal, "（" + ForTerminal(proposed, false) + "）").c_str());
    return kExitFailure;
  } else {
    folder = proposed;
  }
  if (HasForbiddenCharacter(folder)) {
    prompt.Message(text::kFolderForbiddenChar, text::kApplyInputErrorCaption, PromptIcon::kNone,
                   PromptOwner::kMainWindow);
    return kExitFailure;
  }
  if (!options.quiet) {
    std::printf("正在把补丁应用于文件夹：%s\n", ForTerminal(folder, false).c_str());
  }

  ApplySettings settings;
  settings.m_strApplyFolder = folder;
  settings.m_strPatchFile = self.string();
  settings.m_bBackup = options.backup;
  settings.m_strBackupExt = options.backupExt;
  CDirDiff dirDiff(ctx);
  ApplyOutcome outcome;
  {
    TerminalSink sink(options.quiet ? ProgressMode::kNever : ProgressMode::kAuto, &prompt);
    outcome = RunApply(settings, dirDiff, ctx, sink, false, FrontEnd::kCommandLine,
                       ExePatch::kReadPayload);
  }
  return ReportApplyOutcome(outcome, dirDiff, prompt, options.quiet, false);
}

}  // namespace
}  // namespace tlm::stub

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  tlm::InstallInterruptHandlers();
  tlm::KeepFreedMemoryForReuse();
  tlm::ShareFreedMemoryAmongThreads();  // the stub only applies
  const std::string programName = argc > 0 ? argv[0] : "TlApply.exe";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  auto options = tlm::stub::ParseStubArguments(args, error);
  if (!options) {
    // Two lines: what is wrong, and where the help is.
    std::fprintf(stderr, "%s：%s\n用法：%s [选项] [文件夹]；详细说明：%s --help\n",
                 programName.c_str(), error.c_str(), programName.c_str(), programName.c_str());
    return tlm::stub::kExitUsage;
  }
  if (options->help) {
    tlm::stub::PrintHelp(programName);
    return tlm::kExitOk;
  }
  if (options->version) {
    std::printf("TlApply.exe (Trelmont) %s\n", tlm::kTrelmontVersion);
    return tlm::kExitOk;
  }
  // Double-clicked in a file manager: no terminal to show the text in or to answer on.
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!ec) {
    if (auto status = tlm::stub::StartFromDesktop(args, self)) return *status;
  }
  const int status = tlm::ExitStatusAfterSignal(tlm::stub::Run(*options, programName));
  if (options->pause) tlm::stub::PauseBeforeClosing();
  return status;
}
