#include "settings/project_file.h"

#include "platform/gbk_text.h"
#include "platform/path_rules.h"
#include "settings/profile_file.h"

namespace tlm {
namespace {

constexpr std::string_view kDefaultEqualsNewKey = "DefaultEqualsNew";
constexpr std::string_view kPatchFileKey = "PatchFile";
constexpr std::string_view kSelfExtractKey = "SelfExtract";
constexpr std::string_view kDialogTextKey = "DialogText";
constexpr std::string_view kOldFolderKey = "OldFolder";
constexpr std::string_view kNewFolderKey = "NewFolder";
constexpr std::string_view kDefaultFolderKey = "DefaultFolder";
constexpr std::string_view kExcludeCountKey = "NumberOfNamesToExclude";
constexpr std::string_view kDeleteCountKey = "NumberOfNamesToDelete";
constexpr std::string_view kSplitSizeKey = "SplitSize";
// Optional: written only for the fine builder, so that a classic project's file keeps its bytes
// and the builds that do not know the key (Trelmont on Windows) read the rest unchanged.
constexpr std::string_view kBuilderKey = "Builder";
constexpr std::string_view kFineBuilderValue = "fine";
constexpr std::string_view kCompressionKey = "Compression";
constexpr std::string_view kBestCompressionValue = "best";
// Optional likewise: written only for the second patch format.
constexpr std::string_view kFormatKey = "Format";

const std::string kMaxBytesText = std::to_string(ProfileFile::kMaxValueBytes);

std::string Quoted(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

struct ParsedNumber {
  uint32_t low32 = 0;
  bool above32Bits = false;  // the digits stand for a number of 2^32 or more
};

ParsedNumber ParseNumber(std::string_view value) {
  ParsedNumber out;
  if (!value.empty() && (value.back() == 'L' || value.back() == 'l')) value.remove_suffix(1);
  unsigned base = 10;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  }
  // The low 32 bits come out of wrapping arithmetic as in the reader this mirrors; the exact
  // value is followed only as far as needed to tell that it no longer fits.
  uint32_t place = 1;
  uint64_t exact = 0;
  uint64_t exactPlace = 1;
  bool placeTooBig = false;
  for (size_t i = value.size(); i > 0; --i) {
    char c = value[i - 1];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    out.low32 += digit * place;
    place *= base;
    if (digit != 0 && !out.above32Bits) {
      if (placeTooBig) {
        out.above32Bits = true;
      } else {
        exact += digit * exactPlace;
        if (exact > UINT32_MAX) out.above32Bits = true;
      }
    }
    if (!placeTooBig) {
      if (exactPlace > UINT32_MAX) {
        placeTooBig = true;
      } else {
        exactPlace *= base;
      }
    }
  }
  return out;
}

// Reading one project: the profile plus the warnings that reading it gave.
class ProjectReader {
 public:
  explicit ProjectReader(const std::filesystem::path& path) : m_profile(ProfileFile::Load(path)) {
    for (size_t line : m_profile.undecodableLines()) {
      m_warnings.push_back("方案文件第 " + std::to_string(line) +
                           " 行不是有效的 GBK 文本，已忽略。");
    }
  }

  bool fileRead() const { return m_profile.fileRead(); }
  const std::string& refusal() const { return m_profile.refusal(); }
  std::vector<std::string> TakeWarnings() { return std::move(m_warnings); }

  // A text setting: cut at the reader's limit as on the platform, with a warning when cut.
  std::string Text(std::string_view key) {
    bool cut = false;
    std::string value = m_profile.GetString(kProjectSection, key, "", &cut);
    if (cut) {
      m_warnings.push_back("方案文件中 " + Quoted(key) + " 的值超过 " + kMaxBytesText +
                           " 字节，只读取了前 " + kMaxBytesText + " 字节：\n" + value);
    }
    return value;
  }

  bool Flag(std::string_view key) { return ReadProjectFlag(Text(key)); }

  uint32_t Number(std::string_view key) { return ParseNumber(Text(key)).low32; }

