/*
 * Moves settings between an AppSettings record and a SettingsStore, and converts parts of that
 * record to and from PatchProject and ApplySettings. Loading and saving each walk their own name
 * table and share one lookup that turns a name into a pointer to a member; the type of that
 * pointer, not the kind in the table, selects the text or number call on the store. The
 * conversions work in memory only, so stored values reach the store when SaveSettings runs.
 */
#include "settings/app_settings.h"

#include <variant>

namespace tlm {
namespace {

// Where one named value lives in AppSettings (const or not, as `s` is).
template <class Settings>
auto SlotOf(Settings& s, std::string_view name) {
  using Text = decltype(&s.m_strBackupExt);
  using Number = decltype(&s.m_nLogFile);
  using Short = decltype(&s.m_nSplitSize);
  using Result = std::variant<Text, Number, Short>;
  if (name == "LogFile") return Result(&s.m_nLogFile);
  if (name == "BackupExt") return Result(&s.m_strBackupExt);
  if (name == "NewFolder") return Result(&s.m_strNewFolder);
  if (name == "OldFolder") return Result(&s.m_strOldFolder);
  if (name == "ApplyFolder") return Result(&s.m_strApplyFolder);
  if (name == "PatchFile") return Result(&s.m_strPatchFile);
  if (name == "ApplyPatchFile") return Result(&s.m_strApplyPatchFile);
  if (name == "DialogText") return Result(&s.m_strDialogText);
  if (name == "DefaultFolder") return Result(&s.m_strDefaultFolder);
  if (name == "Backup") return Result(&s.m_nBackup);
  if (name == "Self-Extract") return Result(&s.m_nSelfExtract);
  if (name == "DefaultEqualsNew") return Result(&s.m_nDefaultEqualsNew);
  if (name == "Builder") return Result(&s.m_strBuilder);
  if (name == "Compression") return Result(&s.m_strCompression);
  if (name == "Workers") return Result(&s.m_nWorkers);
  if (name == "Format") return Result(&s.m_nFormat);
  // An unmatched name also ends here, so a name added to the tables without its own line above
  // would load into and save from the split size.
  return Result(&s.m_nSplitSize);  // "SplitSize", the last name of the table
}

// Merges several lambdas into one callable, so that std::visit picks the one whose parameter is
// the pointer type held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

AppSettings LoadSettings(SettingsStore& store) {
  // Starts with the member defaults; a read that gives nullopt leaves its member untouched, which
  // is how defaults apply.
  AppSettings settings;
  for (const SettingName& entry : kSettingsLoadOrder) {
    std::visit(Overload{
                   [&](std::string* text) {
                     if (auto value = store.ReadText(entry.name)) *text = std::move(*value);
                   },
                   [&](uint32_t* number) {
                     if (auto value = store.ReadNumber(entry.name)) *number = *value;
                   },
                   // A number wider than the setting is cut to its width.
                   [&](uint16_t* number) {
                     // The mask keeps the low 16 bits: a stored 70000 becomes 70000 - 65536 =
                     // 4464.
                     if (auto value = store.ReadNumber(entry.name)) {
                       *number = static_cast<uint16_t>(*value & 0xFFFF);
                     }
                   },
               },
               SlotOf(settings, entry.name));
  }
  return settings;
}

Status SaveSettings(const AppSettings& settings, SettingsStore& store) {
  for (std::string_view name : kSettingsSaveOrder) {
    // The settings are const here, so SlotOf yields pointers to const and the lambdas must take
    // those types.
    std::visit(Overload{
                   [&](const std::string* text) { store.WriteText(name, *text); },
                   [&](const uint32_t* number) { store.WriteNumber(name, *number); },
                   [&](const uint16_t* number) { store.WriteNumber(name, *number); },
               },
               SlotOf(settings, name));
  }
  // The writes return nothing, so this is the only place a failure can show.
  return store.Commit();
}

PatchProject AppSettings::BuildSettings() const {
  PatchProject project;
  project.m_strOldFolder = m_strOldFolder;
  project.m_strNewFolder = m_strNewFolder;
  project.m_strDefaultFolder = m_strDefaultFolder;
  project.m_bDefaultEqualsNew = m_nDefaultEqualsNew != 0;
  project.m_strPatchFile = m_strPatchFile;
  project.m_bSelfExtract = m_nSelfExtract != 0;
  project.m_nSplitSize = m_nSplitSize;
  project.m_strDialogText = m_strDialogText;
  // The match is exact and case-sensitive: "Fine" selects the classic rules.
  project.m_bFineBuilder = m_strBuilder == "fine";
  project.m_bBestCompression = m_strCompression == "best";
  project.m_nFormat = m_nFormat == 2 ? 2 : 1;
  return project;
}

// Members without a counterpart in PatchProject, such as the worker count and the apply values,
// keep their contents.
void AppSettings::StoreBuildSettings(const PatchProject& project) {
  m_strOldFolder = project.m_strOldFolder;
  m_strNewFolder = project.m_strNewFolder;
  m_strDefaultFolder = project.m_strDefaultFolder;
  m_nDefaultEqualsNew = project.m_bDefaultEqualsNew ? 1 : 0;
  m_strPatchFile = project.m_strPatchFile;
  m_nSelfExtract = project.m_bSelfExtract ? 1 : 0;
  m_nSplitSize = project.m_nSplitSize;
  m_strDialogText = project.m_strDialogText;
  m_strBuilder = project.m_bFineBuilder ? "fine" : "classic";
  m_strCompression = project.m_bBestCompression ? "best" : "default";
  // Stored unchecked; BuildSettings maps anything but 2 back to 1.
  m_nFormat = static_cast<uint32_t>(project.m_nFormat);
}

ApplySettings AppSettings::ApplySettingsValues() const {
  ApplySettings apply;
  apply.m_strApplyFolder = m_strApplyFolder;
  // The apply side has its own patch file setting, separate from the m_strPatchFile that builds
  // use.
  apply.m_strPatchFile = m_strApplyPatchFile;
  apply.m_bBackup = m_nBackup != 0;
  apply.m_strBackupExt = m_strBackupExt;
  return apply;
}

void AppSettings::StoreApplySettings(const ApplySettings& apply) {
  m_strApplyFolder = apply.m_strApplyFolder;
  m_strApplyPatchFile = apply.m_strPatchFile;
  m_nBackup = apply.m_bBackup ? 1 : 0;
  m_strBackupExt = apply.m_strBackupExt;
}

}  // namespace tlm
