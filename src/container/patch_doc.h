#pragma once
// CPatchDoc: the patch container. It owns a patch file while a build writes it or an apply reads
// it: the uncompressed patch document (header, then the record stream) in a work file, its gzip
// compression, the outer forms (plain block, self-extracting program, numbered parts) and the
// reassembly of parts. The layout is in container/patch_format.h and docs/patch_format.md.
//
// Build:  SetPathName, SetSelfExtract, SetSplitSize, WriteHeader, records appended to PatchFile()
//         (AddFileRecord per record), FinishPatch or AbandonPatch.
// Apply:  SetPathName, OpenPatch, SeekToBody, records read from PatchFile(), ClosePatch.
//
// Working files. A build keeps its work file ("<name>.~tlm"), the gzip stream ("TempFile.tmp"),
// the first file being made ("NewFile.tmp") and the numbered parts in a private folder made in
// the patch file's own folder; the finished files are moved into place with rename only when all
// of them are complete, so a failure never leaves a half-written patch at the patch path and
// never touches a file already there. An apply keeps the assembly file ("AssyTempfile.tmp") and
// the work file ("tempUCPathc.tlm") in a private folder under $TMPDIR. FinishPatch, AbandonPatch,
// ClosePatch, a failed OpenPatch and the destructor remove the private folder.
//
// The work file and the record count are members (one container per operation), not process-wide
// state. Results: 1 success, 0 failure after the message was shown through the prompt (the few
// silent failures are named below). Nothing here throws, prints or ends the process.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "container/hash_trailer.h"
#include "platform/file_io.h"
#include "platform/patch2_format.h"
#include "platform/private_temp_dir.h"
#include "platform/run_context.h"

namespace tlm {

// The fields of a header as the build writes them and `tlm info` shows them.
struct PatchHeader {
  uint32_t dateStamp = 0;                // year + month + day of the local date
  std::string defaultFolder;             // UTF-8
  std::string dialogText;                // UTF-8, line breaks as "\n" in memory, CR LF on disk
  std::vector<std::string> deleteNames;  // stored names, UTF-8, relative, `\` separators
  uint16_t fileRecords = 0;
  uint32_t bodyOffset = 0;  // as stored (the reader does not rely on it)
};

// True when the file name of `path` has the extension "exe", in any case. A self-extracting
// patch must be named so; a ".exe" in a folder name does not count.
bool HasExeExtension(std::string_view path);

// The dialog text is stored with CR LF line breaks and held with "\n" ones.
std::string ToCrLf(std::string_view text);
std::string FromCrLf(std::string_view text);

// Where the stub "TlApply.exe" is looked for: in the program's folder, else (an installed system,
// the programs in bin/) in lib/trelmont/ beside that folder. When neither holds it, the first,
// whose absence the build reports.
std::filesystem::path DefaultStubPath();

class CPatchDoc {
 public:
  explicit CPatchDoc(RunContext& ctx);
  ~CPatchDoc();
  CPatchDoc(const CPatchDoc&) = delete;
  CPatchDoc& operator=(const CPatchDoc&) = delete;

  // The patch path as the user named it (host path, `/` separators).
  void SetPathName(const std::string& path) { m_strPathName = path; }
  const std::string& GetPathName() const { return m_strPathName; }
  void SetSelfExtract(bool selfExtract) { m_bSelfExtract = selfExtract; }
  // Split size in units of 1000 bytes, 0 for none.
  void SetSplitSize(uint16_t splitSize) { m_nSplitSize = splitSize; }
  // Owner of the container's build messages (the build's progress dialog while it runs).
  void SetOwner(PromptOwner owner) { m_owner = owner; }
  // The stub program; by default DefaultStubPath().
  void SetStubPath(const std::filesystem::path& stub) { m_stubPath = stub; }

