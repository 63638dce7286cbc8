#include "platform/stored_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace tlm {
namespace fs = std::filesystem;

Result<std::string> StoredNameFromRelativePath(const fs::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    std::string text = part.string();
    if (text.find('\\') != std::string::npos) {
      return Status::Error(ErrorKind::kRefused, std::string(kBackslashInName) + relative.string());
    }
    if (!out.empty()) out += '\\';
    out += text;
  }
  return out;
}

Result<std::string> StoredNameFromRelativeText(std::string_view relative) {
  // A plain path (no separator at either end, none doubled) has the components its separators
  // cut; anything else goes the way of a std::filesystem::path.
  if (relative.empty() || relative.front() == '/' || relative.back() == '/' ||
      relative.find("//") != std::string_view::npos) {
    return StoredNameFromRelativePath(fs::path(relative));
  }
  if (relative.find('\\') != std::string_view::npos) {
    return Status::Error(ErrorKind::kRefused,
                         std::string(kBackslashInName) + std::string(relative));
  }
  std::string out(relative);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

Status CheckStoredName(std::string_view name) {
  auto damaged = [&](const char* why) {
    return Status::Error(ErrorKind::kDamaged,
                         "补丁文件已损坏：文件名 “" + std::string(name) + "” " + why);
  };
  if (name.empty()) return damaged("为空。");
  if (name[0] == '\\' || name[0] == '/') return damaged("是绝对路径。");
  if (name.size() >= 2 && name[1] == ':') return damaged("带有驱动器号。");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return damaged("含有控制字符。");
  }
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return damaged("含有无效的路径部分。");
    start = end + 1;
  }
  return Status::Ok();
}

Result<fs::path> RelativePathFromStoredName(std::string_view name) {
  if (Status checked = CheckStoredName(name); !checked) return checked;
  // Checked: no part is empty, "." or "..", so the parts joined by '/' are the path.
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return fs::path(std::move(out));
}

Result<fs::path> ResolveInside(const fs::path& folder, const fs::path& relative,
                               FileSystem& files) {
  fs::path current = folder;
  for (const auto& part : relative) {
    current /= part;
    struct stat st {};
    if (files.Stat(-1, current.string(), &st, false) != 0) break;  // the rest does not exist yet
    if (!S_ISLNK(st.st_mode)) continue;
    // A link on the way: the whole path is resolved once, and must end inside the folder.
    std::string resolvedLink;
    if (files.Resolve((folder / relative).string(), &resolvedLink) != 0)
      return Status::Error(ErrorKind::kIo, "无法解析符号链接：\n" + current.string());
    fs::path resolved(resolvedLink);
    // The folder itself is resolved only for a link: most names have none on their way.
    std::string resolvedRoot;
    const fs::path root =
        files.Resolve(folder.string(), &resolvedRoot) == 0 ? fs::path(resolvedRoot) : folder;
    auto [rootEnd, unused] =
        std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    (void)unused;
    if (rootEnd != root.end() || resolved == root) {
      return Status::Error(
          ErrorKind::kRefused,
          "下列文件经由符号链接指向要更新的文件夹之外，不能更新：\n" + relative.string());
    }
    return resolved.lexically_relative(root);
  }
  return relative;
}

Status CheckStaysInside(const fs::path& folder, const fs::path& relative, FileSystem& files) {
  return ResolveInside(folder, relative, files).status();
}

}  // namespace tlm
