// The option parser of the terminal programs: every accepted form of an option, the operands
// around them, and the words of each usage error.

#include "terminal/arg_parser.h"

#include <gtest/gtest.h>

namespace tlm {
namespace {

struct Parsed {
  bool force = false, quiet = false;
  std::optional<std::string> output;
  std::vector<std::string> excludes;
  std::optional<unsigned> jobs;
  std::optional<std::string> mode;
  std::optional<bool> progress;
  std::vector<std::string> operands;
  std::string error;
};

Parsed Parse(const std::vector<std::string>& args) {
  Parsed p;
  const std::vector<OptionSpec> own = {
      Text('o', "output", "PATCH", "", p.output),      Switch('f', "force", "", p.force),
      TextList(0, "exclude", "REL", "", p.excludes),   Number('j', "jobs", "N", "", 1, 64, p.jobs),
      Choice(0, "mode", {"stop", "skip"}, "", p.mode),
  };
  const std::vector<OptionSpec> common = {
      Switch('q', "quiet", "", p.quiet),
      Switch(0, "progress", "", p.progress, true),
      Switch(0, "no-progress", "", p.progress, false),
  };
  if (auto error = ParseArguments(args, {&own, &common}, p.operands)) p.error = *error;
  return p;
}

TEST(ArgParser, EveryFormOfAnOptionGivesTheSameValue) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-o", "x.tlm", "a", "b"},
                                             {"a", "-ox.tlm", "b"},
                                             {"--output", "x.tlm", "a", "b"},
                                             {"a", "b", "--output=x.tlm"},
                                             {"-o", "y", "a", "-o", "x.tlm", "b"}}) {
    Parsed p = Parse(args);
    EXPECT_EQ(p.error, "") << args[0];
    EXPECT_EQ(p.output, "x.tlm") << args[0];
    EXPECT_EQ(p.operands, (std::vector<std::string>{"a", "b"})) << args[0];
  }
}

TEST(ArgParser, SwitchesBundleAndOperandsMayLookLikeOptions) {
  Parsed bundled = Parse({"-fqj4", "--no-progress", "--exclude", "a", "--exclude=b"});
  EXPECT_TRUE(bundled.force);
  EXPECT_TRUE(bundled.quiet);
  EXPECT_EQ(bundled.jobs, 4u);
  EXPECT_EQ(bundled.progress, false);
  EXPECT_EQ(bundled.excludes, (std::vector<std::string>{"a", "b"}));

  // "-" is standard input or output; after "--" nothing is an option; a value may be "-"
  Parsed dashes = Parse({"-", "-o", "-", "--", "-f", "--output=z"});
  EXPECT_EQ(dashes.error, "");
  EXPECT_FALSE(dashes.force);
  EXPECT_EQ(dashes.output, "-");
  EXPECT_EQ(dashes.operands, (std::vector<std::string>{"-", "-f", "--output=z"}));
  EXPECT_EQ(Parse({"--output="}).output, "");  // an empty value is a value
}

TEST(ArgParser, UsageErrorsNameTheOptionAndWhatItNeeds) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--frob"}, "未知选项：--frob"},
      {{"-fx"}, "未知选项：-x"},
      {{"a", "--output"}, "选项 --output 需要一个值"},
      {{"-o"}, "选项 -o 需要一个值"},
      {{"--force=yes"}, "选项 --force 不带值"},
      {{"--jobs=0"}, "选项 --jobs 需要 1 到 64 之间的整数"},
      {{"-j", "65"}, "选项 -j 需要 1 到 64 之间的整数"},
      {{"--jobs", "4x"}, "选项 --jobs 需要 1 到 64 之间的整数"},
      {{"--jobs=-1"}, "选项 --jobs 需要 1 到 64 之间的整数"},
      {{"--mode", "maybe"}, "选项 --mode 只能是 stop 或 skip"},
      {{"--out=x"}, "未知选项：--out"},  // no abbreviations: a script must not change meaning
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args).error, c.error) << c.args[0];
  EXPECT_TRUE(AsksForHelp({"build", "--frob", "-h"}));
  EXPECT_FALSE(AsksForHelp({"build", "--", "--help"}));
}

TEST(ArgParser, HelpLinesFitEightyColumns) {
  bool flag = false;
  std::string help = OptionHelp(
      {Switch('y', "yes",
              "不询问：使用给出的或默认的文件夹，所有问题都自动回答（文件被修改或补丁损坏时终止；"
              "缺少部分文件时放弃）",
              flag),
       Switch(0, "a-rather-long-option-name", "short words in English that wrap at a blank",
              flag)});
  EXPECT_EQ(help,
            "  -y, --yes                   不询问：使用给出的或默认的文件夹，所有问题都自动回\n"
            "                              答（文件被修改或补丁损坏时终止；缺少部分文件时放弃）\n"
            "      --a-rather-long-option-name\n"
            "                              short words in English that wrap at a blank\n");
}

}  // namespace
}  // namespace tlm
