/*
 * Turns the argument list into an Options value before any command runs. The first argument picks
 * the command, and an ArgReader over the rest goes to that command's parser. Each parser tests its
 * own options first, leaves the remainder to TakeCommonArgument and checks the number of
 * positional values once the arguments run out, so options may stand before, between or after
 * them. The first failure sets the shared `error` string and returns false, which ParseOptions
 * turns into an empty result.
 */
#include "cli/cli_options.h"

#include <cstdlib>

namespace tlm::cli {
namespace {

// Walks the arguments, handing out option values and collecting positional ones.
class ArgReader {
 public:
  // Keeps references, not copies: the argument vector and the error string must outlive the
  // reader.
  ArgReader(const std::vector<std::string>& args, std::string& error)
      : m_args(args), m_error(error) {}
  bool Done() const { return m_i >= m_args.size(); }
  // Has no bounds check, so callers test Done() first.
  const std::string& Next() { return m_args[m_i++]; }
  // Takes the next argument whatever it looks like: in `--dialog-text -q` the text becomes "-q"
  // and quiet stays off. Nothing is returned only when the arguments have run out; an empty
  // argument is still a value.
  std::optional<std::string> Value(const std::string& option) {
    if (Done()) {
      m_error = "选项 " + option + " 需要一个值";
      return std::nullopt;
    }
    return Next();
  }

