#pragma once
// AppSettings: the last used values of both front ends, kept between runs in a per-user settings
// store. They are read once at start-up and written back once when the program ends; in between
// the front ends read their initial values from here and store what the user entered.
//
// SettingsStore is the store itself: named text values and named number values (32 bits) of one
// section, "Settings". The desktop program backs it with QSettings (organisation "Quenmarsh",
// application = the program file's name, group "Settings"); FileSettingsStore backs it with a
// file for the command line and the tests. Reading and writing report nothing on the way: a value
// that cannot be read (missing, or of the other kind) takes its default. Commit() tells whether the
// written values reached the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "settings/patch_project.h"

namespace tlm {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // nullopt when the value is missing or not of the asked kind.
  virtual std::optional<std::string> ReadText(std::string_view name) = 0;
  virtual std::optional<uint32_t> ReadNumber(std::string_view name) = 0;
  virtual void WriteText(std::string_view name, std::string_view value) = 0;
  virtual void WriteNumber(std::string_view name, uint32_t value) = 0;
  // Makes the written values durable; a failure names the store.
  virtual Status Commit() { return Status::Ok(); }
};

// Every value of the settings, with its default when absent. Numbers keep the store's kind; the
// flags are on when not 0.
struct AppSettings {
  uint32_t m_nLogFile = 0;  // 1: write the log lines
  std::string m_strBackupExt = "bak";
  std::string m_strNewFolder;
  std::string m_strOldFolder;
  std::string m_strApplyFolder;
  std::string m_strPatchFile;
  std::string m_strApplyPatchFile;
  std::string m_strDialogText;
  std::string m_strDefaultFolder;
  uint32_t m_nBackup = 0;
  uint32_t m_nSelfExtract = 0;
  uint32_t m_nDefaultEqualsNew = 1;
  uint16_t m_nSplitSize = 0;  // units of 1000 bytes; the setting holds the low 16 bits
  // How builds compare files: "fine" for the fine builder, anything else the classic rules.
  std::string m_strBuilder = "classic";
  // How builds pack the patch document: "best" for the slowest level, anything else the default.
  std::string m_strCompression = "default";
  // How many threads a build or an apply puts to work; 0: one per core.
  uint32_t m_nWorkers = 0;
  // The patch format builds write: 2 for the second format, anything else the first.
  uint32_t m_nFormat = 1;

  // The build settings and the apply settings held here, and storing them back.
  PatchProject BuildSettings() const;
  void StoreBuildSettings(const PatchProject& project);
  ApplySettings ApplySettingsValues() const;
  void StoreApplySettings(const ApplySettings& apply);
};

// The kinds of the values.
enum class SettingKind { kText, kNumber };

// One value of the settings table: its name in the store and its kind.
struct SettingName {
  std::string_view name;
  SettingKind kind;
};

// The names in the order of the settings table (the load order) and in the save order.
inline constexpr SettingName kSettingsLoadOrder[] = {
    {"LogFile", SettingKind::kNumber},      {"BackupExt", SettingKind::kText},
    {"NewFolder", SettingKind::kText},      {"OldFolder", SettingKind::kText},
    {"ApplyFolder", SettingKind::kText},    {"PatchFile", SettingKind::kText},
    {"ApplyPatchFile", SettingKind::kText}, {"DialogText", SettingKind::kText},
    {"DefaultFolder", SettingKind::kText},  {"Backup", SettingKind::kNumber},
    {"Self-Extract", SettingKind::kNumber}, {"DefaultEqualsNew", SettingKind::kNumber},
    {"SplitSize", SettingKind::kNumber},    {"Builder", SettingKind::kText},
    {"Compression", SettingKind::kText},    {"Workers", SettingKind::kNumber},
    {"Format", SettingKind::kNumber},
};
inline constexpr std::string_view kSettingsSaveOrder[] = {
    "LogFile",   "BackupExt",      "NewFolder",  "OldFolder",    "ApplyFolder",
    "PatchFile", "ApplyPatchFile", "Backup",     "Self-Extract", "DefaultEqualsNew",
    "SplitSize", "DefaultFolder",  "DialogText", "Builder",      "Compression",
    "Workers",   "Format",
};

// Reads every value in table order; a value that cannot be read takes its default.
AppSettings LoadSettings(SettingsStore& store);
// Writes every value in the save order, then commits the store.
Status SaveSettings(const AppSettings& settings, SettingsStore& store);

}  // namespace tlm
