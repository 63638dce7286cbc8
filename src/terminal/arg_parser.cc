/*
 * Turns option rows into both parsed settings and help text. Each builder binds a lambda to a
 * variable of the caller, so parsing hands back no settings: ParseArguments finds the row for an
 * argument, works out its value and passes it to the lambda, which writes the variable or returns
 * an error. The help functions read the same rows and wrap their text by terminal columns, not
 * bytes. The bound variables must stay alive and in place for as long as the rows are used for
 * parsing.
 */
#include "terminal/arg_parser.h"

#include <cstdlib>

#include "terminal/terminal_text.h"

namespace tlm {
namespace {

std::string Named(const OptionSpec& option, bool longForm) {
  return longForm ? "--" + option.longName : std::string("-") + option.shortName;
}

// Matches the whole name only, so abbreviated long options are unknown. When two tables share a
// name, the earlier table wins. The result points into the caller's table.
const OptionSpec* FindLong(const std::vector<const std::vector<OptionSpec>*>& tables,
                           const std::string& name) {
  for (const auto* table : tables)
    for (const OptionSpec& option : *table)
      if (option.longName == name) return &option;
  return nullptr;
}

// Rows without a short name hold 0 and are skipped, so a zero byte in an argument can't select one
// of them.
const OptionSpec* FindShort(const std::vector<const std::vector<OptionSpec>*>& tables, char name) {
  for (const auto* table : tables)
    for (const OptionSpec& option : *table)
      if (option.shortName != 0 && option.shortName == name) return &option;
  return nullptr;
}

// The row's error text has to read on after the option's name, because it is joined to it here:
// "选项 --name " and then, for a number, "需要 1 到 9 之间的整数".
std::string Take(const OptionSpec& option, const std::string& shownName, const std::string& value) {
  std::string error = option.take(value);
  if (error.empty()) return error;
  return "选项 " + shownName + " " + error;
}

// Leaves `out` untouched on failure. The digits-only test refuses the signs and leading blanks
// that strtoul would accept, and the limit of 9 digits keeps the value at 999999999 or less, which
// fits 32 bits, so no overflow check is needed. Leading zeros count towards the 9 digits.
bool ParseDecimal(const std::string& text, unsigned min, unsigned max, unsigned& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value < min || value > max) return false;
  out = static_cast<unsigned>(value);
  return true;
}

std::string NumberError(unsigned min, unsigned max) {
  return "需要 " + std::to_string(min) + " 到 " + std::to_string(max) + " 之间的整数";
}

// Splits `text` into lines of at most `width` columns, between characters of a Chinese text or
// at a blank, never inside a Latin word.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t used = 0;
  // breakAt is a byte offset in `line`, usedAtBreak the columns before it; the two differ for
  // Chinese text and must be set together.
  size_t breakAt = std::string::npos, usedAtBreak = 0;  // last place the line may be cut
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const unsigned codePoint = DecodeUtf8(text, i, length);
    const size_t columns = ColumnsOf(codePoint);
    // Closing punctuation never begins a line: it hangs past the width instead.
    const bool closing = codePoint == 0xff09 || codePoint == 0xff0c || codePoint == 0x3002 ||
                         codePoint == 0xff1b || codePoint == 0xff1a || codePoint == 0x3001;
    // Without a break place the line grows past the width, which is how a long Latin word stays
    // whole.
    if (used + columns > width && breakAt != std::string::npos && !closing) {
      std::string rest = line.substr(breakAt);
      line.resize(breakAt);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
      size_t skip = rest.find_first_not_of(' ');
      line = skip == std::string::npos ? std::string() : rest.substr(skip);
      // Carries over the columns of the part that moves down. With width 4 and "ab cd", the "d"
      // overflows at used 4 with the break at 2: "ab" is stored, the blank is skipped, "c" stays,
      // and used becomes 4 - (2 + 1) = 1.
      used -= usedAtBreak + (skip == std::string::npos ? rest.size() : skip);
      breakAt = std::string::npos;
    }
    if (codePoint == ' ' || columns == 2) {
      // A blank is a break place before itself, so it can be dropped; a wide character is one
      // after itself, so it stays on the line it ended.
      breakAt = line.size() + (codePoint == ' ' ? 0 : length);
      usedAtBreak = used + (codePoint == ' ' ? 0 : columns);
    }
    line.append(text, i, length);
    used += columns;
    i += length;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// The empty valueName is what tells the parser that this row takes no value.
OptionSpec Switch(char shortName, std::string longName, std::string help, bool& target,
                  bool value) {
  return {shortName, std::move(longName), "", std::move(help),
          [&target, value](const std::string&) {
            target = value;
            return std::string();
          }};
}

// The optional stays unset unless the switch is given. Two rows with opposite values can share one
// target, and the later argument then wins.
OptionSpec Switch(char shortName, std::string longName, std::string help,
                  std::optional<bool>& target, bool value) {
  return {shortName, std::move(longName), "", std::move(help),
          [&target, value](const std::string&) {
            target = value;
            return std::string();
          }};
}

OptionSpec Text(char shortName, std::string longName, std::string valueName, std::string help,
                std::string& target) {
  return {shortName, std::move(longName), std::move(valueName), std::move(help),
          [&target](const std::string& v) {
            target = v;
            return std::string();
          }};
}

OptionSpec Text(char shortName, std::string longName, std::string valueName, std::string help,
                std::optional<std::string>& target) {
  return {shortName, std::move(longName), std::move(valueName), std::move(help),
          [&target](const std::string& v) {
            target = v;
            return std::string();
          }};
}

OptionSpec TextList(char shortName, std::string longName, std::string valueName, std::string help,
                    std::vector<std::string>& target) {
  return {shortName, std::move(longName), std::move(valueName), std::move(help),
          [&target](const std::string& v) {
            target.push_back(v);
            return std::string();
          }};
}

// `Target` is unsigned or std::optional<unsigned>.
template <typename Target>
OptionSpec NumberInto(char shortName, std::string longName, std::string valueName, std::string help,
                      unsigned min, unsigned max, Target& target) {
  // Parses into a local number first, so a refused value leaves the target as it was, whichever of
  // the two types it has.
  return {shortName, std::move(longName), std::move(valueName), std::move(help),
          [&target, min, max](const std::string& v) {
            unsigned n = 0;
            if (!ParseDecimal(v, min, max, n)) return NumberError(min, max);
            target = n;
            return std::string();
          }};
}

OptionSpec Number(char shortName, std::string longName, std::string valueName, std::string help,
                  unsigned min, unsigned max, std::optional<unsigned>& target) {
  return NumberInto(shortName, std::move(longName), std::move(valueName), std::move(help), min, max,
                    target);
}

OptionSpec Number(char shortName, std::string longName, std::string valueName, std::string help,
                  unsigned min, unsigned max, unsigned& target) {
  return NumberInto(shortName, std::move(longName), std::move(valueName), std::move(help), min, max,
                    target);
}

// `choices` must not be empty: the joined words become valueName, and an empty one would make the
// row a switch. Words are compared exactly, including case.
OptionSpec Choice(char shortName, std::string longName, std::vector<std::string> choices,
                  std::string help, std::optional<std::string>& target) {
  std::string placeholder, listed;
  for (size_t i = 0; i < choices.size(); ++i) {
    placeholder += (i ? "|" : "") + choices[i];
    // For a, b and c the placeholder is "a|b|c" and the error lists "a、b 或 c".
    listed += (i == 0 ? "" : i + 1 == choices.size() ? " 或 " : "、") + choices[i];
  }
  return {shortName, std::move(longName), placeholder, std::move(help),
          [&target, choices, listed](const std::string& v) {
            for (const auto& choice : choices) {
              if (v == choice) {
                target = v;
                return std::string();
              }
            }
            return "只能是 " + listed;
          }};
}

// Rows take effect as the arguments are read, so after an error the earlier options have already
// been stored and the earlier operands appended.
std::optional<std::string> ParseArguments(const std::vector<std::string>& args,
                                          const std::vector<const std::vector<OptionSpec>*>& tables,
                                          std::vector<std::string>& operands) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return std::nullopt;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);  // also "-": standard input or output
      continue;
    }
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      // Splits at the first "=", so "--out=a=b" gives equals 5, the name "out" (3 characters from
      // 2) and the value "a=b". The leading "--" keeps equals at 2 or more, so the subtraction
      // can't wrap.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const OptionSpec* option = FindLong(tables, name);
      if (!option) return "未知选项：--" + name;
      std::string value;
      if (option->valueName.empty()) {
        if (equals != std::string::npos) return "选项 --" + name + " 不带值";
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even "--" or one that begins with a
        // dash.
        value = args[++i];
      } else {
        return "选项 --" + name + " 需要一个值";
      }
      if (std::string error = Take(*option, Named(*option, true), value); !error.empty())
        return error;
      continue;
    }
    // Short options: switches may be bundled; one that takes a value takes the rest of the
    // argument, or the next argument.
    for (size_t at = 1; at < arg.size(); ++at) {
      const OptionSpec* option = FindShort(tables, arg[at]);
      if (!option) return std::string("未知选项：-") + arg[at];
      std::string value;
      if (!option->valueName.empty()) {
        if (at + 1 < arg.size()) {
          // An "=" is not special here: "-x=5" gives the value "=5".
          value = arg.substr(at + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return "选项 " + Named(*option, false) + " 需要一个值";
        }
        // The rest of the argument was the value, so this ends the loop over its letters after the
        // row is applied.
        at = arg.size();
      }
      if (std::string error = Take(*option, Named(*option, false), value); !error.empty())
        return error;
    }
  }
  return std::nullopt;
}

