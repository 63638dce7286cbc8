// The three lists of CDirDiff and the folder normal form.

#include <filesystem>

#include "tree/dir_diff.h"

namespace tlm {
namespace fs = std::filesystem;
namespace {

std::string At(const std::vector<std::string>& list, int i) {
  if (i < 0 || static_cast<size_t>(i) >= list.size()) return std::string();
  return list[static_cast<size_t>(i)];
}

}  // namespace

std::string NormaliseFolder(const std::string& folder) {
  if (folder.empty()) return folder;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(folder), ec);
  if (ec) absolute = fs::path(folder);
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string CDirDiff::GetFile(int i) const {
  return At(m_arrFiles, i);
}
std::string CDirDiff::GetDeleteName(int i) const {
  return At(m_arrDelete.Names(), i);
}
std::string CDirDiff::GetExcludeName(int i) const {
  return At(m_arrExclude.Names(), i);
}

void CDirDiff::ClearDeleteList() {
  m_arrDelete.Clear();
}

void CDirDiff::AddDeleteName(const std::string& name) {
  m_arrDelete.Add(name);
}

void CDirDiff::ClearExcludeList() {
  m_arrExclude.Clear();
  m_excludeNormalised.clear();
}

void CDirDiff::AddExcludeName(const std::string& name) {
  m_arrExclude.Add(name);
  // Full paths of the walk are built from the folder's normal form, so an entry made while the
  // folder was typed with a trailing separator (or "." parts) still matches. Letter case counts.
  m_excludeNormalised.insert(fs::path(name).lexically_normal().string());
}

bool CDirDiff::IsExcluded(const std::string& path) const {
  return m_arrExclude.Contains(path) || m_excludeNormalised.count(path) > 0;
}

}  // namespace tlm
