#pragma once
// Project files (".tlj"): the build settings of one patch and its delete and exclude lists, kept
// in a private profile file (see profile_file.h and docs/project_file.md) so that the same build
// can be repeated. Files written here and files written by Trelmont on Windows read alike.
//
// Loading never fails: a missing or unreadable file loads as if every key were missing (empty
// texts, counts 0, split size 0, both flags true, both lists empty); fileRead tells the caller
// which case it was. What loading had to change is returned as warnings for the caller to show:
// a text longer than the reader takes, a list name too long to be a name of the project, a count
// above 65,535, a line that is not GBK.
//
// Saving replaces the whole file, so nothing of an earlier project remains. It refuses, before
// anything is written, what could not be read back as the same project: text without a GBK form,
// a list name with a line break or longer than 254 bytes, a folder or patch file name with a line
// break, more than 65,535 list names. A dialog text with line breaks is saved with its first line
// only (the rest would turn into keys of the file) and a warning says so.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "settings/patch_project.h"

namespace tlm {

// Sections and keys of a project file.
inline constexpr std::string_view kProjectSection = "Trelmont";
inline constexpr std::string_view kDeleteSection = "TrelmontFilesToDelete";
inline constexpr std::string_view kExcludeSection = "TrelmontFilesToExclude";
inline constexpr std::string_view kDeleteKeyPrefix = "FileNameToDelete";
inline constexpr std::string_view kExcludeKeyPrefix = "FileNameToExclude";
inline constexpr std::string_view kProjectExtension = ".tlj";
// The most names a list of a project holds (the patch stores its delete count in 16 bits).
inline constexpr size_t kMaxProjectListNames = 65535;

struct LoadedProject {
  PatchProject project;
  std::vector<std::string> deleteList;
  std::vector<std::string> excludeList;
  std::vector<std::string> warnings;  // texts to show, in the order they arose
  bool fileRead = false;              // false: the file was missing or unreadable
  // When the file is there but was not read: why (too large, another encoding), followed by
  // the path in a message.
  std::string refusal;
};

// Reads the project file at `path`.
LoadedProject LoadProject(const std::filesystem::path& path);

// Writes the project file at `path` (no extension is added here; see ProjectSavePath). On
// success `warnings` (may be null) receives what the user should be told about the saved file.
Status SaveProject(const std::filesystem::path& path, const PatchProject& project,
                   const std::vector<std::string>& deleteList,
                   const std::vector<std::string>& excludeList, std::vector<std::string>* warnings);

// The path a project chosen as `chosen` is saved to: a file name without "." gets ".tlj"
// appended; a "." in a folder name does not count. proj -> proj.tlj, proj.txt stays,
// a.b/proj -> a.b/proj.tlj.
std::string ProjectSavePath(std::string_view chosen);

// Value encodings of the file, as the reader of the platform's projects decodes them.
// A flag is false only when its value is exactly "false".
bool ReadProjectFlag(std::string_view value);
// A number: empty is 0; one trailing "L"/"l" is ignored; "0x"/"0X" starts hexadecimal; digits
// are taken from the end backwards up to the first character that is not a digit of the base
// (720 -> 720, KB720 -> 720, 720KB -> 0). The result keeps the low 32 bits.
uint32_t ReadProjectNumber(std::string_view value);

}  // namespace tlm
