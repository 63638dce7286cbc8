// Reassembly of a plain patch: the outer block comes off, and the numbered parts of a split patch
// are appended in order, into the assembly file that DecompressPatch reads.

#include <algorithm>
#include <vector>

#include "container/container_text.h"
#include "container/patch_doc.h"
#include "container/patch_format.h"
#include "container/payload_finder.h"
#include "platform/little_endian.h"
#include "platform/path_rules.h"

namespace tlm {
namespace pf = patch_format;
namespace txt = container_text;

namespace {

// Fills the two "%s" of a message text in order.
std::string Fill(std::string_view pattern, const std::string& first, const std::string& second) {
  std::string out(pattern);
  size_t at = out.find("%s");
  if (at != std::string::npos) {
    out.replace(at, 2, first);
    at = out.find("%s", at + first.size());
    if (at != std::string::npos) out.replace(at, 2, second);
  }
  return out;
}

// The part size of a split patch is the split size in its units, never less than one unit.
bool IsPlausibleSplitBlock(const unsigned char* block) {
  const uint32_t partSize = le::LoadU32(block + 4);
  return partSize >= pf::kSplitUnit && partSize % pf::kSplitUnit == 0;
}

}  // namespace

int CPatchDoc::AssembleParts() {
  m_bPartPromptCancelled = false;
  m_strStreamPath.clear();
  m_nStreamOffset = 0;
  if (m_tempDir.empty() && !MakeApplyFolder()) return 0;
  auto patch = File::Open(m_ctx.files, m_strPathName, OpenMode::kRead);
  if (!patch) {
    ShowPlain(std::string(txt::kCannotOpen) + m_strPathName);
    return 0;
  }
  auto cannotRead = [this](const std::string& path) {
    ShowPlain(std::string(txt::kCannotRead) + path);
    return 0;
  };
  auto writeFailed = [this](const Status& st) {
    ShowPlain(st.message());
    return 0;
  };

  auto notAPatch = [this]() {
    ShowPlain(std::string(txt::kNotAPatch) + m_strPathName);
    return 0;
  };

  // A file shorter than its outer block is no patch of ours (an empty one included).
  auto length = patch->Size();
  if (!length) return cannotRead(m_strPathName);
  if (*length < pf::kOuterBlockSize) return notAPatch();
  // The block is at the start of a plain patch and behind the stub and the marker of a
  // self-extracting one; a file that is neither is read as plain and fails further on.
  auto where = LocateOuterBlock(*patch);
  if (!where) return cannotRead(m_strPathName);
  Status seek = patch->Seek(*where ? (*where)->blockOffset : 0);
  if (!seek) return cannotRead(m_strPathName);
  unsigned char block[pf::kOuterBlockSize];
  if (!patch->ReadExact(block, sizeof block)) return cannotRead(m_strPathName);
  const uint32_t count = le::LoadU32(block);
  // Read as plain, a file of ours that is not split fails on its stream with the usual message.
  // One that claims parts must carry a block that a split build writes, or any foreign file (a
  // text, a program) would have its "parts" asked for.
  if (!*where && count > 1 && !IsPlausibleSplitBlock(block)) return notAPatch();
  // A patch in one part (the count 0 or 1) is read where it lies: copying it into the assembly
  // file first cost a write and a read of the whole stream.
  if (count <= 1) {
    auto streamStart = patch->Tell();
    if (!streamStart) return cannotRead(m_strPathName);
    m_strStreamPath = m_strPathName;
    m_nStreamOffset = *streamStart;
    return 1;
  }

  auto assembly = File::Open(m_ctx.files, m_strAssemblyPath, OpenMode::kCreate, 0600);
  if (!assembly) {
    ShowPlain(std::string(txt::kCannotCreateWork) + m_strAssemblyPath);
    return 0;
  }
  std::vector<char> buffer(pf::kAssemblyChunk);
  for (;;) {
    size_t got = 0;
    if (!patch->Read(buffer.data(), buffer.size(), &got)) return cannotRead(m_strPathName);
    if (got == 0) break;
    Status st = assembly->WriteAll(buffer.data(), got);
    if (!st) return writeFailed(st);
  }
  (void)patch->Close();  // read only: the content has been read in full

  for (uint32_t i = 1; i < count; ++i) {
    std::string partPath = PartPath(m_strPathName, i);
    Result<File> part = File::Open(m_ctx.files, partPath, OpenMode::kRead);
    while (!part) {
      // A part that is there but is no regular file (a fifo, a device) is not asked for again:
      // inserting a disk cannot mend it.
      if (part.kind() == ErrorKind::kRefused) return cannotRead(partPath);
      if (!PromptForPart(partPath)) {
        m_bPartPromptCancelled = true;
        return 0;
      }
      part = File::Open(m_ctx.files, partPath, OpenMode::kRead);
    }
    auto partLen = part->Size();
    if (!partLen || *partLen == 0) return cannotRead(partPath);
    // A failed read is the part's fault, a failed write the assembly file's.
    for (uint64_t left = *partLen; left > 0;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (!part->ReadExact(buffer.data(), want)) return cannotRead(partPath);
      if (Status st = assembly->WriteAll(buffer.data(), want); !st) return writeFailed(st);
      left -= want;
    }
  }
  Status st = assembly->Close();
  if (!st) return writeFailed(st);
  m_strStreamPath = m_strAssemblyPath;
  m_nStreamOffset = 0;
  return 1;
}

bool CPatchDoc::PromptForPart(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Floppy wording for drives A: and B:. The drive letter must be followed by its colon: on
  // Linux a relative folder such as "backup/" is no drive.
  std::string text;
  char drive = folder.size() >= 2 && folder[1] == ':' ? folder[0] : '\0';
  if (drive == 'A' || drive == 'a') {
    text = Fill(txt::kInsertDisk, name, "A:");
  } else if (drive == 'B' || drive == 'b') {
    text = Fill(txt::kInsertDisk, name, "B:");
  } else {
    text = Fill(txt::kPlacePart, name, folder);
  }
  m_ctx.prompt.RestoreArrowCursor();
  return m_ctx.prompt.AskOkCancel(QuestionId::kInsertPart, text, txt::kPartPromptCaption,
                                  PromptIcon::kNone, PromptOwner::kMainWindow);
}

}  // namespace tlm
