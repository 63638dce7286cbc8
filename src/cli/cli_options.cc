/*
 * Turns the arguments of `tlm` into an Options struct or a usage error, and writes the help from
 * the same tables. A table function ties its rows to the fields of the Options it is given, so
 * parsing writes straight into that object, which must outlive the rows. ParseOptions reads the
 * options before the command, looks the command up, parses the rest against its own and the common
 * rows, and lets TakeOperands check and store the operands. The help functions build the tables
 * over a scratch object just for their texts.
 */
#include "cli/cli_options.h"

#include "terminal/arg_parser.h"
#include "terminal/version.h"

namespace tlm::cli {
namespace {

// --- the option tables: one row per option (see terminal/arg_parser.h for the kinds) ----------

std::vector<OptionSpec> CommonOptions(Options& o) {
  // The two progress rows share one optional field: one stores true, the other false, and with
  // neither it stays unset, which ProgressModeOf takes as automatic.
  return {
      Switch('q', "quiet", "只显示错误，不显示进度和摘要", o.quiet),
      Switch('v', "verbose", "列出每个文件以及它的结果", o.verbose),
      Switch(0, "json", "在标准输出上以一个 JSON 对象给出结果（也在失败时）", o.json),
      Switch(0, "progress", "总是显示进度条（标准错误不是终端时也显示）", o.progress, true),
      Switch(0, "no-progress", "不显示进度条", o.progress, false),
      Switch('h', "help", "显示帮助并退出", o.help),
      Switch('V', "version", "显示版本并退出", o.version),
  };
}

// Fields held as std::optional stay unset when their option is absent, so `--split 0` can be told
// from no --split at all.
std::vector<OptionSpec> BuildTable(Options& o) {
  BuildOptions& b = o.build;
  return {
      Text('o', "output", "PATCH", "要写入的补丁文件（.tlm；自释放补丁程序为 .exe；- 为标准输出）",
           b.patchFile),
      Switch('f', "force", "替换已经存在的补丁文件", b.force),
      Text(0, "default-folder", "DIR", "默认应用文件夹（不指定时为旧文件所在文件夹）",
           b.defaultFolder),
      Text(0, "dialog-text", "TEXT", "应用补丁时显示给用户的对话文本", b.dialogText),
      TextList(0, "delete", "REL", "应用时要移除的文件，相对于旧文件所在文件夹（可重复）",
               b.deleteNames),
      TextList(0, "exclude", "REL", "不放入补丁的文件，相对于新文件所在文件夹（可重复）",
               b.excludeNames),
      Number(0, "split", "KB", "把补丁文件拆分为每个 KB×1000 字节的多个部分（0 为不拆分）", 0,
             65535, b.splitKb),
      Switch(0, "self-extract", "创建自释放补丁程序（需要程序 TlApply.exe）", b.selfExtract),
      Text(0, "project", "FILE.tlj", "从方案文件读取设置，命令行上的选项优先", b.projectFile),
      Text(0, "save-project", "FILE.tlj", "把这次构造的设置保存为方案文件", b.saveProjectFile),
      Switch(0, "log", "写日志文件（程序所在文件夹，不可写时为用户的状态文件夹）", b.log),
      Choice(0, "builder", {"classic", "fine"},
             "比较方法：classic（默认）或 fine（补丁更小，构造更慢；大于 256 MiB 的文件仍按 "
             "classic 比较）",
             b.builder),
      Choice(0, "format", {"1", "2"},
             "补丁格式：1（默认，各版本都能读）或 2（补丁最小，只有这个版本的 tlm、trelmont "
             "和补丁程序能读）",
             b.format),
      Switch(0, "no-hashes", "不在文件记录之后写入 SHA-256 散列值", b.noHashes),
      Switch(0, "best", "以最慢的压缩级别压缩补丁（更小，构造更慢；仍是一个标准 gzip 成员）",
             b.best),
      Number('j', "jobs", "N",
             "构造时使用的线程数（0 为每个处理器核心一个，默认；补丁与线程数无关）", 0, 256,
             b.workers),
      Switch(0, "verify", "把补丁应用到旧文件的副本上并与新文件夹比较，通过后才算成功", b.verify),
      Switch(0, "reproducible",
             "可重现的构造：相同的文件夹得到字节相同的补丁（也由环境变量 SOURCE_DATE_EPOCH "
             "开启）",
             b.reproducible),
  };
}

std::vector<OptionSpec> ApplyTable(Options& o) {
  ApplyOptions& a = o.apply;
  return {
      Switch(0, "backup", "修改文件之前先把它复制为备份文件", a.backup),
      Text(0, "backup-ext", "EXT", "备份文件的扩展名（默认 bak）", a.backupExt),
      Choice(0, "on-modified", {"stop", "skip"},
             "文件自补丁创建以来已被修改时：终止（stop，默认）或跳过该文件（skip）", a.onModified),
      Switch(0, "run-self-extracting", "补丁是自释放补丁程序时不再询问，直接启动它",
             a.runSelfExtracting),
      Switch(0, "in-process", "补丁是自释放补丁程序时不启动它，由 tlm 直接读取并应用其中的补丁",
             a.inProcess),
      Number('j', "jobs", "N", "同时检查和重建文件的线程数（0 为每个处理器核心一个，默认）", 0, 256,
             a.workers),
  };
}

// Keeps the table pointer of a command without options of its own callable, so its users need no
// null test.
std::vector<OptionSpec> NoOptions(Options&) {
  return {};
}

// --- the commands
// ----------------------------------------------------------------------------------

struct CommandInfo {
  Command command;
  const char* name;
  const char* operands;  // as the usage line shows them
  const char* summary;
  // Both bounds are inclusive. TakeOperands does not use them for build, whose operands may come
  // from a project file.
  size_t minOperands, maxOperands;
  // A function and not a finished list, because the rows belong to the one Options object they
  // were made for.
  std::vector<OptionSpec> (*table)(Options&);
};

// The rows' order is the order of the commands in the general help. Command::kNone has no row, so
// looking it up gives null, which stands for `tlm` as a whole.
const CommandInfo kCommands[] = {
    {Command::kBuild, "build", "OLD NEW -o PATCH",
     "比较旧文件夹 OLD 与新文件夹 NEW，构造补丁文件 PATCH。", 2, 2, BuildTable},
    {Command::kApply, "apply", "FOLDER PATCH",
     "先检查再把补丁文件 PATCH 应用于文件夹 FOLDER；检查不通过则什么都不改变。PATCH 为 - "
     "时从标准输入读取。",
     2, 2, ApplyTable},
    {Command::kVerify, "verify", "FOLDER PATCH",
     "只检查补丁文件 PATCH 能否应用于文件夹 FOLDER，不改变任何文件。PATCH 为 - 时从标准输入读取。",
     2, 2, NoOptions},
    {Command::kInfo, "info", "PATCH",
     "显示补丁文件的默认应用文件夹、对话文本、移除列表和文件记录。PATCH 为 - 时从标准输入读取。", 1,
     1, NoOptions},
    {Command::kVersion, "version", "", "显示版本并退出。", 0, 0, NoOptions},
};

const CommandInfo* FindCommand(const std::string& name) {
  for (const auto& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const CommandInfo* FindCommand(Command command) {
  for (const auto& c : kCommands)
    if (command == c.command) return &c;
  return nullptr;
}

// Build gives "tlm build [选项] OLD NEW -o PATCH"; version has neither options nor operands here and
// gives "tlm version".
std::string UsageLine(const CommandInfo* c) {
  if (!c) return "tlm [选项] 命令 [参数...]";
  std::string line = std::string("tlm ") + c->name;
  if (c->command != Command::kVersion) line += " [选项]";
  if (*c->operands) line += std::string(" ") + c->operands;
  return line;
}

// What is wrong, then the usage and the command's help.
std::string UsageError(const CommandInfo* c, const std::string& what) {
  const std::string program = c ? std::string("tlm ") + c->name : std::string("tlm");
  return program + "：" + what + "\n用法：" + UsageLine(c) + "；详细说明：" + program + " --help\n";
}

constexpr const char* kExitStatusText =
    "退出状态：0 成功，1 失败，2 用法错误，3 被用户停止或取消，128+N 被信号 N 终止。\n";

std::string CommandHelp(const CommandInfo& c, bool withCommon) {
  Options scratch;
  std::string out = "用法：" + UsageLine(&c) + "\n" + c.summary + "\n";
  std::vector<OptionSpec> own = c.table(scratch);
  if (!own.empty()) out += std::string("\n") + c.name + " 的选项：\n" + OptionHelp(own);
  if (withCommon) {
    out += "\n所有命令的选项：\n" + OptionHelp(CommonOptions(scratch));
    out += std::string("\n") + kExitStatusText;
  }
  return out;
}

// Fills the command's operands into its fields; a usage error when their number is wrong.
std::string TakeOperands(const CommandInfo& c, const std::vector<std::string>& operands,
                         Options& o) {
  const size_t n = operands.size();
  if (c.command == Command::kBuild) {
    // A project file may name both folders and the patch; the command line overrides it.
    const bool fromProject = !o.build.projectFile.empty();
    // Both folders or neither: a single operand is an error even with a project file, and none at
    // all is accepted only with one.
    if (n == 1 || (n == 0 && !fromProject)) return "缺少参数：需要旧文件夹 OLD 和新文件夹 NEW";
    if (n > 2) return "多余的参数：" + operands[2];
    if (n == 2) {
      o.build.oldFolder = operands[0];
      o.build.newFolder = operands[1];
    }
    // With a project file the missing patch name is let through here, since the project may supply
    // it.
    if (o.build.patchFile.empty() && !fromProject) return "缺少补丁文件：-o PATCH";
    // An empty string means that the operands are right.
    return {};
  }
  if (n < c.minOperands) return "缺少参数";
  // The index maxOperands is the first operand too many: `tlm info A B` names B.
  if (n > c.maxOperands) return "多余的参数：" + operands[c.maxOperands];
  if (c.command == Command::kApply || c.command == Command::kVerify) {
    // Apply and verify share these fields; o.command tells them apart.
    o.apply.folder = operands[0];
    o.apply.patchFile = operands[1];
  } else if (c.command == Command::kInfo) {
    o.infoPatch = operands[0];
  }
  return {};
}

}  // namespace

// A command with a row gets its own help; kNone falls through to the list of commands, then the
// options of each. One scratch object can serve every table because nothing is parsed into it.
std::string HelpText(Command command) {
  if (const CommandInfo* c = FindCommand(command)) return CommandHelp(*c, true);
  Options scratch;
  std::string out =
      "tlm — 构造和应用 Trelmont 补丁文件\n\n用法：" + UsageLine(nullptr) + "\n\n命令：\n";
  for (const auto& c : kCommands) {
    out += HelpEntry(std::string("  ") + c.name + " " + c.operands, c.summary);
  }
  for (const auto& c : kCommands) {
    std::vector<OptionSpec> own = c.table(scratch);
    if (!own.empty()) out += std::string("\n") + c.name + " 的选项：\n" + OptionHelp(own);
  }
  out += "\n所有命令的选项（放在命令之前或之后均可）：\n" + OptionHelp(CommonOptions(scratch));
  out += "\n每个命令的帮助：tlm 命令 --help\n\n";
  out += kExitStatusText;
  return out;
}

ProgressMode ProgressModeOf(const Options& options) {
  // An unset optional does not equal false, so this holds for an explicit --no-progress and not
  // for a missing option. After it, a set `progress` can only be true, and the next line need only
  // ask whether it is set.
  if (options.quiet || options.progress == false) return ProgressMode::kNever;
  return options.progress ? ProgressMode::kAlways : ProgressMode::kAuto;
}

std::string UsageErrorText(Command command, const std::string& what) {
  return UsageError(FindCommand(command), what);
}

std::string VersionText() {
  return std::string("tlm (Trelmont) ") + kTrelmontVersion +
         "\n版权所有 (C) Trelmont 的作者们。本程序按 MIT 许可证发布。\n";
}

// Each return fills either `options` or `error`, never both. The rows write into `o`, so it is
// copied into the result only after the parsing that concerns it.
ParsedCommandLine ParseOptions(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options o;
  const std::vector<OptionSpec> common = CommonOptions(o);

  // Options before the command are the common ones; the first operand names the command.
  size_t at = 0;
  // The common options take no values, so each leading word with a '-' stands for itself. In `tlm
  // -q --json build A B`, `before` gets -q and --json and `at` stops at build. A lone "-" ends the
  // loop as well and is then looked up as a command; "--" is stepped over.
  std::vector<std::string> before;
  while (at < args.size() && args[at].size() > 1 && args[at][0] == '-' && args[at] != "--")
    before.push_back(args[at++]);
  if (at < args.size() && args[at] == "--") ++at;
  std::vector<std::string> unused;
  // An error among these options is passed over when they also ask for help.
  if (auto error = ParseArguments(before, {&common}, unused)) {
    if (!AsksForHelp(before)) {
      parsed.error = UsageError(nullptr, *error);
      return parsed;
    }
  }
  if (at == args.size()) {
    if (o.help || o.version) {
      // Without a command, --version alone becomes the version command; with --help beside it the
      // help wins, and kNone selects the general one.
      o.command = o.version && !o.help ? Command::kVersion : Command::kNone;
      parsed.options = o;
    } else {
      parsed.error = UsageError(nullptr, "缺少命令");
    }
    return parsed;
  }
  std::string name = args[at];
  std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());
  // "tlm help build" is "tlm build --help".
  if (name == "help") {
    if (rest.empty()) {
      o.help = true;
      parsed.options = o;
      return parsed;
    }
    // Only the first word after "help" counts; replacing `rest` drops the others.
    name = rest[0];
    rest = {"--help"};
  }
  const CommandInfo* c = FindCommand(name);
  if (!c) {
    parsed.error = UsageError(nullptr, "未知命令：" + name);
    return parsed;
  }
  // Set before parsing, so a request for help carries the command it is about.
  o.command = c->command;
  const std::vector<OptionSpec> own = c->table(o);
  std::vector<std::string> operands;
  auto error = ParseArguments(rest, {&own, &common}, operands);
  // Help goes before any error: `tlm build --help` lacks both folders and still is no usage error.
  if (AsksForHelp(rest) || o.help) {
    o.help = true;
    parsed.options = o;
    return parsed;
  }
  // With --version the operands are not checked, so `tlm build -V` passes without folders.
  if (!error && !o.version) {
    if (std::string wrong = TakeOperands(*c, operands, o); !wrong.empty()) error = wrong;
  }
  if (error) {
    parsed.error = UsageError(c, *error);
    return parsed;
  }
  parsed.options = o;
  return parsed;
}

}  // namespace tlm::cli
