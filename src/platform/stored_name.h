#pragma once
// Names stored in a patch (record names, delete-list names) and how they map to host paths.
//
// Trelmont on Windows stores relative names with `\` as separator and no leading `\`; inside this
// process such a name is UTF-8 text with `\` separators (the GBK conversion happens in the record
// and header readers/writers). On Linux the separator becomes `/`. A host file whose name holds a
// `\` cannot be stored: the other side would read it as a folder separator.
//
// Names read from a patch are outside input. Before any file is touched a name must be relative,
// free of drive prefixes, of empty, "." and ".." components and of control characters, and the
// path it leads to must not leave the folder through a symbolic link.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tlm {

// The text that refuses a host name holding a `\` (followed by the name).
inline constexpr std::string_view kBackslashInName = "文件名中含有反斜杠，无法保存到补丁文件中：\n";

// Relative host path (with `/`) -> stored name (with `\`). Fails when a component holds a `\`.
Result<std::string> StoredNameFromRelativePath(const std::filesystem::path& relative);
// The same for a relative host path given as text, without making it a std::filesystem::path
// (which splits it into components, a cost a build pays for every file of a tree).
Result<std::string> StoredNameFromRelativeText(std::string_view relative);

// Stored name -> relative host path. Accepts `\` and `/` as separators (Windows reads both) and
// fails with a "damaged patch" text on anything that could lead outside the folder.
Result<std::filesystem::path> RelativePathFromStoredName(std::string_view name);
// The check of RelativePathFromStoredName alone (the same refusals), without making the path: a
// build asks it of every file it stores.
Status CheckStoredName(std::string_view name);

// The path below `folder` that `folder / relative` leads to, with the symbolic links on the way
// resolved (a name reached through a link inside the folder is the name of what it reaches), or
// a refusal when a link leads outside `folder`. Components that do not exist yet are kept as
// they are. This is the check of a name; the apply then opens the path it returns one component
// at a time without following a link (folder_handle.h), so that a link put in place after the
// check makes the apply fail instead of leading it outside.
Result<std::filesystem::path> ResolveInside(const std::filesystem::path& folder,
                                            const std::filesystem::path& relative,
                                            FileSystem& files = RealFileSystem());

// Checks that `folder / relative` stays inside `folder` when symbolic links on the way are
// followed. Components that do not exist yet are fine (they will be created as real folders).
// Links are looked at through `files`.
Status CheckStaysInside(const std::filesystem::path& folder, const std::filesystem::path& relative,
                        FileSystem& files = RealFileSystem());

}  // namespace tlm