  // --- build ---------------------------------------------------------------------------------
  // Writes the header into a new work file and leaves PatchFile() open for reading and writing
  // at the body offset. `header` holds the default folder, the dialog text and the delete names
  // (already relative stored names); the date stamp is taken from the local date, the record
  // count and the body offset are computed. Fields are checked before anything is written: more
  // than 65,535 delete names, a delete name or default folder longer than 256 GBK bytes, or text
  // CP936 cannot hold is refused with a message (0). A dialog text longer than 256 bytes is cut
  // at a character boundary and a warning says so. A work file that cannot be made gives 0
  // without a message (the build reports it).
  int WriteHeader(const PatchHeader& header);
  // Adds one to the record count. A 65,536th record is refused with a message (false), and
  // FinishPatch then refuses to complete the patch.
  bool AddFileRecord();
  uint16_t GetFileRecords() const { return m_nFileRecords; }
  // Whether FinishPatch writes the hash trailer after the last record (off by default). The
  // build then gives the digests of every record it adds, right after AddFileRecord.
  void SetWriteHashes(bool write) { m_bWriteHashes = write; }
  bool WritesHashes() const { return m_bWriteHashes; }
  // The moment whose date the header's date stamp holds, taken as UTC so that a reproducible
  // build gives the same bytes in every time zone; unset: the local date of now.
  void SetBuildTime(std::optional<std::time_t> when) { m_buildTime = when; }
  // The digests of the record just added: chunked ones (engine/chunked_digest.h), which are the
  // plain SHA-256 of each content of at most one chunk. `spansChunks`: the old or the new content
  // is larger than one chunk, so that the trailer says its digests are chunked ones (version 2);
  // a patch without such a content keeps version 1, which every earlier reader checks.
  void AddRecordHashes(const RecordHashes& hashes, bool spansChunks = false) {
    m_hashes.push_back(hashes);
    m_bChunkedHashes = m_bChunkedHashes || spansChunks;
  }
  // The document's deflate level: kDocumentLevel (the default). A higher level of libdeflate (up
  // to 12, kBestLevel) packs smaller in several times the time: it is given to about the first
  // `slowBytes` bytes (whole chunks) of a document of at most `upToBytes`, the rest of it at the
  // default level. The document is deflated in chunks on every worker at once
  // (container/chunked_gzip.h); either way the patch holds one standard gzip member.
  static constexpr int kDocumentLevel = 6;
  static constexpr int kBestLevel = 12;
  void SetCompressionLevel(int level, uint64_t slowBytes, uint64_t upToBytes) {
    m_nCompressionLevel = level;
    m_nSlowBytes = slowBytes;
    m_nSlowLevelUpTo = upToBytes;
  }
  // cancelled: drops the work files, returns 1. Otherwise fixes the record count, compresses
  // and gives the patch its outer form; 1 when the patch is complete at the patch path.
  int FinishPatch(bool cancelled);
  // Build: asked between the chunks of the document's compression and once it is compressed,
  // before anything reaches the patch path; true cancels the build there (FinishPatch then
  // returns -1 and the earlier patch stays). A cancel (a Ctrl-C, a SIGTERM) that came while the
  // records were done or the document compressed is answered so, instead of being forgotten.
  void SetCancelCheck(std::function<bool()> check) { m_cancelCheck = std::move(check); }
  // Closes and drops the work files of a failed or cancelled build.
  void AbandonPatch();

