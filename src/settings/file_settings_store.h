#pragma once
// FileSettingsStore: the settings store of the command line and the tests, kept in a text file
// of its own under the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), in the
// folder "Quenmarsh", named after the program: <folder>/Quenmarsh/<program>.settings.
//
// The file is UTF-8 with one value a line below a "[Settings]" line: "Name=text:..." or
// "Name=number:<decimal>". In a text, "\" is written "\\", a line feed "\n" and a carriage return
// "\r", so a text with line breaks comes back unchanged. Lines it does not understand are ignored.
// Values of names it does not know are kept when it writes the file again.
//
// The file is read when the store is made (a missing or unreadable file is an empty store) and
// written by Commit(), through a temporary file beside it that replaces it in one step.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"

namespace tlm {

class FileSettingsStore : public SettingsStore {
 public:
  explicit FileSettingsStore(std::filesystem::path file);

  // <configHome>/Quenmarsh/<programName>.settings, where configHome is $XDG_CONFIG_HOME when it
  // is an absolute path, else $HOME/.config. Empty when neither can be found.
  static std::filesystem::path DefaultPath(std::string_view programName);
  // The same rule with the two environment values given (null for unset).
  static std::filesystem::path PathFor(std::string_view programName, const char* xdgConfigHome,
                                       const char* home);

  const std::filesystem::path& file() const { return m_file; }

  std::optional<std::string> ReadText(std::string_view name) override;
  std::optional<uint32_t> ReadNumber(std::string_view name) override;
  void WriteText(std::string_view name, std::string_view value) override;
  void WriteNumber(std::string_view name, uint32_t value) override;
  // Writes the file (making its folder); fails with a message naming the file.
  Status Commit() override;

 private:
  struct Value {
    std::string name;
    SettingKind kind;
    std::string text;  // the text, or the number in decimal
  };
  Value* Find(std::string_view name);
  void Put(std::string_view name, SettingKind kind, std::string text);

  std::filesystem::path m_file;
  std::vector<Value> m_values;  // in the order first seen
};

}  // namespace tlm
