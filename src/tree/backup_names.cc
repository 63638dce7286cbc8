#include "tree/backup_names.h"

#include "platform/path_rules.h"

namespace tlm {

std::string BackupNames::Choose(const std::string& folder, const std::string& file) const {
  auto free = [&](const std::string& name) { return m_claimed.count(folder + name) == 0; };
  std::string name = ReplaceExtension(file, m_ext);
  if (free(name)) return name;
  name = file + "." + m_ext;
  for (int k = 2; !free(name); ++k) name = file + "." + std::to_string(k) + "." + m_ext;
  return name;
}

std::vector<int> BackupNames::Add(int index, const std::string& targetPath, bool backs) {
  std::vector<int> moved;
  const size_t slash = targetPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : targetPath.substr(0, slash + 1);
  const std::string file = targetPath.substr(folder.size());
  // A target is never a backup's place: the backup that claimed it moves.
  if (auto at = m_claimed.find(targetPath); at != m_claimed.end() && at->second >= 0) {
    const int owner = at->second;
    at->second = -1;
    Entry& entry = m_entries[owner];
    entry.name = Choose(entry.folder, entry.file);
    m_claimed[entry.folder + entry.name] = owner;
    moved.push_back(owner);
  }
  m_claimed[targetPath] = -1;
  if (backs) {
    Entry entry{folder, file, Choose(folder, file)};
    m_claimed[folder + entry.name] = index;
    m_entries[index] = std::move(entry);
  }
  return moved;
}

std::string BackupNames::NameOf(int index) const {
  auto at = m_entries.find(index);
  return at == m_entries.end() ? std::string() : at->second.name;
}

bool BackupNames::Moved(int index) const {
  auto at = m_entries.find(index);
  return at != m_entries.end() && at->second.name != ReplaceExtension(at->second.file, m_ext);
}

}  // namespace tlm
