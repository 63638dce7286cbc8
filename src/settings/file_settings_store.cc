/*
 * Keeps named values in a list in memory and backs them with a text file. The constructor parses
 * the file into m_values, the Read and Write methods touch only that list, and Commit writes the
 * whole list out, so anything written without a later Commit is lost with the object. Numbers stay
 * decimal text in the list and are parsed when asked for.
 */
#include "settings/file_settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"

namespace tlm {
namespace {

// Having no '=', this line is skipped by the constructor, which tracks no sections.
constexpr std::string_view kSectionLine = "[Settings]";
constexpr std::string_view kTextTag = "text:";
constexpr std::string_view kNumberTag = "number:";

// Keeps a text on one line, which the line-by-line parse depends on. The backslash has to be
// doubled too: C:\new left as it is would come back with a line feed in place of \n.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<uint32_t> ParseDecimal(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "12x" stops early, "4294967296" is out of range,
  // and both give nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

FileSettingsStore::FileSettingsStore(std::filesystem::path file) : m_file(std::move(file)) {
  auto bytes = ReadWholeFile(m_file);
  if (!bytes) return;
  std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    // Splits at the first '=', so a value may contain more of them but a name may not.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string_view name = line.substr(0, equals);
    std::string_view rest = line.substr(equals + 1);
    if (rest.starts_with(kTextTag)) {
      Put(name, SettingKind::kText, Unescape(rest.substr(kTextTag.size())));
    } else if (rest.starts_with(kNumberTag)) {
      // Not checked here: a malformed number reads as missing, yet Commit writes it back as it was
      // until a write replaces it.
      Put(name, SettingKind::kNumber, std::string(rest.substr(kNumberTag.size())));
    }
  }
}

std::filesystem::path FileSettingsStore::DefaultPath(std::string_view programName) {
  return PathFor(programName, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::filesystem::path FileSettingsStore::PathFor(std::string_view programName,
                                                 const char* xdgConfigHome, const char* home) {
  std::filesystem::path base;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    base = xdgConfigHome;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "Quenmarsh" / (std::string(programName) + ".settings");
}

FileSettingsStore::Value* FileSettingsStore::Find(std::string_view name) {
  for (Value& value : m_values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

// Replaces in place, so a name keeps its position in the file, and of two lines with one name the
// later value wins. The kind changes with the value.
void FileSettingsStore::Put(std::string_view name, SettingKind kind, std::string text) {
  if (Value* value = Find(name)) {
    value->kind = kind;
    value->text = std::move(text);
  } else {
    m_values.push_back(Value{std::string(name), kind, std::move(text)});
  }
}

std::optional<std::string> FileSettingsStore::ReadText(std::string_view name) {
  Value* value = Find(name);
  if (value == nullptr || value->kind != SettingKind::kText) return std::nullopt;
  return value->text;
}

std::optional<uint32_t> FileSettingsStore::ReadNumber(std::string_view name) {
  Value* value = Find(name);
  if (value == nullptr || value->kind != SettingKind::kNumber) return std::nullopt;
  return ParseDecimal(value->text);
}

void FileSettingsStore::WriteText(std::string_view name, std::string_view value) {
  Put(name, SettingKind::kText, std::string(value));
}

void FileSettingsStore::WriteNumber(std::string_view name, uint32_t value) {
  Put(name, SettingKind::kNumber, std::to_string(value));
}

Status FileSettingsStore::Commit() {
  std::string text = std::string(kSectionLine) + "\n";
  for (const Value& value : m_values) {
    text += value.name + "=";
    text += value.kind == SettingKind::kText ? std::string(kTextTag) + Escape(value.text)
                                             : std::string(kNumberTag) + value.text;
    text += "\n";
  }

  std::error_code ec;
  std::filesystem::create_directories(m_file.parent_path(), ec);
  if (ec)
    return Status::FromErrno(ec.value(), "无法创建下列文件夹：\n" + m_file.parent_path().string());
  // The temporary lies in the same folder because rename replaces a file in one step only within
  // one file system. mkstemp fills in the X's in temp itself, so temp then names the real file.
  std::string temp = m_file.string() + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return Status::FromErrno(errno, "无法创建下列文件：\n" + temp);
  File file(fd, temp);
  Status st = file.WriteAll(text.data(), text.size());
  // Close is checked before the rename, as a write error can surface only there; on a failure the
  // old file stays in place and the temporary is removed.
  if (st) st = file.Close();
  if (st && std::rename(temp.c_str(), m_file.c_str()) != 0) {
    st = Status::FromErrno(errno, "无法写入下列文件：\n" + m_file.string());
  }
  if (!st) ::unlink(temp.c_str());
  return st;
}

}  // namespace tlm
