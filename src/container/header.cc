// The patch document's header: writing it at the start of a build, fixing the record count and
// finishing the build, and reading it back when a patch is opened for applying.

#include <zlib.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "container/container_text.h"
#include "container/patch_doc.h"
#include "container/patch_format.h"
#include "container/payload_finder.h"
#include "platform/format_limits.h"
#include "platform/gbk_text.h"
#include "platform/little_endian.h"

namespace tlm {
namespace fs = std::filesystem;
namespace pf = patch_format;
namespace txt = container_text;

// Line breaks are stored as CR LF; text that already has CR LF keeps it as it is.
std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string FromCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

namespace {

// A writer that cuts a text at 256 bytes without regard to characters (as Trelmont on Windows
// does) can leave a lone lead byte at the end; the text shown to the user loses that half
// character instead of making the whole patch unreadable.
std::string DropDanglingLeadByte(std::string_view gbk) {
  size_t i = 0;
  while (i < gbk.size()) {
    unsigned char c = static_cast<unsigned char>(gbk[i]);
    if (c >= 0x81 && c <= 0xFE) {
      if (i + 1 == gbk.size()) return std::string(gbk.substr(0, i));
      i += 2;
    } else {
      i += 1;
    }
  }
  return std::string(gbk);
}

// The text of a fixed field, up to its first zero byte; false when the field has none.
bool FieldText(const unsigned char* field, size_t width, std::string* text) {
  for (size_t i = 0; i < width; ++i) {
    if (field[i] == 0) {
      text->assign(reinterpret_cast<const char*>(field), i);
      return true;
    }
  }
  return false;
}

}  // namespace

int CPatchDoc::WriteHeader(const PatchHeader& header) {
  m_nFileRecords = 0;
  m_hashes.clear();
  m_bChunkedHashes = false;
  m_bRecordOverflow = false;

  // Every field is checked and converted before anything is written.
  const size_t n = header.deleteNames.size();
  if (n > pf::kMaxDeleteNames) {
    ShowError(txt::kTooManyDeleteNames, m_owner);
    return 0;
  }
  auto folder = ToGbk(header.defaultFolder);
  if (!folder) {
    ShowError(folder.message(), m_owner);
    return 0;
  }
  if (folder->size() > pf::kMaxTextBytes) {
    ShowError(std::string(txt::kDefaultFolderTooLong) + header.defaultFolder, m_owner);
    return 0;
  }
  auto dialog = ToGbk(ToCrLf(header.dialogText));
  if (!dialog) {
    ShowError(dialog.message(), m_owner);
    return 0;
  }
  std::vector<std::string> names;
  names.reserve(n);
  for (const std::string& name : header.deleteNames) {
    auto gbk = ToGbk(name);
    if (!gbk) {
      ShowError(gbk.message(), m_owner);
      return 0;
    }
    if (gbk->size() > pf::kMaxTextBytes) {
      ShowError(std::string(txt::kDeleteNameTooLong) + name, m_owner);
      return 0;
    }
    names.push_back(std::move(*gbk));
  }
  std::string dialogField = *dialog;
  if (dialogField.size() > pf::kMaxTextBytes) {
    dialogField = CutGbkAtCharBoundary(dialogField, pf::kMaxTextBytes);
    // Half of a CR LF pair would show as a stray character.
    if (!dialogField.empty() && dialogField.back() == '\r') dialogField.pop_back();
    m_ctx.prompt.Message(txt::kDialogTextCut, "", PromptIcon::kWarning, m_owner);
  }

  std::tm local{};
  if (m_buildTime) {
    gmtime_r(&*m_buildTime, &local);
  } else {
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
  }

  std::string bytes(pf::HeaderLength(n), '\0');
  bytes.replace(0, pf::kMagic.size(), pf::kMagic);
  le::StoreU32(&bytes[pf::kDateStampOffset], pf::DateStampOf(local));
  bytes.replace(pf::kDefaultFolderOffset, folder->size(), *folder);
  bytes.replace(pf::kDialogTextOffset, dialogField.size(), dialogField);
  le::StoreU16(&bytes[pf::kDeleteCountOffset], static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    bytes.replace(pf::kDeleteNamesOffset + pf::kTextFieldSize * i, names[i].size(), names[i]);
  }
  le::StoreU16(&bytes[pf::RecordCountOffset(n)], 0);
  le::StoreU32(&bytes[pf::BodyOffsetOffset(n)], static_cast<uint32_t>(pf::HeaderLength(n)));

  m_storedTexts = StoredTexts{pf::DateStampOf(local), *folder, dialogField, names};
  m_secondFormatSections.clear();
  m_nFormat = 1;
  if (!MakeBuildFolder()) return 0;
  auto file = File::Open(m_ctx.files, m_strWorkPath, OpenMode::kCreateReadWrite, 0600);
  if (!file) {
    DropWorkFiles();
    return 0;
  }
  Status st = file->WriteAll(bytes.data(), bytes.size());
  if (!st) {
    ShowError(st.message(), m_owner);
    DropWorkFiles();
    return 0;
  }
  m_nCountPos = pf::RecordCountOffset(n);
  m_pPatchFile = std::move(*file);
  return 1;
}

bool CPatchDoc::AddFileRecord() {
  if (m_nFileRecords >= format_limits::kMaxFileRecords) {
    if (!m_bRecordOverflow) ShowError(format_limits::kTooManyRecords, m_owner);
    m_bRecordOverflow = true;
    return false;
  }
  ++m_nFileRecords;
  return true;
}

int CPatchDoc::FinishPatch(bool cancelled) {
  if (cancelled) {
    DropWorkFiles();
    return 1;
  }
  if (!m_pPatchFile.IsOpen()) {
    ShowError(std::string(txt::kOpenFileError) + m_strWorkPath + std::string(txt::kForCompression),
              PromptOwner::kMainWindow);
    DropWorkFiles();
    return 0;
  }
  // The records beyond 65,535 cannot be counted; AddFileRecord has said so.
  if (m_bRecordOverflow) {
    DropWorkFiles();
    return 0;
  }
  Status st = Status::Ok();
  if (m_nFormat == 2) {
    if (WriteSecondFormat() != 1) {
      DropWorkFiles();
      return 0;
    }
  } else if (m_bWriteHashes) {
    // The trailer describes every record or none: a build that lost count writes no patch.
    if (m_hashes.size() != m_nFileRecords) {
      ShowError(std::string(txt::kHashCountMismatch) + m_strPathName, m_owner);
      DropWorkFiles();
      return 0;
    }
    auto end = m_pPatchFile.Size();
    if (!end) st = end.status();
    const uint32_t version =
        m_bChunkedHashes ? pf::kHashTrailerChunkedVersion : pf::kHashTrailerVersion;
    std::string trailer = st ? EncodeHashTrailer(m_hashes, *end, version) : std::string();
    if (st) st = m_pPatchFile.Seek(*end);
    if (st) st = m_pPatchFile.WriteAll(trailer.data(), trailer.size());
  }
  uint8_t count[2];
  le::StoreU16(count, m_nFileRecords);
  if (st) st = m_pPatchFile.Seek(m_nCountPos);
  if (st) st = m_pPatchFile.WriteAll(count, sizeof count);
  Status closed = m_pPatchFile.Close();
  if (st) st = closed;
  if (!st) {
    ShowError(st.message(), m_owner);
    DropWorkFiles();
    return 0;
  }
  if (int compressed = m_nFormat != 2 ? CompressPatch() : 1; compressed != 1) {
    DropWorkFiles();
    return compressed;
  }
  // The work file has done its job; the private folder goes with it at the end in any case.
  (void)m_ctx.files.Unlink(m_strWorkPath);
  if (m_nFileRecords == 0) {
    // Nothing reached the patch path: the gzip stream is still in the private folder.
    m_ctx.prompt.Message(txt::kNothingToPatch, "", PromptIcon::kError, PromptOwner::kMainWindow);
    DropWorkFiles();
    return 0;
  }
  if (m_cancelCheck && m_cancelCheck()) {
    DropWorkFiles();
    return -1;
  }
  int result = m_bSelfExtract ? MakeSelfExtracting() : SplitPatch();
  DropWorkFiles();
  return result;
}

void CPatchDoc::AbandonPatch() {
  DropWorkFiles();
}

int CPatchDoc::OpenPatch() {
  m_nFileRecords = 0;
  m_nBodyPos = 0;
  m_header = PatchHeader();
  m_trailer.reset();
  m_bPartPromptCancelled = false;
  m_nFormat = 1;
  if (!MakeApplyFolder()) return 0;
  if (AssembleParts() != 1) {
    DropWorkFiles();
    return 0;
  }
  // The one place where the two formats part: the stream's first bytes say which it is.
  if (StreamIsSecondFormat()) {
    if (OpenSecondFormat() == 1) return 1;
    DropWorkFiles();
    return 0;
  }
  if (DecompressPatch() != 1) {
    DropWorkFiles();
    return 0;
  }
  // The gzip stream has been read in full. Removed now, its pages are dropped rather than written
  // out by the flushes that make the rebuilt files durable.
  (void)m_ctx.files.Unlink(m_strAssemblyPath);
  auto file = File::Open(m_ctx.files, m_strWorkPath, OpenMode::kRead);
  if (!file) {
    DropWorkFiles();
    return 0;
  }
  m_pPatchFile = std::move(*file);
  if (ReadHeader() != 1) {
    DropWorkFiles();
    return 0;
  }
  auto size = m_pPatchFile.Size();
  auto trailer = size ? ReadHashTrailer(m_pPatchFile, *size, m_nBodyPos, m_nFileRecords,
                                        m_nNewestTrailerVersion)
                      : Result<std::optional<HashTrailer>>(size.status());
  if (!trailer) {
    ShowError(trailer.message(), PromptOwner::kMainWindow);
    DropWorkFiles();
    return 0;
  }
  m_trailer = std::move(*trailer);
  return 1;
}

// Reads the header from the start of the open work file. The document is outside input: every
// read is checked against the file's length before anything is taken from it.
int CPatchDoc::ReadHeader() {
  auto damaged = [this](std::string_view why) {
    ShowError(std::string(txt::kDamagedHeader) + m_strPathName + "\n" + std::string(why),
              PromptOwner::kMainWindow);
    return 0;
  };
  auto size = m_pPatchFile.Size();
  if (!size) {
    ShowError(size.message(), PromptOwner::kMainWindow);
    return 0;
  }

  // A document that does not begin with the magic is no patch: 0 without a message, the front
  // end says that the patch cannot be opened.
  unsigned char magic[pf::kMagicSize] = {};
  size_t got = 0;
  Status st = m_pPatchFile.Read(magic, sizeof magic, &got);
  if (!st) {
    ShowError(st.message(), PromptOwner::kMainWindow);
    return 0;
  }
  std::string magicText;
  if (got < sizeof magic || !FieldText(magic, sizeof magic, &magicText) ||
      magicText != pf::kMagic) {
    return 0;
  }

  constexpr size_t kFixedRest = pf::kDeleteNamesOffset - pf::kMagicSize;
  if (*size < pf::HeaderLength(0)) return damaged("文件头不完整。");
  unsigned char fixed[kFixedRest];
  st = m_pPatchFile.ReadExact(fixed, sizeof fixed);
  if (!st) return damaged(st.message());
  auto at = [&fixed](size_t offset) { return fixed + (offset - pf::kMagicSize); };

  m_header.dateStamp = le::LoadU32(at(pf::kDateStampOffset));
  std::string folder, dialog;
  if (!FieldText(at(pf::kDefaultFolderOffset), pf::kTextFieldSize, &folder) ||
      !FieldText(at(pf::kDialogTextOffset), pf::kTextFieldSize, &dialog)) {
    return damaged("文本字段没有结尾的零字节。");
  }
  auto folderUtf8 = FromGbk(DropDanglingLeadByte(folder));
  auto dialogUtf8 = FromGbk(DropDanglingLeadByte(dialog));
  if (!folderUtf8 || !dialogUtf8) return damaged("文本不是有效的 GBK 编码。");
  m_header.defaultFolder = std::move(*folderUtf8);
  m_header.dialogText = FromCrLf(*dialogUtf8);

  const size_t n = le::LoadU16(at(pf::kDeleteCountOffset));
  if (*size < pf::HeaderLength(n)) return damaged("要删除的文件数目超出了文件头的长度。");
  std::vector<unsigned char> field(pf::kTextFieldSize);
  m_header.deleteNames.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    st = m_pPatchFile.ReadExact(field.data(), field.size());
    if (!st) return damaged(st.message());
    std::string name;
    if (!FieldText(field.data(), field.size(), &name)) {
      return damaged("文本字段没有结尾的零字节。");
    }
    auto utf8 = FromGbk(name);
    if (!utf8) return damaged("文本不是有效的 GBK 编码。");
    m_header.deleteNames.push_back(std::move(*utf8));
  }

