// The container's side of the second format: the fixed head and the header section of the
// stream, written at the end of a build and read when a patch is opened (docs/patch_format.md,
// "The second format"). The directory and the pieces are engine/patch2_records.h's.

#include <cstring>
#include <string>

#include "container/container_text.h"
#include "container/patch_doc.h"
#include "container/patch_format.h"
#include "platform/gbk_text.h"
#include "platform/little_endian.h"
#include "platform/patch2_format.h"
#include "platform/sha256.h"
#include "platform/zstd_stream.h"

namespace tlm {
namespace {

namespace p2 = patch2_format;
namespace pf = patch_format;
namespace txt = container_text;

// The header section is small: compressed hard, it costs nothing to read.
constexpr int kHeaderLevel = 19;

// Pads the magic with NUL bytes to its fixed width, so the writer and both readers compare the
// same kMagicSize bytes, padding included. The subtraction needs kMagic to be no longer than
// kMagicSize.
std::string MagicBytes() {
  return std::string(p2::kMagic) + std::string(p2::kMagicSize - p2::kMagic.size(), '\0');
}

// The length put before the text counts GBK bytes, not characters: two Chinese characters give 4.
// No terminator follows, so an empty text is just the length 0.
void PutText(std::string& out, const std::string& gbk) {
  PutVarint(out, gbk.size());
  out += gbk;
}

// The head: magic, format number, flags, the six lengths, the digest of the 64 bytes before it.
std::string EncodeHead(const uint64_t (&lengths)[p2::kSectionCount], uint32_t flags) {
  std::string head(p2::kHeadSize, '\0');
  head.replace(0, p2::kMagicSize, MagicBytes());
  le::StoreU32(&head[p2::kFormatOffset], p2::kFormatNumber);
  le::StoreU32(&head[p2::kFlagsOffset], flags);
  for (size_t i = 0; i < p2::kSectionCount; ++i) {
    // Each length takes eight bytes, so section 2's starts 16 bytes past kLengthsOffset.
    le::StoreU64(reinterpret_cast<uint8_t*>(&head[p2::kLengthsOffset + 8 * i]), lengths[i]);
  }
  // The digest comes last because it covers every field stored above; a field changed after this
  // point would make DecodeHead refuse the head.
  Sha256Digest digest = Sha256::Of(head.data(), p2::kHeadDigestOffset);
  std::memcpy(&head[p2::kHeadDigestOffset], digest.data(), digest.size());
  return head;
}

// The parts of a head that hold up, or why not.
Status DecodeHead(const unsigned char* head, uint64_t (&lengths)[p2::kSectionCount],
                  uint32_t* flags) {
  // The outputs are written only once every check has passed, so a refused head leaves lengths and
  // flags as they were. The lengths are not compared with the file's size here: each caller has to
  // do that before using them.
  auto damaged = [](const char* why) { return Status::Error(ErrorKind::kDamaged, why); };
  if (std::memcmp(head, MagicBytes().data(), p2::kMagicSize) != 0) return damaged("魔数不符。");
  Sha256Digest digest = Sha256::Of(head, p2::kHeadDigestOffset);
  if (std::memcmp(head + p2::kHeadDigestOffset, digest.data(), digest.size()) != 0) {
    return damaged("文件头的校验和不符。");
  }
  // Checked after the digest, so this message means an intact head of an unknown kind rather than
  // a damaged one. A single flag bit outside the known mask is enough to refuse the patch.
  if (le::LoadU32(head + p2::kFormatOffset) != p2::kFormatNumber ||
      (le::LoadU32(head + p2::kFlagsOffset) & ~p2::kKnownHeadFlags) != 0) {
    return damaged("这个版本的程序不认识这种补丁格式。");
  }
  for (size_t i = 0; i < p2::kSectionCount; ++i) {
    lengths[i] = le::LoadU64(head + p2::kLengthsOffset + 8 * i);
  }
  *flags = le::LoadU32(head + p2::kFlagsOffset);
  return Status::Ok();
}

// Reads the header section into `header`.
Status ReadHeaderSection(ZstdReader& section, PatchHeader* header) {
  // Fields are read in the order WriteSecondFormat puts them, so a change to one needs the same
  // change in the other. After a failure, header keeps the fields read so far; PeekSecondFormat
  // therefore reads into a local one.
  ByteSourceReader in(section);
  uint64_t v = 0;
  if (Status st = in.Varint(&v); !st) return st;
  header->dateStamp = static_cast<uint32_t>(v);
  // Reads one text of at most limit GBK bytes and converts it; bytes that are not valid GBK count
  // as damage instead of being replaced.
  auto text = [&](size_t limit, std::string* utf8) -> Status {
    std::string gbk;
    if (Status st = in.Text(&gbk, limit); !st) return st;
    auto decoded = FromGbk(gbk);
    if (!decoded) return Status::Error(ErrorKind::kDamaged, "文本不是有效的 GBK 编码。");
    *utf8 = std::move(*decoded);
    return Status::Ok();
  };
  if (Status st = text(p2::kMaxFolderBytes, &header->defaultFolder); !st) return st;
  std::string dialog;
  if (Status st = text(p2::kMaxDialogBytes, &dialog); !st) return st;
  header->dialogText = FromCrLf(dialog);
  uint64_t names = 0;
  if (Status st = in.Varint(&names); !st) return st;
  // The count comes from the patch, so it is bounded before the resize below allocates a string
  // for each name.
  if (names > pf::kMaxDeleteNames) return Status::Error(ErrorKind::kDamaged, "要删除的文件太多。");
  header->deleteNames.resize(static_cast<size_t>(names));
  for (std::string& name : header->deleteNames) {
    if (Status st = text(pf::kMaxTextBytes, &name); !st) return st;
  }
  uint64_t records = 0;
  if (Status st = in.Varint(&records); !st) return st;
  // The field holds 16 bits: without this check a count of 65536 would be stored as 0.
  if (records > UINT16_MAX) return Status::Error(ErrorKind::kDamaged, "文件记录太多。");
  header->fileRecords = static_cast<uint16_t>(records);
  // Bytes left after the last field make the section invalid.
  return section.ExpectEnd();
}

}  // namespace

// Takes the paths of the finished section files in stream order, without the header section, which
// WriteSecondFormat makes itself. Those files are used up: WriteSecondFormat deletes them once the
// stream is complete.
void CPatchDoc::SetSecondFormatSections(std::vector<std::string> sections, uint32_t xzSections) {
  m_secondFormatSections = std::move(sections);
  m_nSectionFlags = xzSections;
  m_nFormat = 2;
}

// Joins the head, the compressed header section and the section files into the packed stream at
// m_strPackedPath, which SplitPatch or MakeSelfExtracting then wraps. Returns 1, or 0 after
// showing the error.
int CPatchDoc::WriteSecondFormat() {
  auto failed = [this](const std::string& why) {
    ShowError(std::string(txt::kCreateFileError) + m_strPathName + "\n" + why +
                  std::string(txt::kForCompression),
              m_owner);
    return 0;
  };
  if (m_secondFormatSections.size() != p2::kSectionCount - 1) return failed("数据段不全。");
  std::string header;
  PutVarint(header, m_storedTexts.dateStamp);
  PutText(header, m_storedTexts.defaultFolder);
  PutText(header, m_storedTexts.dialogText);
  PutVarint(header, m_storedTexts.deleteNames.size());
  for (const std::string& name : m_storedTexts.deleteNames) PutText(header, name);
  PutVarint(header, m_nFileRecords);
  auto headerFrame = ZstdCompress(header.data(), header.size(), kHeaderLevel);
  if (!headerFrame) return failed(headerFrame.message());

  // Slot 0 is the header section's compressed length; section file i fills slot i + 1. All files
  // are opened and measured before anything is written, because the head with their lengths comes
  // first in the stream.
  uint64_t lengths[p2::kSectionCount] = {headerFrame->size()};
  std::vector<File> sections;
  for (size_t i = 0; i < m_secondFormatSections.size(); ++i) {
    auto file = File::Open(m_ctx.files, m_secondFormatSections[i], OpenMode::kRead);
    if (!file) return failed(file.message());
    auto size = file->Size();
    if (!size) return failed(size.message());
    lengths[i + 1] = *size;
    sections.push_back(std::move(*file));
  }
  auto packed = File::Open(m_ctx.files, m_strPackedPath, OpenMode::kCreateReadWrite, 0600);
  if (!packed) return failed(packed.message());
  const std::string head = EncodeHead(lengths, m_nSectionFlags);
  Status st = packed->WriteAll(head.data(), head.size());
  if (st) st = packed->WriteAll(headerFrame->data(), headerFrame->size());
  for (size_t i = 0; st && i < sections.size(); ++i) {
    st = CopyBytes(sections[i], *packed, lengths[i + 1]);
  }
  // Close is part of the check, so a write error reported that late still counts as a failure and
  // the section files are kept.
  if (st) st = packed->Close();
  if (!st) return failed(st.message());
  for (const std::string& path : m_secondFormatSections) (void)m_ctx.files.Unlink(path);
  return 1;
}

// Looks at the magic alone, so true does not mean that the head is intact. A stream that can't be
// opened or is too short also gives false.
bool CPatchDoc::StreamIsSecondFormat() {
  auto stream = File::Open(m_ctx.files, m_strStreamPath, OpenMode::kRead);
  if (!stream) return false;
  unsigned char magic[p2::kMagicSize] = {};
  size_t got = 0;
  if (!stream->ReadAt(m_nStreamOffset, magic, sizeof magic, &got) || got != sizeof magic) {
    return false;
  }
  return std::memcmp(magic, MagicBytes().data(), sizeof magic) == 0;
}

// Checks the head, places the sections and reads the header section into m_header. m_fileStream
// and m_sections stay set for later reads, and m_nFormat becomes 2 only after everything has
// passed.
int CPatchDoc::OpenSecondFormat() {
  auto damaged = [this](const std::string& why) {
    ShowError(std::string(txt::kDamagedHeader) + m_strPathName + "\n" + why,
              PromptOwner::kMainWindow);
    return 0;
  };
  auto stream = File::Open(m_ctx.files, m_strStreamPath, OpenMode::kRead);
  if (!stream) return damaged(stream.message());
  auto size = stream->Size();
  if (!size) return damaged(size.message());
  unsigned char head[p2::kHeadSize];
  if (*size < m_nStreamOffset + p2::kHeadSize ||
      !stream->ReadExactAt(m_nStreamOffset, head, sizeof head)) {
    return damaged("文件头不完整。");
  }
  uint64_t lengths[p2::kSectionCount];
  if (Status st = DecodeHead(head, lengths, &m_nSectionFlags); !st) return damaged(st.message());
  // The sections fill the rest of the stream exactly.
  uint64_t at = m_nStreamOffset + p2::kHeadSize;
  for (size_t i = 0; i < p2::kSectionCount; ++i) {
    // Compares with the bytes left instead of adding to at, since a huge length could wrap the
    // sum. With 100 bytes left, lengths 60 and 50 fail at the second: 50 > 40. The head check
    // above and this one keep at from passing *size.
    if (lengths[i] > *size - at) return damaged("数据段超出了文件的长度。");
    m_sections[i] = {at, lengths[i]};
    at += lengths[i];
  }
  if (at != *size) return damaged("数据段之后还有多余的字节。");
  // Moved before the section is opened, because the reader works on m_fileStream.
  m_fileStream = std::move(*stream);
  ZstdReader section;
  Status st = section.Open(m_fileStream, m_sections[p2::kHeaderSection].offset,
                           m_sections[p2::kHeaderSection].length);
  if (st) st = ReadHeaderSection(section, &m_header);
  if (!st) return damaged(st.message());
  m_nFileRecords = m_header.fileRecords;
  m_nFormat = 2;
  return 1;
}

// -1: not the second format (the first format's peek goes on); else the result of the peek.
int CPatchDoc::PeekSecondFormat(File& patch, uint64_t streamAt) {
  unsigned char head[p2::kHeadSize];
  size_t got = 0;
  if (!patch.ReadAt(streamAt, head, sizeof head, &got)) return 0;
  // Too few bytes for the magic, or other bytes, leave the file to the first format. Once the
  // magic matches, any fault gives 0 instead, with no message shown.
  if (got < p2::kMagicSize || std::memcmp(head, MagicBytes().data(), p2::kMagicSize) != 0) {
    return -1;
  }
  uint64_t lengths[p2::kSectionCount];
  uint32_t flags = 0;
  if (got != sizeof head || !DecodeHead(head, lengths, &flags)) return 0;
  ZstdReader section;
  PatchHeader header;
  // A split first file may end inside the header section: then nothing is shown.
  auto size = patch.Size();
  // The min keeps the subtraction from wrapping when the file ends before the head does. If the
  // head ends at byte 900 of a 1000-byte file, 100 bytes remain and a header section of 120 gives
  // 0.
  if (!size || lengths[0] > *size - std::min(*size, streamAt + p2::kHeadSize)) return 0;
  if (!section.Open(patch, streamAt + p2::kHeadSize, lengths[0]) ||
      !ReadHeaderSection(section, &header)) {
    return 0;
  }
  // Copies just the date and the two texts; the names to delete, the record count and m_nFormat
  // are left for OpenSecondFormat to set.
  m_header.dateStamp = header.dateStamp;
  m_header.defaultFolder = std::move(header.defaultFolder);
  m_header.dialogText = std::move(header.dialogText);
  return 1;
}

}  // namespace tlm
