/*
 * Turns log text into GBK bytes with CR LF line ends, writes them to disk and picks the folder the
 * log lives in. Create and AppendLog both pass their text through ToLogBytes, which reads it as
 * UTF-8. Create replaces the whole file, so it has to run before the AppendLog calls whose lines
 * should be kept. Failed writes are shown through the prompt if there is one, and only Create also
 * tells its caller.
 */
#include "platform/log_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/file_io.h"
#include "platform/gbk_text.h"

namespace tlm {
namespace {

// Indexed directly by tm_wday, which counts from 0 at Sunday, so the order is fixed; kMonths
// follows tm_mon from January in the same way.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// Log text is GBK. A character without a GBK form is written as <U+XXXX> (a byte that is not
// UTF-8 as <xNN>), so the rest of the line keeps its Chinese text and nothing turns into a bare
// "?".
std::string ToLogBytes(std::string_view text) {
  auto gbk = ToGbk(text);
  if (gbk) return *gbk;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t width = lead < 0x80           ? 1
                   : (lead >> 5) == 0x6  ? 2
                   : (lead >> 4) == 0xE  ? 3
                   : (lead >> 3) == 0x1E ? 4
                                         : 0;
    char escape[16];
    // A stray byte, or a character cut off by the end of the text, uses up one byte only, and
    // decoding resumes at the next.
    if (width == 0 || i + width > text.size()) {
      std::snprintf(escape, sizeof escape, "<x%02X>", lead);
      out += escape;
      ++i;
      continue;
    }
    std::string_view one = text.substr(i, width);
    if (auto converted = ToGbk(one)) {
      out += *converted;
    } else {
      // The mask keeps the lead byte's payload bits and each further byte adds six. For F0 9F 98
      // 80 the code grows from 0 to 1F, 7D8 and 1F600; the format pads short codes to four digits
      // but does not cut longer ones.
      uint32_t code = width == 1 ? lead : lead & (0xFF >> (width + 1));
      for (size_t k = 1; k < width; ++k)
        code = (code << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
      std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(code));
      out += escape;
    }
    i += width;
  }
  return out;
}

// Each line break of the text becomes CR LF.
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Dropping each CR first keeps an existing CR LF from becoming CR CR LF.
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string LogFile::HeaderLine(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[160];
  std::snprintf(buffer, sizeof buffer,
                "Trelmont 日志文件的创建时间为...%s，%d年 %s %02d日 %02d:%02d:%02d",
                kWeekdays[local.tm_wday], local.tm_year + 1900, kMonths[local.tm_mon],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

bool LogFile::Create(std::time_t now) {
  std::string bytes = ToLogBytes(HeaderLine(now)) + "\r\n\r\n";
  Status st = WriteWholeFile(m_path, bytes.data(), bytes.size());
  if (!st) {
    if (m_prompt)
      m_prompt->Message("无法创建日志文件！！！", kAppTitle, PromptIcon::kNone,
                        PromptOwner::kMainWindow);
    return false;
  }
  return true;
}

void LogFile::AppendLog(std::string_view text) {
  if (!m_enabled || m_path.empty()) return;
  std::string bytes = WithCrLf(ToLogBytes(text)) + "\r\n";
  auto file = File::Open(m_path, OpenMode::kAppend);
  Status st = file ? file->WriteAll(bytes.data(), bytes.size()) : file.status();
  // Close can report a write error that surfaces late, so its status counts too.
  if (st && file) st = file->Close();
  if (!st && m_prompt) {
    m_prompt->Message("无法打开日志文件 ", kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
  }
}

std::filesystem::path LogFilePathFor(const std::filesystem::path& programFolder,
                                     const char* xdgStateHome, const char* home) {
  if (!programFolder.empty() && ::access(programFolder.c_str(), W_OK) == 0) {
    return programFolder / kLogFileName;
  }
  std::filesystem::path base;
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') {
    base = xdgStateHome;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return programFolder / kLogFileName;
  }
  std::filesystem::path folder = base / "trelmont";
  std::error_code ec;
  // A failure is not reported here; it shows when the log file itself is written.
  std::filesystem::create_directories(folder, ec);
  return folder / kLogFileName;
}

std::filesystem::path ChooseLogFilePath(const std::filesystem::path& programFolder) {
  return LogFilePathFor(programFolder, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

}  // namespace tlm