  unsigned char tail[6];
  st = m_pPatchFile.ReadExact(tail, sizeof tail);
  if (!st) return damaged(st.message());
  m_header.fileRecords = le::LoadU16(tail);
  m_header.bodyOffset = le::LoadU32(tail + 2);
  m_nFileRecords = m_header.fileRecords;
  // The stored body offset is not relied on: the body starts where the header ends.
  m_nBodyPos = pf::HeaderLength(n);
  return 1;
}

int CPatchDoc::PeekHeader() {
  m_header = PatchHeader();
  auto patch = File::Open(m_strPathName, OpenMode::kRead);
  if (!patch) return 0;
  auto where = LocateOuterBlock(*patch);
  if (!where || !*where) return 0;
  if (!patch->Seek((*where)->blockOffset + pf::kOuterBlockSize)) return 0;
  if (int second = PeekSecondFormat(*patch, (*where)->blockOffset + pf::kOuterBlockSize);
      second >= 0) {
    return second;
  }

  // Inflates just the fixed fields in front of the delete count.
  unsigned char fixed[pf::kDeleteCountOffset];
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return 0;
  zs.next_out = fixed;
  zs.avail_out = sizeof fixed;
  std::vector<unsigned char> input(pf::kGzipChunk);
  int rc = Z_OK;
  while (zs.avail_out > 0 && rc == Z_OK) {
    size_t got = 0;
    if (!patch->Read(input.data(), input.size(), &got) || got == 0) break;
    zs.next_in = input.data();
    zs.avail_in = static_cast<uInt>(got);
    while (zs.avail_in > 0 && zs.avail_out > 0 && rc == Z_OK) rc = inflate(&zs, Z_NO_FLUSH);
  }
  inflateEnd(&zs);
  if (zs.avail_out != 0) return 0;

  std::string magic, folder, dialog;
  if (!FieldText(fixed, pf::kMagicSize, &magic) || magic != pf::kMagic) return 0;
  if (!FieldText(fixed + pf::kDefaultFolderOffset, pf::kTextFieldSize, &folder) ||
      !FieldText(fixed + pf::kDialogTextOffset, pf::kTextFieldSize, &dialog)) {
    return 0;
  }
  auto folderUtf8 = FromGbk(DropDanglingLeadByte(folder));
  auto dialogUtf8 = FromGbk(DropDanglingLeadByte(dialog));
  if (!folderUtf8 || !dialogUtf8) return 0;
  m_header.dateStamp = le::LoadU32(fixed + pf::kDateStampOffset);
  m_header.defaultFolder = std::move(*folderUtf8);
  m_header.dialogText = FromCrLf(*dialogUtf8);
  return 1;
}

int CPatchDoc::SeekToBody() {
  Status st = m_pPatchFile.IsOpen()
                  ? m_pPatchFile.Seek(m_nBodyPos)
                  : Status::Error(ErrorKind::kIo, std::string(txt::kCannotOpen) + m_strWorkPath);
  if (!st) {
    ShowError(st.message(), PromptOwner::kMainWindow);
    return 0;
  }
  return 1;
}

void CPatchDoc::ClosePatch() {
  DropWorkFiles();
}

void CPatchDoc::ReleaseWorkFile() {
  WaitWorkFileReleased();
  m_pPatchFile = File();
  if (m_strWorkPath.empty()) return;
  auto unlink = [&files = m_ctx.files, path = m_strWorkPath] { (void)files.Unlink(path); };
  try {
    m_workFileRelease = std::jthread(unlink);
  } catch (const std::system_error&) {
    unlink();  // no thread to be had
  }
}

void CPatchDoc::WaitWorkFileReleased() {
  if (m_workFileRelease.joinable()) m_workFileRelease.join();
}

}  // namespace tlm
