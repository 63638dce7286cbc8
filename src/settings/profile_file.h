#pragma once
// ProfileFile: a private profile file ("INI" file) read and written with the rules of the
// platform it comes from, so that files written by Trelmont on Windows read the same here and the
// other way round.
//
// Reading rules:
// - The file is GBK text; lines end in CR LF or LF. Each line is decoded on its own; a line that is
//   not valid GBK is skipped and its number is reported by undecodableLines().
// - "[name]" opens a section; "key=value" is an entry of the section above it. Entries before the
//   first section and lines without "=" hold no value. There are no inline comments: a ";" inside a
//   value is part of the value.
// - Section and key names match without regard to (ASCII) case. Only the first section of a name
//   is searched, and the first key of a name in it wins.
// - Names and values are trimmed of blanks; then one pair of enclosing quotes (" or ') is removed
//   from a value.
// - GetString() hands out at most kMaxValueBytes GBK bytes of a value, as the platform's reader
//   with its 255-byte buffer does; FindValue() gives the whole value so that a caller can notice a
//   value that would be cut.
//
// Writing rules (SetString, ToGbkBytes, Save):
// - A value is written up to its first line break, never beyond: the rest of a text would
//   otherwise become keys of the file. Callers that care warn about it (ValueNeedsCut).
// - A value that reading would change (blanks at either end, or enclosing quotes) is written
//   inside one pair of double quotes, which the reader removes again.
// - Lines end in CR LF; text is converted to GBK, and text without a GBK form is refused with a
//   message that names it. Comment lines and empty lines of a loaded file are not kept.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/status.h"

namespace tlm {

class ProfileFile {
 public:
  // What the platform's reader hands out of one value: its buffer of 255 bytes less the NUL.
  static constexpr size_t kMaxValueBytes = 254;

  ProfileFile() = default;

  // Reads the file at `path`. A missing or unreadable file gives an empty profile whose
  // fileRead() is false; reading never fails otherwise.
  static ProfileFile Load(const std::filesystem::path& path);
  // Parses GBK bytes as they stand in a file.
  static ProfileFile Parse(std::string_view gbkBytes);

  bool fileRead() const { return m_fileRead; }
  // Why a file that is there was not read: larger than kMaxFileBytes, or not GBK text (UTF-8 with
  // a byte order mark, UTF-16, lines ended by CR alone); the text is followed by the path. Empty
  // when it was read, or is missing or unreadable.
  const std::string& refusal() const { return m_refusal; }
  // The largest file read: far more than a project with two full lists of names takes, so a
  // huge file is refused at once rather than read whole into memory.
  static constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;
  // One-based numbers of lines that were not valid GBK and were skipped.
  const std::vector<size_t>& undecodableLines() const { return m_undecodableLines; }

  // The whole value (UTF-8) of `key` in `section`, trimmed and unquoted; nullopt when the
  // section or the key is missing or the key has no "=".
  std::optional<std::string> FindValue(std::string_view section, std::string_view key) const;
  // The value as the platform's reader returns it: at most kMaxValueBytes GBK bytes (cut at a
  // character boundary), or `fallback` when the key is missing. `wasCut` tells whether the value
  // was longer.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        bool* wasCut = nullptr) const;

  // Sets the value of the first `key` in the first `section`, adding the key at the end of the
  // section, or the section at the end of the file, when missing.
  void SetString(std::string_view section, std::string_view key, std::string_view value);

  // The file's bytes: GBK, CR LF line ends. Fails, naming the text, when a name or value has no
  // GBK form.
  Result<std::string> ToGbkBytes() const;
  // Writes ToGbkBytes() to `path`, replacing the file.
  Status Save(const std::filesystem::path& path) const;

  // Whether a value holds a line break, so that only its first line would be written.
  static bool ValueNeedsCut(std::string_view value);
  // The first line of a value (the text before its first CR or LF).
  static std::string_view FirstLine(std::string_view value);

 private:
  struct Entry {
    std::string key;
    std::optional<std::string> value;  // nullopt: a line without "="
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> firstEntry;  // folded key -> index of first entry
  };

  const Section* FindSection(std::string_view name) const;
  Section& AddSection(std::string_view name);
  static void AddEntry(Section& section, std::string key, std::optional<std::string> value);

  std::vector<Section> m_sections;
  std::unordered_map<std::string, size_t> m_firstSection;  // folded name -> index
  std::vector<size_t> m_undecodableLines;
  bool m_fileRead = false;
  std::string m_refusal;
};

}  // namespace tlm