// Runs without the option tables and compares whole arguments, so it can answer before parsing and
// despite usage errors.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

std::string HelpEntry(const std::string& left, const std::string& text) {
  constexpr size_t kColumn = 30, kWidth = 80;
  std::string out = left;
  // At least two blanks must separate the columns: 28 bytes of `left` still fit, 29 push the text
  // to the next line. The size is in bytes, so `left` lines up only when it is ASCII.
  if (left.size() + 2 > kColumn) {
    out += "\n" + std::string(kColumn, ' ');
  } else {
    out += std::string(kColumn - left.size(), ' ');
  }
  std::vector<std::string> lines = Wrap(text, kWidth - kColumn);
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i ? std::string(kColumn, ' ') : std::string()) + lines[i] + "\n";
  // Without help text the entry still has to end its line.
  if (lines.empty()) out += "\n";
  return out;
}

std::string OptionHelp(const std::vector<OptionSpec>& options) {
  std::string out;
  for (const OptionSpec& option : options) {
    // Both forms are six columns wide, so the long names line up.
    std::string names = option.shortName ? std::string("  -") + option.shortName + ", " : "      ";
    names += "--" + option.longName;
    if (!option.valueName.empty()) names += "=" + option.valueName;
    out += HelpEntry(names, option.help);
  }
  return out;
}

}  // namespace tlm