  // --- apply ---------------------------------------------------------------------------------
  // Reassembles the parts, decompresses and reads the header (Header(), GetFileRecords()),
  // leaving PatchFile() open for reading. 0 on any failure; a work file that is no patch
  // document (wrong magic) and a cancelled part prompt give 0 without a message
  // (PartPromptCancelled() tells the latter).
  int OpenPatch();
  // Reads the default folder and the dialog text (and the date stamp) into Header() straight
  // from the start of the gzip stream in the patch file, without gathering parts or making
  // working files: what the stub shows before it asks for the folder. 0, silently, when the
  // first file does not hold that much of the stream or it is no patch document.
  int PeekHeader();
  // Moves PatchFile() to the first body byte.
  int SeekToBody();
  // Closes the work file and removes the working files.
  void ClosePatch();
  // Closes and removes the work file once nothing more is read from it (the header, the hash
  // trailer and the delete list stay): a flush of its file system then finds none of its pages
  // to write out. The removal, which gives back every page of the document (12 ms for the 117
  // MB of a libLLVM update), goes on on a thread of its own while the run makes its last files
  // durable; WaitWorkFileReleased() waits for it (before a flush of the whole file system, which
  // would otherwise write those pages out), ClosePatch and the destructor do too.
  void ReleaseWorkFile();
  void WaitWorkFileReleased();
  // The header read by OpenPatch (delete list, record count, and the fields for `tlm info`).
  const PatchHeader& Header() const { return m_header; }
  // The hash trailer OpenPatch found after the records, or null when the patch has none.
  const HashTrailer* Hashes() const { return m_trailer ? &*m_trailer : nullptr; }
  // The newest trailer version OpenPatch reads (by default every version this program knows); a
  // test sets 1 to read a patch by the rules of a reader that knows only the first.
  void SetNewestTrailerVersion(uint32_t version) { m_nNewestTrailerVersion = version; }
  // Numbered parts written beside the first file by the last successful FinishPatch (0: unsplit).
  unsigned PartsMade() const { return m_nPartsMade; }
  // True when the last OpenPatch ended because the user cancelled the prompt for a part.
  bool PartPromptCancelled() const { return m_bPartPromptCancelled; }

  // The open work file of the record stream.
  File& PatchFile() { return m_pPatchFile; }

  // --- second format (docs/patch_format.md, "The second format") -----------------------------
  // 1 for the first format (the default), 2 for the second: what OpenPatch found, or what the
  // build writes.
  int Format() const { return m_nFormat; }
  // Build: FinishPatch writes the stream of the second format instead of compressing the work
  // file: its head, the header section made from the header WriteHeader took, then the five
  // sections stored (as zstd frames) in the files `sections`: directory, control, difference,
  // literal, digests. The hash trailer is not written (the digest section carries every
  // digest).
  // `xzSections`: the flag bits of the sections stored as .xz streams (patch2_format.h).
  void SetSecondFormatSections(std::vector<std::string> sections, uint32_t xzSections = 0);
  // The build's private folder (empty before WriteHeader): where the sections are made.
  std::string BuildFolder() const { return m_tempDir.empty() ? "" : m_tempDir.path().string(); }
  // The same folder of an apply: locked while the apply runs (it marks the apply's files).
  std::string ApplyFolder() const { return BuildFolder(); }
  // Apply: the open file that holds the stream, and where each section lies in it.
  struct SectionSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  File& StreamFile() { return m_fileStream; }
  const SectionSpan& Section(size_t index) const { return m_sections[index]; }
  // Whether the section is an .xz stream (else a zstd frame).
  bool SectionIsXz(size_t index) const { return (m_nSectionFlags >> index) & 1; }

  // --- steps, public for the tests -----------------------------------------------------------
  // Paths of the working files (empty while there is no private folder).
  const std::string& WorkPath() const { return m_strWorkPath; }
  const std::string& AssemblyPath() const { return m_strAssemblyPath; }
  // Where AssembleParts left the gzip stream for DecompressPatch: the assembly file from its
  // start, or, for a patch in one part, the patch file itself from behind its outer block.
  const std::string& StreamPath() const { return m_strStreamPath; }
  uint64_t StreamOffset() const { return m_nStreamOffset; }
  // Where CompressPatch leaves the gzip stream that the outer forms read.
  const std::string& PackedPath() const { return m_strPackedPath; }

