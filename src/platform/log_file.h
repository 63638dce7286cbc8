#pragma once
// The log file of a run: "TrelmontLogFile.txt", GBK text, CR LF line ends. A character of a
// logged text that GBK cannot carry is written as <U+XXXX>.
//
// Create() writes the header line (English weekday and month names, whatever the locale) and an
// empty line. AppendLog() writes one line (a text with line breaks becomes several lines) and
// only while logging is switched on; the file is opened and closed for every line so that each
// line is on disk when the call returns. Failures are shown through the prompt, never thrown.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/user_prompt.h"

namespace tlm {

// The file name of the log.
inline constexpr std::string_view kLogFileName = "TrelmontLogFile.txt";

class LogFile {
 public:
  // A log that writes nothing and shows nothing (logging off, no path).
  LogFile() = default;
  LogFile(std::filesystem::path path, UserPrompt* prompt)
      : m_path(std::move(path)), m_prompt(prompt) {}

  const std::filesystem::path& path() const { return m_path; }
  bool enabled() const { return m_enabled; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }

  // Creates or truncates the file and writes the header for the local time `now`.
  // Shows "无法创建日志文件！！！" and returns false when the file cannot be created.
  bool Create(std::time_t now);
  // Appends `text` as one line when logging is on.
  void AppendLog(std::string_view text);

  // The header line for `now` (without line end), e.g.
  // "Trelmont 日志文件的创建时间为...Saturday，2003年 January 04日 10:15:30".
  static std::string HeaderLine(std::time_t now);

 private:
  std::filesystem::path m_path;
  UserPrompt* m_prompt = nullptr;
  bool m_enabled = false;
};

// Where the log is written: "TrelmontLogFile.txt" in the program's folder when that folder is
// writable, else in $XDG_STATE_HOME/trelmont (an absolute $XDG_STATE_HOME only; else
// ~/.local/state/trelmont), which is made when missing. The caller shows the completed path.
std::filesystem::path ChooseLogFilePath(const std::filesystem::path& programFolder);
// The same rule with the two environment values given (null for unset).
std::filesystem::path LogFilePathFor(const std::filesystem::path& programFolder,
                                     const char* xdgStateHome, const char* home);

}  // namespace tlm
