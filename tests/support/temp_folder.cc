/*
 * Creates a uniquely named folder per object and deletes it with its contents on destruction, plus
 * whole-file read and write helpers in binary mode.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tlm::test {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "tlm-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real name only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Gives the owner access again in case a test took it from the top folder; the error code keeps
  // the destructor from throwing.
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(m_path, ec);
}

fs::path TempFolder::Write(const std::string& rel, const std::string& content) const {
  fs::path p = m_path / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

fs::path TempFolder::Write(const std::string& rel, const std::vector<uint8_t>& content) const {
  return Write(rel, std::string(content.begin(), content.end()));
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, not an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::string text = ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace tlm::test
