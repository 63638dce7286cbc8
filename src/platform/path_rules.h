#pragma once
// The system's path rules, applied to host paths (separator `/`) and on decoded text, so that a
// GBK trail byte of value 0x5C can never be taken for a separator.

#include <filesystem>
#include <string>
#include <string_view>

namespace tlm {

// The text before the last `/` (the folder of a path); empty when there is none.
std::string FolderOf(std::string_view path);
// The text after the last `/` (the file name).
std::string FileNameOf(std::string_view path);

// Replaces the extension of the file name: the text after its last "." is replaced by `ext`; a
// file name without "." gets "." + ext appended. A "." in a folder name never counts.
// fix.tlm -> fix.~tlm, fix -> fix.~tlm, /v1.0/fix -> /v1.0/fix.~tlm.
std::string ReplaceExtension(std::string_view path, std::string_view ext);

// Name of numbered part k of a split patch: extension "tl" + k with at least three digits.
std::string PartPath(std::string_view patchPath, unsigned k);

// User-entered folder and file names: on Linux the forbidden characters are ? " < > * |
// (the separator / is allowed, and so is \ for a Windows default folder).
bool HasForbiddenCharacter(std::string_view name);

// The folder of the running program (from /proc/self/exe).
std::filesystem::path ProgramFolder();

}  // namespace tlm