  // A list count: capped at the most names a list holds, so that a huge count neither wraps nor
  // keeps the load busy.
  size_t Count(std::string_view key) {
    ParsedNumber count = ParseNumber(Text(key));
    if (!count.above32Bits && count.low32 <= kMaxProjectListNames) return count.low32;
    m_warnings.push_back("方案文件中 " + Quoted(key) + " 的值超过 " +
                         std::to_string(kMaxProjectListNames) + "，只读取了前 " +
                         std::to_string(kMaxProjectListNames) + " 个名称。");
    return kMaxProjectListNames;
  }

  // The names of one list. A missing or empty name is left out rather than becoming an empty
  // entry, and a name longer than the reader takes is left out with a warning rather than being
  // cut into another name.
  std::vector<std::string> Names(std::string_view section, std::string_view prefix, size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      std::string key = std::string(prefix) + std::to_string(i);
      auto value = m_profile.FindValue(section, key);
      if (!value || value->empty()) continue;
      bool cut = false;
      auto taken = CutUtf8ToGbkBytes(*value, ProfileFile::kMaxValueBytes, &cut);
      if (!taken || cut) {
        m_warnings.push_back("方案文件中的下列名称超过 " + kMaxBytesText + " 字节，已忽略：\n" +
                             *value);
        continue;
      }
      names.push_back(std::move(*value));
    }
    return names;
  }

 private:
  ProfileFile m_profile;
  std::vector<std::string> m_warnings;
};

// Checks a list before saving: every name must come back from the file as the same name.
Status CheckListNames(const std::vector<std::string>& names) {
  if (names.size() > kMaxProjectListNames) {
    return Status::Error(ErrorKind::kRefused, "名称超过 " + std::to_string(kMaxProjectListNames) +
                                                  " 个，无法存入方案文件。");
  }
  for (const std::string& name : names) {
    if (ProfileFile::ValueNeedsCut(name)) {
      return Status::Error(ErrorKind::kRefused, "下列名称含有换行，无法存入方案文件：\n" + name);
    }
    auto gbk = ToGbk(name);
    if (!gbk) return gbk.status();
    if (gbk->size() > ProfileFile::kMaxValueBytes) {
      return Status::Error(ErrorKind::kRefused,
                           "下列名称超过 " + kMaxBytesText + " 字节，无法存入方案文件：\n" + name);
    }
  }
  return Status::Ok();
}

// Checks a folder or file setting before saving. A line break would write keys of its own; a
// value longer than the reader takes is saved whole, but the user learns that it reads back cut.
Status CheckPathSetting(std::string_view key, const std::string& value,
                        std::vector<std::string>& warnings) {
  if (ProfileFile::ValueNeedsCut(value)) {
    return Status::Error(ErrorKind::kRefused,
                         Quoted(key) + " 的值含有换行，无法存入方案文件：\n" + value);
  }
  auto gbk = ToGbk(value);
  if (!gbk) return gbk.status();
  if (gbk->size() > ProfileFile::kMaxValueBytes) {
    warnings.push_back(Quoted(key) + " 的值超过 " + kMaxBytesText + " 字节，打开方案时只能读回前 " +
                       kMaxBytesText + " 字节：\n" + value);
  }
  return Status::Ok();
}

const char* FlagText(bool flag) {
  return flag ? "true" : "false";
}

}  // namespace

bool ReadProjectFlag(std::string_view value) {
  return value != "false";
}

uint32_t ReadProjectNumber(std::string_view value) {
  return ParseNumber(value).low32;
}

LoadedProject LoadProject(const std::filesystem::path& path) {
  ProjectReader reader(path);
  LoadedProject loaded;
  loaded.fileRead = reader.fileRead();
  loaded.refusal = reader.refusal();
  PatchProject& p = loaded.project;
  p.m_strPatchFile = reader.Text(kPatchFileKey);
  p.m_nSplitSize = static_cast<uint16_t>(reader.Number(kSplitSizeKey) & 0xFFFF);
  p.m_bSelfExtract = reader.Flag(kSelfExtractKey);
  p.m_bDefaultEqualsNew = reader.Flag(kDefaultEqualsNewKey);
  p.m_strDialogText = reader.Text(kDialogTextKey);
  p.m_strOldFolder = reader.Text(kOldFolderKey);
  p.m_strNewFolder = reader.Text(kNewFolderKey);
  p.m_strDefaultFolder = reader.Text(kDefaultFolderKey);
  p.m_bFineBuilder = reader.Text(kBuilderKey) == kFineBuilderValue;
  p.m_bBestCompression = reader.Text(kCompressionKey) == kBestCompressionValue;
  p.m_nFormat = reader.Text(kFormatKey) == "2" ? 2 : 1;

  size_t excludeCount = reader.Count(kExcludeCountKey);
  size_t deleteCount = reader.Count(kDeleteCountKey);
  loaded.deleteList = reader.Names(kDeleteSection, kDeleteKeyPrefix, deleteCount);
  loaded.excludeList = reader.Names(kExcludeSection, kExcludeKeyPrefix, excludeCount);
  loaded.warnings = reader.TakeWarnings();
  return loaded;
}

