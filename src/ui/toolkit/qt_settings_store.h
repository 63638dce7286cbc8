#pragma once
// QtSettingsStore: the desktop program's SettingsStore, a QSettings in the platform's native
// format under the organisation "Quenmarsh" and the application named after the program file
// (without its extension), in the group "Settings". On Linux that is
// $XDG_CONFIG_HOME/Quenmarsh/<program>.conf (else ~/.config/...).
//
// Numbers are written as unsigned 32-bit numbers and texts as strings (UTF-8 in the file; a text
// with line breaks comes back unchanged). A stored number read as text, or a value that is not a
// number read as a number, is treated as absent.

#include <QSettings>
#include <memory>

#include "settings/app_settings.h"

namespace tlm::ui {

inline constexpr const char* kSettingsOrganisation = "Quenmarsh";
inline constexpr const char* kSettingsGroup = "Settings";

class QtSettingsStore : public SettingsStore {
 public:
  // The native store of `programName`.
  explicit QtSettingsStore(const QString& programName);
  // A store in the INI file `file` (tests).
  static std::unique_ptr<QtSettingsStore> ForFile(const QString& file);

  std::optional<std::string> ReadText(std::string_view name) override;
  std::optional<uint32_t> ReadNumber(std::string_view name) override;
  void WriteText(std::string_view name, std::string_view value) override;
  void WriteNumber(std::string_view name, uint32_t value) override;
  Status Commit() override;

  QString fileName() const { return m_settings->fileName(); }

 private:
  explicit QtSettingsStore(std::unique_ptr<QSettings> settings);
  std::unique_ptr<QSettings> m_settings;
};

// The program file's name without its extension, as the settings and the help name it.
QString ProgramName();

}  // namespace tlm::ui
