// Fuzz target: bytes -> a project file loaded with LoadProject; what was loaded is saved with
// SaveProject and loaded again, which must give the same project and lists (or saving refuses it
// cleanly; a dialog text keeps its first line). Saving the reloaded project must write the same
// bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fuzz_support.h"
#include "settings/project_file.h"

namespace {

namespace fz = tlm::fuzz;

// Control bytes and quotes escaped, so that a report shows exactly what differs.
std::string Escaped(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Describe(const tlm::LoadedProject& l) {
  const tlm::PatchProject& p = l.project;
  std::ostringstream out;
  out << "old=" << Escaped(p.m_strOldFolder) << " new=" << Escaped(p.m_strNewFolder)
      << " default=" << Escaped(p.m_strDefaultFolder)
      << " defaultEqualsNew=" << p.m_bDefaultEqualsNew << " patch=" << Escaped(p.m_strPatchFile)
      << " selfExtract=" << p.m_bSelfExtract << " split=" << p.m_nSplitSize
      << " dialog=" << Escaped(p.m_strDialogText);
  out << " delete=" << l.deleteList.size() << ":";
  for (const auto& n : l.deleteList) out << " " << Escaped(n);
  out << " exclude=" << l.excludeList.size() << ":";
  for (const auto& n : l.excludeList) out << " " << Escaped(n);
  return out.str();
}

std::string ReadAll(const fz::fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tlm;
  const fz::fs::path folder = fz::PrivateRoot() / "in";
  std::error_code ec;
  fz::fs::create_directories(folder, ec);
  const fz::fs::path input = folder / "input.tlj";
  const fz::fs::path saved = folder / "saved.tlj";
  const fz::fs::path again = folder / "again.tlj";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fz::fs::remove(saved, ec);
  fz::fs::remove(again, ec);

  LoadedProject first = LoadProject(input);
  if (!first.fileRead) {
    // A file of another encoding (a NUL, a byte order mark, CR-only lines) is refused with its
    // reason; every other file that is there is read.
    if (first.refusal.empty()) fz::Fail("a written project file was neither read nor refused");
    return 0;
  }
  std::vector<std::string> warnings;
  Status st = SaveProject(saved, first.project, first.deleteList, first.excludeList, &warnings);
  if (!st) {
    // A clean refusal writes nothing.
    if (fz::fs::exists(saved, ec)) fz::Fail("a refused save left a file: " + st.message());
    return 0;
  }
  LoadedProject second = LoadProject(saved);
  // A dialog text with line breaks (a lone CR reads as part of a value) is saved with its first
  // line only, and saving says so.
  LoadedProject expected = first;
  std::string& dialog = expected.project.m_strDialogText;
  if (size_t cut = dialog.find_first_of("\r\n"); cut != std::string::npos) {
    dialog.resize(cut);
    if (warnings.empty()) fz::Fail("a dialog text was cut to its first line without a warning");
  }
  std::string a = Describe(expected), b = Describe(second);
  if (a != b)
    fz::Fail("the saved project reads back differently:\n loaded: " + a + "\n reread: " + b);
  st = SaveProject(again, second.project, second.deleteList, second.excludeList, nullptr);
  if (!st) fz::Fail("a project saved once cannot be saved again: " + st.message());
  if (ReadAll(saved) != ReadAll(again))
    fz::Fail("saving the same project twice wrote different files");
  return 0;
}
