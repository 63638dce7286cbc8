#pragma once
// TempFolder: a fresh folder for one test, removed afterwards; helpers to make and read files.

#include <filesystem>
#include <string>
#include <vector>

namespace tlm::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& rel) const { return m_path / rel; }
  std::string str() const { return m_path.string(); }

  // Writes a file (making its folders) and returns its path.
  std::filesystem::path Write(const std::string& rel, const std::string& content) const;
  std::filesystem::path Write(const std::string& rel, const std::vector<uint8_t>& content) const;

 private:
  std::filesystem::path m_path;
};

std::string ReadText(const std::filesystem::path& path);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

}  // namespace tlm::test
