#include "settings/profile_file.h"

#include <filesystem>

#include "platform/file_io.h"
#include "platform/gbk_text.h"

namespace tlm {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

bool EnclosedInQuotes(std::string_view text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front();
}

std::string_view StripQuotes(std::string_view text) {
  return EnclosedInQuotes(text) ? text.substr(1, text.size() - 2) : text;
}

// Names are compared with ASCII case folding only; decoded text is UTF-8, whose multi-byte
// sequences never hold ASCII bytes, so folding cannot touch a Chinese name.
std::string Fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// How a value has to be written so that reading gives it back: the platform's reader trims blanks
// and removes one pair of enclosing quotes, so such a value goes inside a pair of quotes of its
// own.
std::string ValueAsWritten(std::string_view value) {
  value = ProfileFile::FirstLine(value);
  bool changedByReading =
      !value.empty() &&
      (kBlanks.find(value.front()) != std::string_view::npos ||
       kBlanks.find(value.back()) != std::string_view::npos || EnclosedInQuotes(value));
  if (!changedByReading) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

}  // namespace

ProfileFile ProfileFile::Load(const std::filesystem::path& path) {
  ProfileFile refused;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxFileBytes) {
    refused.m_refusal = "方案文件大于 64 MB，这不是 Trelmont 方案文件：\n";
    return refused;
  }
  auto bytes = ReadWholeFile(path);
  if (!bytes) return ProfileFile();
  // Files of another encoding would decode as nothing, silently: their sections would be lost
  // and a later step would fail for a reason of its own.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    refused.m_refusal = "方案文件是 UTF-8 编码（带字节顺序标记）的，方案文件应为 GBK 编码：\n";
  } else if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0 ||
             text.find('\0') != std::string_view::npos) {
    refused.m_refusal = "方案文件是 UTF-16 编码的，方案文件应为 GBK 编码：\n";
  } else if (text.find('\r') != std::string_view::npos &&
             text.find('\n') == std::string_view::npos) {
    refused.m_refusal = "方案文件的各行只以回车符（CR）结束，无法读取：\n";
  }
  if (!refused.m_refusal.empty()) return refused;
  ProfileFile profile = Parse(text);
  profile.m_fileRead = true;
  return profile;
}

ProfileFile ProfileFile::Parse(std::string_view gbkBytes) {
  ProfileFile profile;
  Section* current = nullptr;
  size_t lineNumber = 0;
  size_t pos = 0;
  // LF never occurs as the second byte of a GBK character, so splitting the raw bytes is safe;
  // the CR of a CR LF end is one of the blanks that trimming removes.
  while (pos < gbkBytes.size()) {
    size_t end = gbkBytes.find('\n', pos);
    if (end == std::string_view::npos) end = gbkBytes.size();
    std::string_view raw = gbkBytes.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;

    auto decoded = FromGbk(raw);
    if (!decoded) {
      profile.m_undecodableLines.push_back(lineNumber);
      continue;
    }
    std::string_view line = Trim(*decoded);
    if (line.empty()) continue;

    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string_view name =
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      current = &profile.AddSection(Trim(name));
      continue;
    }
    if (current == nullptr) continue;  // entries before the first section belong to none

    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      AddEntry(*current, std::string(line), std::nullopt);
    } else {
      AddEntry(*current, std::string(Trim(line.substr(0, equals))),
               std::string(StripQuotes(Trim(line.substr(equals + 1)))));
    }
  }
  return profile;
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
  auto found = m_firstSection.find(Fold(name));
  return found == m_firstSection.end() ? nullptr : &m_sections[found->second];
}

ProfileFile::Section& ProfileFile::AddSection(std::string_view name) {
  // A second section of the same name is kept (and written back), but lookups only ever see the
  // first one, as on the platform: emplace leaves an existing index alone.
  m_sections.push_back(Section{std::string(name), {}, {}});
  m_firstSection.emplace(Fold(name), m_sections.size() - 1);
  return m_sections.back();
}

void ProfileFile::AddEntry(Section& section, std::string key, std::optional<std::string> value) {
  section.firstEntry.emplace(Fold(key), section.entries.size());
  section.entries.push_back(Entry{std::move(key), std::move(value)});
}

std::optional<std::string> ProfileFile::FindValue(std::string_view section,
                                                  std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  auto entry = found->firstEntry.find(Fold(key));
  if (entry == found->firstEntry.end()) return std::nullopt;
  return found->entries[entry->second].value;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view fallback, bool* wasCut) const {
  if (wasCut) *wasCut = false;
  auto value = FindValue(section, key);
  if (!value) return std::string(fallback);
  // The value was decoded from GBK, so it has a GBK form; cutting keeps characters whole.
  auto cut = CutUtf8ToGbkBytes(*value, kMaxValueBytes, wasCut);
  return cut ? *cut : *value;
}

void ProfileFile::SetString(std::string_view section, std::string_view key,
                            std::string_view value) {
  auto found = m_firstSection.find(Fold(section));
  Section* target =
      found != m_firstSection.end() ? &m_sections[found->second] : &AddSection(section);
  std::string stored(FirstLine(value));
  auto entry = target->firstEntry.find(Fold(key));
  if (entry != target->firstEntry.end()) {
    target->entries[entry->second].value = std::move(stored);
  } else {
    AddEntry(*target, std::string(key), std::move(stored));
  }
}

Result<std::string> ProfileFile::ToGbkBytes() const {
  std::string text;
  for (const Section& section : m_sections) {
    text += "[" + section.name + "]\r\n";
    for (const Entry& entry : section.entries) {
      text += entry.key;
      if (entry.value) text += "=" + ValueAsWritten(*entry.value);
      text += "\r\n";
    }
  }
  auto gbk = ToGbk(text);
  if (gbk) return gbk;
  // Name the offending name or value rather than the whole file.
  for (const Section& section : m_sections) {
    if (auto st = ToGbk(section.name); !st) return st.status();
    for (const Entry& entry : section.entries) {
      if (auto st = ToGbk(entry.key); !st) return st.status();
      if (entry.value) {
        if (auto st = ToGbk(*entry.value); !st) return st.status();
      }
    }
  }
  return gbk.status();
}

Status ProfileFile::Save(const std::filesystem::path& path) const {
  auto bytes = ToGbkBytes();
  if (!bytes) return bytes.status();
  return WriteWholeFile(path, bytes->data(), bytes->size());
}

bool ProfileFile::ValueNeedsCut(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

std::string_view ProfileFile::FirstLine(std::string_view value) {
  return value.substr(0, value.find_first_of("\r\n"));
}

}  // namespace tlm
