#include "platform/private_temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file_io.h"

namespace tlm {
namespace fs = std::filesystem;

fs::path SystemTempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return fs::path(env);
  return fs::path("/tmp");
}

Result<PrivateTempDir> PrivateTempDir::Create(const fs::path& parent, const std::string& prefix) {
  fs::path base = parent.empty() ? SystemTempFolder() : parent;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    return Status::Error("无法创建临时工作文件夹：\n" + pattern + "\n" + SystemErrorText(errno));
  }
  return PrivateTempDir(fs::path(buffer.data()));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : m_path(std::move(other.m_path)) {
  other.m_path.clear();
}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    m_path = std::move(other.m_path);
    other.m_path.clear();
  }
  return *this;
}

PrivateTempDir::~PrivateTempDir() { Remove(); }

void PrivateTempDir::Remove() {
  if (m_path.empty()) return;
  std::error_code ec;
  fs::remove_all(m_path, ec);
  m_path.clear();
}

}  // namespace tlm