Status SaveProject(const std::filesystem::path& path, const PatchProject& project,
                   const std::vector<std::string>& deleteList,
                   const std::vector<std::string>& excludeList,
                   std::vector<std::string>* warnings) {
  std::vector<std::string> notes;
  const std::pair<std::string_view, const std::string*> paths[] = {
      {kPatchFileKey, &project.m_strPatchFile},
      {kOldFolderKey, &project.m_strOldFolder},
      {kNewFolderKey, &project.m_strNewFolder},
      {kDefaultFolderKey, &project.m_strDefaultFolder},
  };
  for (const auto& [key, value] : paths) {
    if (Status st = CheckPathSetting(key, *value, notes); !st) return st;
  }
  if (Status st = CheckListNames(deleteList); !st) return st;
  if (Status st = CheckListNames(excludeList); !st) return st;

  // Reading a project gives the first line of the dialog text only, and the later lines would
  // become keys of the file (a line "OldFolder=..." would win over the real key), so only the
  // first line is written.
  std::string dialogText(ProfileFile::FirstLine(project.m_strDialogText));
  if (dialogText.size() != project.m_strDialogText.size()) {
    notes.push_back("对话框文本含有换行，方案文件只保存了它的第一行：\n" + dialogText);
  }
  if (auto gbk = ToGbk(dialogText); !gbk) {
    return gbk.status();
  } else if (gbk->size() > ProfileFile::kMaxValueBytes) {
    notes.push_back(Quoted(kDialogTextKey) + " 的值超过 " + kMaxBytesText +
                    " 字节，打开方案时只能读回前 " + kMaxBytesText + " 字节。");
  }

  ProfileFile profile;
  auto set = [&](std::string_view key, std::string_view value) {
    profile.SetString(kProjectSection, key, value);
  };
  set(kDefaultEqualsNewKey, FlagText(project.m_bDefaultEqualsNew));
  set(kPatchFileKey, project.m_strPatchFile);
  set(kSelfExtractKey, FlagText(project.m_bSelfExtract));
  set(kDialogTextKey, dialogText);
  set(kOldFolderKey, project.m_strOldFolder);
  set(kNewFolderKey, project.m_strNewFolder);
  set(kDefaultFolderKey, project.m_strDefaultFolder);
  set(kExcludeCountKey, std::to_string(excludeList.size()));
  set(kDeleteCountKey, std::to_string(deleteList.size()));
  set(kSplitSizeKey, std::to_string(project.m_nSplitSize));
  if (project.m_bFineBuilder) set(kBuilderKey, kFineBuilderValue);
  if (project.m_bBestCompression) set(kCompressionKey, kBestCompressionValue);
  if (project.m_nFormat == 2) set(kFormatKey, "2");
  for (size_t i = 0; i < deleteList.size(); ++i) {
    profile.SetString(kDeleteSection, std::string(kDeleteKeyPrefix) + std::to_string(i),
                      deleteList[i]);
  }
  for (size_t i = 0; i < excludeList.size(); ++i) {
    profile.SetString(kExcludeSection, std::string(kExcludeKeyPrefix) + std::to_string(i),
                      excludeList[i]);
  }

  // The whole file is replaced: keys of an earlier project (list entries beyond the new counts)
  // do not survive.
  if (Status st = profile.Save(path); !st) return st;
  if (warnings) *warnings = std::move(notes);
  return Status::Ok();
}

std::string ProjectSavePath(std::string_view chosen) {
  std::string path(chosen);
  if (FileNameOf(chosen).find('.') == std::string::npos) path += kProjectExtension;
  return path;
}

}  // namespace tlm
