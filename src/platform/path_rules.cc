/*
 * Splits and rewrites paths purely as text, by their last slash or dot; only ProgramFolder asks
 * the system. PartPath relies on ReplaceExtension, which expects the extension without its dot.
 */
#include "platform/path_rules.h"

#include <cstdio>
#include <system_error>

namespace tlm {

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ReplaceExtension(std::string_view path, std::string_view ext) {
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  std::string out;
  // In /v1.0/fix the last dot is at 3 but the name starts at 6, so that dot belongs to a folder.
  if (dot == std::string_view::npos || dot < nameStart) {
    out = std::string(path) + ".";
  } else {
    out = std::string(path.substr(0, dot + 1));
  }
  out += ext;
  return out;
}

std::string PartPath(std::string_view patchPath, unsigned k) {
  char ext[32];
  std::snprintf(ext, sizeof ext, "tl%03u", k);
  return ReplaceExtension(patchPath, ext);
}

bool HasForbiddenCharacter(std::string_view name) {
  return name.find_first_of("?\"<>*|") != std::string_view::npos;
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The working folder stands in when the link cannot be read; if that fails too, the result is
  // empty.
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace tlm