  // Work file (closed) -> gzip stream at PackedPath(); -1 when the cancel check answered yes.
  int CompressPatch();
  // Gzip stream (StreamPath() from StreamOffset()) -> work file.
  int DecompressPatch();
  // Outer forms of the gzip stream at PackedPath(), moved to the patch path (and parts) at the end.
  int SplitPatch();
  int MakeSelfExtracting();
  int SplitSelfExtracting();
  // Patch file and parts, without their outer block -> assembly file; a patch in one part is
  // left where it is (see StreamPath()).
  int AssembleParts();
  // Asks for a missing part; true for OK.
  bool PromptForPart(const std::string& path);

 private:
  void ShowError(std::string_view text, PromptOwner owner);
  void ShowPlain(std::string_view text);  // reassembly: no icon, main window
  bool MakeBuildFolder();
  bool MakeApplyFolder();
  void DropWorkFiles();
  int ReadHeader();
  // The second format's steps (container/patch2_stream.cc).
  bool StreamIsSecondFormat();
  int OpenSecondFormat();
  int WriteSecondFormat();
  int PeekSecondFormat(File& patch, uint64_t streamAt);
  bool OpenOutputFile(unsigned perms);
  int PublishOutput();
  Status WriteOuterBlock(uint32_t count, uint32_t partSize);
  int WriteParts(uint64_t remaining, uint64_t partSize);
  std::string OpenPatchMessage(const std::string& path) const;

  RunContext& m_ctx;
  std::string m_strPathName;
  std::string m_strWorkPath;
  std::string m_strAssemblyPath;
  std::string m_strStreamPath;
  uint64_t m_nStreamOffset = 0;
  std::string m_strPackedPath;
  std::string m_strOutPath;  // first file being made ("NewFile.tmp")
  PromptOwner m_owner = PromptOwner::kMainWindow;
  std::filesystem::path m_stubPath;
  PrivateTempDir m_tempDir;
  std::function<bool()> m_cancelCheck;
  uint64_t m_nCountPos = 0;
  uint64_t m_nBodyPos = 0;
  bool m_bSelfExtract = false;
  bool m_bPartPromptCancelled = false;
  bool m_bRecordOverflow = false;
  bool m_bWriteHashes = false;
  bool m_bChunkedHashes = false;  // build: the trailer is written as version 2
  uint32_t m_nNewestTrailerVersion = patch_format::kNewestHashTrailerVersion;
  std::optional<std::time_t> m_buildTime;
  int m_nCompressionLevel = kDocumentLevel;
  uint64_t m_nSlowBytes = 0;
  uint64_t m_nSlowLevelUpTo = 0;
  uint16_t m_nSplitSize = 0;
  uint16_t m_nFileRecords = 0;
  // Lengths of the stub, the gzip stream and both together, and the parts made so far.
  uint64_t m_nStubLen = 0;
  uint64_t m_nPackedLen = 0;
  uint64_t m_nJoinedLen = 0;
  unsigned m_nPartsMade = 0;
  File m_fileStub;
  File m_filePacked;
  File m_fileOut;
  File m_pPatchFile;
  PatchHeader m_header;
  std::vector<RecordHashes> m_hashes;    // build: one per record, when the trailer is written
  std::optional<HashTrailer> m_trailer;  // apply
  // The header fields as WriteHeader stored them (GBK, the dialog text cut), for the second
  // format's header section.
  struct StoredTexts {
    uint32_t dateStamp = 0;
    std::string defaultFolder, dialogText;
    std::vector<std::string> deleteNames;
  } m_storedTexts;
  int m_nFormat = 1;
  std::vector<std::string> m_secondFormatSections;  // build
  File m_fileStream;                                // apply, second format
  SectionSpan m_sections[patch2_format::kSectionCount];
  uint32_t m_nSectionFlags = 0;  // the head's flags (second format)
  // Removes the work file after ReleaseWorkFile; declared after the private folder, so that it
  // is done before the folder goes.
  std::jthread m_workFileRelease;
};

}  // namespace tlm
