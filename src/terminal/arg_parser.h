#pragma once
// The command-line parser of the terminal programs (tlm, the stub): a command's options are a
// table of OptionSpec rows, and the same table parses the arguments and writes the help text, so
// an option is added by adding one row (and the field it fills).
//
// Accepted forms, as in the GNU tools: `--name value`, `--name=value`, `-x value`, `-xvalue`,
// short switches bundled (`-fq`), `--` ends the options, and a lone `-` is an operand (standard
// input or output). Options and operands may come in any order.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tlm {

// One option. `take` receives the value (empty for a switch) and returns an error text, empty
// when it accepted the value.
struct OptionSpec {
  char shortName = 0;     // 0: none
  std::string longName;   // without the leading "--"
  std::string valueName;  // placeholder shown in the help; empty: a switch without value
  std::string help;       // one line
  std::function<std::string(const std::string&)> take;
};

// --- rows, one call per option -------------------------------------------------------------------
// A switch that sets `target` to `value` (true by default).
OptionSpec Switch(char shortName, std::string longName, std::string help, bool& target,
                  bool value = true);
// A switch for a three-state setting (forced on, forced off, unset).
OptionSpec Switch(char shortName, std::string longName, std::string help,
                  std::optional<bool>& target, bool value);
// A text value; the last one given counts.
OptionSpec Text(char shortName, std::string longName, std::string valueName, std::string help,
                std::string& target);
OptionSpec Text(char shortName, std::string longName, std::string valueName, std::string help,
                std::optional<std::string>& target);
// A text value that may be given more than once; every one is kept, in order.
OptionSpec TextList(char shortName, std::string longName, std::string valueName, std::string help,
                    std::vector<std::string>& target);
// A decimal number from `min` to `max`.
OptionSpec Number(char shortName, std::string longName, std::string valueName, std::string help,
                  unsigned min, unsigned max, std::optional<unsigned>& target);
OptionSpec Number(char shortName, std::string longName, std::string valueName, std::string help,
                  unsigned min, unsigned max, unsigned& target);
// One of a fixed set of words; the placeholder is the words joined by "|".
OptionSpec Choice(char shortName, std::string longName, std::vector<std::string> choices,
                  std::string help, std::optional<std::string>& target);

// --- parsing -------------------------------------------------------------------------------------
// Parses `args` against the rows of `tables` (searched in order) and appends the operands to
// `operands`. Returns the error text of the first usage error, nothing when all was well.
std::optional<std::string> ParseArguments(const std::vector<std::string>& args,
                                          const std::vector<const std::vector<OptionSpec>*>& tables,
                                          std::vector<std::string>& operands);

// Whether -h or --help comes before any "--": help is shown whatever else is wrong.
bool AsksForHelp(const std::vector<std::string>& args);

// One entry of a help text: `left` (already indented) in a column of 30, then `text` wrapped to
// 80 columns (a Chinese character takes two).
std::string HelpEntry(const std::string& left, const std::string& text);
// The help lines of `options`, one per row: names and placeholder in a column, then the help.
std::string OptionHelp(const std::vector<OptionSpec>& options);

}  // namespace tlm
