#pragma once
// CPatchDoc: the patch container. It owns a patch file while a build writes it or an apply reads
// it: the uncompressed patch document (header, then the record stream) in a work file, its gzip
// compression, the outer forms (plain block, self-extracting program, numbered parts) and the
// reassembly of parts.
//
// Build:  SetPathName, SetSelfExtract, SetSplitSize, WriteHeader, records appended to PatchFile()
//         (AddFileRecord per record), FinishPatch or AbandonPatch.
// Apply:  SetPathName, OpenPatch, SeekToBody, records read from PatchFile(), ClosePatch.
//
// The work file, the compressed stream and every intermediate file live in a private folder made
// with mkdtemp; the build's outputs are moved into place with rename. The work file and the
// record count are members (one container per operation), not process-wide state.
// Results: 1 success, 0 failure after the message was shown through the prompt.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/private_temp_dir.h"
#include "settings/run_context.h"

namespace tlm {

// The fields of a header as the build writes them and `tlm info` shows them.
struct PatchHeader {
  uint32_t dateStamp = 0;        // year + month + day of the local date
  std::string defaultFolder;     // UTF-8
  std::string dialogText;        // UTF-8, line breaks as "\n" in memory, CR LF on disk
  std::vector<std::string> deleteNames;  // stored names, UTF-8, relative, `\` separators
  uint16_t fileRecords = 0;
  uint32_t bodyOffset = 0;       // as stored (the reader does not rely on it)
};

class CPatchDoc {
 public:
  explicit CPatchDoc(RunContext& ctx);
  ~CPatchDoc();
  CPatchDoc(const CPatchDoc&) = delete;
  CPatchDoc& operator=(const CPatchDoc&) = delete;

  void SetPathName(const std::string& path) { m_strPathName = path; }
  const std::string& GetPathName() const { return m_strPathName; }
  void SetSelfExtract(bool selfExtract) { m_bSelfExtract = selfExtract; }
  // Split size in units of 1000 bytes, 0 for none.
  void SetSplitSize(uint16_t splitSize) { m_nSplitSize = splitSize; }
  // Owner of the container's messages (the build's progress dialog while it runs).
  void SetOwner(PromptOwner owner) { m_owner = owner; }
  // The stub program; by default "TlApply.exe" in the program's folder.
  void SetStubPath(const std::filesystem::path& stub) { m_stubPath = stub; }

  // --- build ---------------------------------------------------------------------------------
  // Writes the header of `header` (its dateStamp is taken from the local date, the record count
  // and body offset are computed) into a new work file. 0 when the work file cannot be created
  // or a field does not fit the format (shown through the prompt).
  int WriteHeader(const PatchHeader& header);
  // Adds one to the record count; false when the 16-bit count would overflow.
  bool AddFileRecord();
  uint16_t GetFileRecords() const { return m_nFileRecords; }
  int FinishPatch(bool cancelled);
  void AbandonPatch();

  // --- apply ---------------------------------------------------------------------------------
  int OpenPatch();
  int SeekToBody();
  void ClosePatch();
  // The header read by OpenPatch (delete list, record count, and the fields for `tlm info`).
  const PatchHeader& Header() const { return m_header; }

  // The open work file of the record stream.
  File& PatchFile() { return m_pPatchFile; }

  // --- steps, public for the tests -----------------------------------------------------------
  int CompressPatch();
  int DecompressPatch();
  int SplitPatch();
  int MakeSelfExtracting();
  int SplitSelfExtracting();
  int AssembleParts();
  bool PromptForPart(const std::string& path);

 private:
  RunContext& m_ctx;
  std::string m_strPathName;
  std::string m_strWorkPath;
  std::string m_strAssemblyPath;
  PromptOwner m_owner = PromptOwner::kMainWindow;
  std::filesystem::path m_stubPath;
  PrivateTempDir m_tempDir;
  uint64_t m_nCountPos = 0;
  uint64_t m_nBodyPos = 0;
  bool m_bSelfExtract = false;
  uint16_t m_nSplitSize = 0;
  uint16_t m_nFileRecords = 0;
  File m_pPatchFile;
  PatchHeader m_header;
};

}  // namespace tlm
