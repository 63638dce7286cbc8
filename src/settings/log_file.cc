/*
 * Writes a GBK log file with CR LF line ends: a dated header first, then one entry per call.
 * AppendLog opens and closes the file each time, so no handle is held between entries. Failures go
 * to the prompt when there is one; only Create also reports them to its caller.
 */
#include "settings/log_file.h"

#include <cstdio>

#include "platform/file_io.h"
#include "platform/gbk_text.h"

namespace tlm {
namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Log text is GBK; a character without a GBK form is written as '?' rather than losing the line.
std::string ToLogBytes(std::string_view text) {
  auto gbk = ToGbk(text);
  if (gbk) return *gbk;
  std::string out;
  for (unsigned char c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Each line break of the text becomes CR LF.
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Existing CRs are dropped first, so "a\r\nb" and "a\nb" both give "a\r\nb" and no CR is
    // doubled.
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
  std::snprintf(buffer, sizeof buffer, "Trelmont 日志文件的创建时间为...%s，%d年 %s %02d日 %02d:%02d:%02d",
                kWeekdays[local.tm_wday], local.tm_year + 1900, kMonths[local.tm_mon], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

bool LogFile::Create(std::time_t now) {
  std::string bytes = ToLogBytes(HeaderLine(now)) + "\r\n\r\n";
  Status st = WriteWholeFile(m_path, bytes.data(), bytes.size());
  if (!st) {
    if (m_prompt) m_prompt->Message("无法创建日志文件！！！", kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
    return false;
  }
  return true;
}

void LogFile::AppendLog(std::string_view text) {
  if (!m_enabled || m_path.empty()) return;
  // Line ends are set after the conversion, which works because no GBK character holds a CR or LF
  // as its second byte.
  std::string bytes = WithCrLf(ToLogBytes(text)) + "\r\n";
  auto file = File::Open(m_path, OpenMode::kAppend);
  Status st = file ? file->WriteAll(bytes.data(), bytes.size()) : file.status();
  if (st && file) st = file->Close();
  if (!st && m_prompt) {
    m_prompt->Message("无法打开日志文件 ", kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
  }
}

}  // namespace tlm