 private:
  const std::vector<std::string>& m_args;
  std::string& m_error;
  size_t m_i = 0;
};

bool ParseUnsigned(const std::string& text, unsigned& out) {
  // The digit test comes before strtoul, which would accept leading blanks and a sign. A number
  // too long for unsigned long comes back as ULONG_MAX and fails the range test below, so "65535"
  // passes while "65536", "-1" and "" are refused, with `out` left untouched.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > 65535) return false;
  out = static_cast<unsigned>(value);
  return true;
}

// What every command takes alike: -q, and positional values; any other option is unknown.
bool TakeCommonArgument(const std::string& arg, Options& o, std::vector<std::string>& positional,
                        std::string& error) {
  if (arg == "-q" || arg == "--quiet") {
    o.quiet = true;
  } else if (!arg.empty() && arg[0] == '-') {
    // A lone "-" also lands here, while an empty argument counts as positional because arg[0] is
    // looked at only when there is one.
    error = "未知选项：" + arg;
    return false;
  } else {
    positional.push_back(arg);
  }
  return true;
}

// Repeating an option that holds one value replaces it: `-o a -o b` leaves "b". The names of
// --delete and --exclude add up in the order given.
bool ParseBuild(ArgReader& in, Options& o, std::string& error) {
  std::vector<std::string> positional;
  BuildOptions& b = o.build;
  while (!in.Done()) {
    std::string arg = in.Next();
    std::optional<std::string> v;
    if (arg == "-o" || arg == "--output") {
      // The condition tests whether the optional holds a value, not whether the string is empty.
      // `-o ""` therefore passes here and fails the patchFile test at the end, unless a project
      // file is named.
      if (!(v = in.Value(arg))) return false;
      b.patchFile = *v;
    } else if (arg == "--default-folder") {
      if (!(v = in.Value(arg))) return false;
      b.defaultFolder = *v;
    } else if (arg == "--dialog-text") {
      if (!(v = in.Value(arg))) return false;
      b.dialogText = *v;
    } else if (arg == "--delete") {
      if (!(v = in.Value(arg))) return false;
      b.deleteNames.push_back(*v);
    } else if (arg == "--exclude") {
      if (!(v = in.Value(arg))) return false;
      b.excludeNames.push_back(*v);
    } else if (arg == "--split") {
      if (!(v = in.Value(arg))) return false;
      unsigned kb = 0;
      if (!ParseUnsigned(*v, kb)) {
        error = "--split 需要 0 到 65535 之间的数字（单位 1000 字节）";
        return false;
      }
      // Zero is stored like any other number, so `--split 0` stays distinct from no --split at
      // all, where splitKb is empty.
      b.splitKb = kb;
    } else if (arg == "--project") {
      if (!(v = in.Value(arg))) return false;
      b.projectFile = *v;
    } else if (arg == "--save-project") {
      if (!(v = in.Value(arg))) return false;
      b.saveProjectFile = *v;
    } else if (arg == "--self-extract") {
      b.selfExtract = true;
    } else if (arg == "--log") {
      b.log = true;
    } else if (arg == "--builder") {
      if (!(v = in.Value(arg))) return false;
      if (*v != "classic" && *v != "fine") {
        error = "--builder 只能是 classic 或 fine";
        return false;
      }
      b.builder = *v;
    } else if (arg == "--no-hashes") {
      b.noHashes = true;
    } else if (arg == "--verify") {
      b.verify = true;
    } else if (!TakeCommonArgument(arg, o, positional, error)) {
      return false;
    }
  }
  // Both folders or neither, and neither only with --project: `build --project p.tlj` leaves the
  // two folder names empty for the command to deal with. One or three positional values are
  // refused even when a project file is given.
  if (positional.size() == 2) {
    b.oldFolder = positional[0];
    b.newFolder = positional[1];
  } else if (!(positional.empty() && !b.projectFile.empty())) {
    error = "用法：tlm build OLD NEW -o PATCH [选项]";
    return false;
  }
  // A project file can stand in for -o as well; with neither there is no place to take the output
  // name from.
  if (b.patchFile.empty() && b.projectFile.empty()) {
    error = "用法：tlm build OLD NEW -o PATCH [选项]";
    return false;
  }
  return true;
}

// Serves both apply and verify. With `verify` set the apply options are not matched, so `verify F
// P --backup` falls through to TakeCommonArgument and ends as an unknown option. A new option for
// apply alone needs the same `!verify` guard.
bool ParseApply(ArgReader& in, Options& o, std::string& error, bool verify) {
  std::vector<std::string> positional;
  ApplyOptions& a = o.apply;
  while (!in.Done()) {
    std::string arg = in.Next();
    std::optional<std::string> v;
    if (!verify && arg == "--backup") {
      a.backup = true;
    } else if (!verify && arg == "--backup-ext") {
      if (!(v = in.Value(arg))) return false;
      a.backupExt = *v;
    } else if (!verify && arg == "--on-modified") {
      if (!(v = in.Value(arg))) return false;
      if (*v != "stop" && *v != "skip") {
        error = "--on-modified 只能是 stop 或 skip";
        return false;
      }
      // Assigned from the comparison rather than just set to true, so a later `stop` undoes an
      // earlier `skip`.
      a.skipModified = *v == "skip";
    } else if (!verify && arg == "--run-self-extracting") {
      a.runSelfExtracting = true;
    } else if (!verify && arg == "--in-process") {
      a.inProcess = true;
    } else if (!TakeCommonArgument(arg, o, positional, error)) {
      return false;
    }
  }
  if (positional.size() != 2) {
    error = verify ? "用法：tlm verify FOLDER PATCH" : "用法：tlm apply FOLDER PATCH [选项]";
    return false;
  }
  a.folder = positional[0];
  a.patchFile = positional[1];
  return true;
}

bool ParseInfo(ArgReader& in, Options& o, std::string& error) {
  std::vector<std::string> positional;
  while (!in.Done()) {
    std::string arg = in.Next();
    if (arg == "--json") {
      o.json = true;
    } else if (!TakeCommonArgument(arg, o, positional, error)) {
      return false;
    }
  }
  if (positional.size() != 1) {
    error = "用法：tlm info PATCH [--json]";
    return false;
  }
  o.infoPatch = positional[0];
  return true;
}

}  // namespace

// Printed both for help and after a usage error. The defaults, limits and exit statuses named in
// it are written out by hand, so a change to the option structs or the parsers has to be repeated
// here.
const char* UsageText() {
  return "用法：tlm 命令 参数... [选项]\n"
         "\n"
         "命令：\n"
         "  build OLD NEW -o PATCH      比较旧文件夹 OLD 与新文件夹 NEW，构造补丁文件 PATCH\n"
         "  apply FOLDER PATCH          先检查再把补丁文件应用于文件夹 "
         "FOLDER，检查不通过则什么都不改变\n"
         "  verify FOLDER PATCH         只检查补丁文件能否应用于文件夹 FOLDER，不改变任何文件\n"
         "  info PATCH                  "
         "显示补丁文件的默认应用文件夹、对话文本、移除列表和文件记录\n"
         "\n"
         "build 的选项：\n"
         "  -o PATCH                    要写入的补丁文件（.tlm；自释放补丁程序为 .exe）\n"
         "  --default-folder DIR        默认应用文件夹（不指定时为旧文件所在文件夹）\n"
         "  --dialog-text TEXT          应用补丁时显示给用户的对话文本\n"
         "  --delete REL                应用时要移除的文件，相对于旧文件所在文件夹（可重复）\n"
         "  --exclude REL               不放入补丁的文件，相对于新文件所在文件夹（可重复）\n"
         "  --split KB                  把补丁文件拆分为每个 KB×1000 字节的多个部分\n"
         "  --self-extract              创建自释放补丁程序（TlApply.exe 须位于 tlm 所在的文件夹）\n"
         "  --project FILE.tlj          从方案文件读取设置，命令行上的选项优先\n"
         "  --save-project FILE.tlj     把这次构造的设置保存为方案文件\n"
         "  --log                       写日志文件（程序所在文件夹，不可写时为用户的状态文件夹）\n"
         "  --builder classic|fine      比较方法：classic（默认）或 fine（补丁更小，构造更慢；\n"
         "                              大于 256 MiB 的文件仍按 classic 比较）\n"
         "  --no-hashes                 不在文件记录之后写入 SHA-256 散列值\n"
         "  --verify                    "
         "把补丁应用到旧文件的副本上并与新文件夹比较，通过后才算成功\n"
         "\n"
         "apply 的选项：\n"
         "  --backup                    修改文件之前先把它复制为备份文件\n"
         "  --backup-ext EXT            备份文件的扩展名（默认 bak）\n"
         "  --on-modified stop|skip     文件自补丁创建以来已被修改时：终止（默认）或跳过该文件\n"
         "  --run-self-extracting       补丁是自释放补丁程序时不再询问，直接启动它\n"
         "  --in-process                补丁是自释放补丁程序时不启动它，由 tlm "
         "直接读取并应用其中的补丁\n"
         "\n"
         "所有命令的选项：\n"
         "  -q                          只显示错误，不显示进度和摘要\n"
         "  --json                      （info）以 JSON 格式输出\n"
         "  -h, --help                  显示本帮助\n"
         "\n"
         "退出状态：0 成功，1 失败，2 用法错误，3 被用户停止或取消。\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  // An empty command line counts as a request for help, not as an error. This test also guarantees
  // that args[0] exists for everything below.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    o.command = Command::kHelp;
    return o;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  ArgReader in(rest, error);
  const std::string& command = args[0];
  // Stays false for an unknown command, which then leaves by the same exit as a failed parser.
  bool ok = false;
  if (command == "build") {
    o.command = Command::kBuild;
    ok = ParseBuild(in, o, error);
  } else if (command == "apply" || command == "verify") {
    o.command = command == "apply" ? Command::kApply : Command::kVerify;
    ok = ParseApply(in, o, error, o.command == Command::kVerify);
  } else if (command == "info") {
    o.command = Command::kInfo;
    ok = ParseInfo(in, o, error);
  } else {
    error = "未知命令：" + command;
  }
  if (!ok) return std::nullopt;
  return o;
}

}  // namespace tlm::cli
