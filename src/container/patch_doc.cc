#include "container/patch_doc.h"

#include <cctype>

#include "container/patch_format.h"
#include "platform/path_rules.h"

namespace tlm {
namespace fs = std::filesystem;

bool HasExeExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  const char* want = "exe";
  for (size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(ext[i])) != want[i]) return false;
  }
  return true;
}

fs::path DefaultStubPath() {
  const fs::path beside = ProgramFolder() / std::string(patch_format::kStubName);
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  // An installed system: the programs in bin/, the stub in lib/trelmont/.
  const fs::path installed =
      ProgramFolder().parent_path() / "lib" / "trelmont" / std::string(patch_format::kStubName);
  return fs::exists(installed, ec) ? installed : beside;
}

CPatchDoc::CPatchDoc(RunContext& ctx) : m_ctx(ctx), m_stubPath(DefaultStubPath()) {}

// The members close their files first (they are declared after the private folder), then the
// private folder and everything left in it goes.
CPatchDoc::~CPatchDoc() = default;

void CPatchDoc::ShowError(std::string_view text, PromptOwner owner) {
  m_ctx.prompt.Message(text, kErrorCaption, PromptIcon::kError, owner);
}

void CPatchDoc::ShowPlain(std::string_view text) {
  m_ctx.prompt.Message(text, kErrorCaption, PromptIcon::kNone, PromptOwner::kMainWindow);
}

// The build's private folder lies beside the patch file, so that the finished files reach the
// patch path by rename on the same file system. It is locked while the build runs, like an
// apply's, so that a later build can tell the folder of a killed build from one in use.
constexpr std::string_view kBuildFolderPrefix = ".trelmont-run-";

bool CPatchDoc::MakeBuildFolder() {
  DropWorkFiles();
  fs::path parent = fs::path(m_strPathName).parent_path();
  if (parent.empty()) parent = ".";
  // Folders of builds that were killed go first (a killed build cannot remove its own); those
  // of builds still running are locked.
  (void)SweepStalePrivateFolders(m_ctx.files, parent, kBuildFolderPrefix);
  auto dir = PrivateTempDir::CreateLocked(m_ctx.files, parent, kBuildFolderPrefix);
  if (!dir) return false;
  m_tempDir = std::move(*dir);
  m_strWorkPath =
      (m_tempDir / FileNameOf(ReplaceExtension(m_strPathName, patch_format::kBuildWorkExtension)))
          .string();
  m_strPackedPath = (m_tempDir / std::string(patch_format::kPackedName)).string();
  m_strOutPath = (m_tempDir / std::string(patch_format::kFirstFileName)).string();
  return true;
}

bool CPatchDoc::MakeApplyFolder() {
  DropWorkFiles();
  // Working folders that killed applies left behind go first; those of live runs are locked.
  (void)SweepStalePrivateFolders(m_ctx.files);
  auto dir = PrivateTempDir::CreateLocked(m_ctx.files);
  if (!dir) {
    ShowError(dir.message(), PromptOwner::kMainWindow);
    return false;
  }
  m_tempDir = std::move(*dir);
  m_strAssemblyPath = (m_tempDir / std::string(patch_format::kAssemblyName)).string();
  m_strWorkPath = (m_tempDir / std::string(patch_format::kApplyWorkName)).string();
  return true;
}

void CPatchDoc::DropWorkFiles() {
  WaitWorkFileReleased();
  m_pPatchFile = File();
  m_fileStream = File();
  m_fileStub = File();
  m_filePacked = File();
  m_fileOut = File();
  m_tempDir.Remove();
  m_strWorkPath.clear();
  m_strAssemblyPath.clear();
  m_strStreamPath.clear();
  m_nStreamOffset = 0;
  m_strPackedPath.clear();
  m_strOutPath.clear();
}

}  // namespace tlm
