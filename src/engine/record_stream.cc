// The record stream: writing and reading file records and their pieces in the work file.
//
// Reading handles outside input. Every length and count is checked against what is left of the
// work file before anything is read, and every piece against the sizes its record gives, so a
// damaged or hostile record ends with its message and 0 instead of an out-of-range access, a long
// loop over counts the file cannot hold, or a rebuilt file that no piece fills. The pieces are
// never held: the reader walks them once to check them, the applier once more to use them.

#include "engine/record_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "engine/piece_coverage.h"
#include "platform/format_limits.h"
#include "platform/gbk_text.h"
#include "platform/record_format.h"

namespace tlm {

namespace rf = record_format;

class RegionReader {
 public:
  // Reads from `pos` on, not beyond `end` where the region is known to end; a window is read with
  // up to `capacity` bytes at a time.
  RegionReader(File& file, uint64_t pos, WorkWindow& window, uint64_t end = UINT64_MAX,
               size_t capacity = kTransferChunk)
      : m_file(file), m_pos(pos), m_window(window), m_end(end), m_capacity(capacity) {}

  // The next `size` bytes (at most the capacity), valid until the next call; null at the end of
  // the file (`*st` ok) or when the file failed (`*st` says why).
  const uint8_t* Take(size_t size, Status* st) {
    *st = Status::Ok();
    if (!Holds(m_pos, size)) {
      if (m_window.buffer.size() < m_capacity) m_window.buffer.resize(m_capacity);
      // Only as much as the region still holds: a small record costs a small read.
      size_t want = m_window.buffer.size();
      if (m_end > m_pos && m_end - m_pos < want) want = static_cast<size_t>(m_end - m_pos);
      want = std::max(want, size);
      m_window.pos = m_pos;
      m_window.length = 0;
      size_t got = 0;
      // The bytes asked for are enough: a window reaching past the end of the file is not
      // read again to find that end.
      if (Status read = m_file.ReadAt(m_pos, m_window.buffer.data(), want, &got, size); !read) {
        *st = read;
        return nullptr;
      }
      m_window.length = got;
      if (got < size) return nullptr;
    }
    const uint8_t* at = m_window.buffer.data() + (m_pos - m_window.pos);
    m_pos += size;
    return at;
  }
  // The next `size` bytes when the window already holds them, else null; does not move.
  const uint8_t* Peek(uint64_t size) const {
    return Holds(m_pos, size) ? m_window.buffer.data() + (m_pos - m_window.pos) : nullptr;
  }
  void Skip(uint64_t size) { m_pos += size; }
  uint64_t pos() const { return m_pos; }

 private:
  bool Holds(uint64_t pos, uint64_t size) const {
    return pos >= m_window.pos && rf::FitsIn(pos - m_window.pos, size, m_window.length);
  }

  File& m_file;
  uint64_t m_pos;
  WorkWindow& m_window;
  uint64_t m_end;
  size_t m_capacity;
};

namespace {

constexpr std::string_view kRecordDamaged = "Check block error occurred reading patch file!";
constexpr std::string_view kOldPieceDamaged = "OldPatch Error occurred reading patch file!";
constexpr std::string_view kNewPieceDamaged = "NewPatch Error occurred reading patch file!";

// The three reading messages are plain boxes with the application's title.
void ShowDamaged(RunContext& ctx, std::string_view text) {
  ctx.prompt.Message(text, kAppTitle, PromptIcon::kNone, PromptOwner::kMainWindow);
}

// Errors of the work file itself (a full disk, an I/O error) and refused names. They occur while
// a run's progress dialog is up.
void ShowError(RunContext& ctx, const std::string& text) {
  ctx.prompt.Message(text, kErrorCaption, PromptIcon::kError, PromptOwner::kProgress);
}

// Where the pieces of a record end in the work file, and the next record begins.
uint64_t PiecesEnd(const CFilePatch::StoredPieces& stored) {
  return stored.pos + uint64_t(stored.oldCount) * rf::kOldPieceSize +
         uint64_t(stored.newCount) * rf::kNewPieceHeadSize + stored.newBytes;
}

}  // namespace

// --- writing -----------------------------------------------------------------------------------

bool RecordWriter::Put(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (m_buffer.size() >= kTransferChunk && !Flush()) return false;
    size_t take = std::min(size, kTransferChunk - m_buffer.size());
    m_buffer.insert(m_buffer.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
  }
  return true;
}

bool RecordWriter::Flush() {
  Status st = m_work.WriteAll(m_buffer.data(), m_buffer.size());
  m_buffer.clear();
  if (!st) ShowError(m_ctx, st.message());
  return st.ok();
}

int RecordWriter::Write(const CFilePatch& record) {
  const int r = Append(record);
  return r == 1 ? Finish() : r;
}

int RecordWriter::Finish() {
  return m_buffer.empty() || Flush() ? 1 : 0;
}

int RecordWriter::Append(const CFilePatch& record) {
  // Everything that can refuse the record is checked before the first byte goes out, so a
  // refused record leaves nothing behind in the work file.
  const std::string& name = record.m_strName;
  auto gbk = ToGbk(name);
  if (!gbk) {
    ShowError(m_ctx, "无法把下列文件名写入补丁文件：\n" + name + "\n" + gbk.message());
    return 0;
  }
  if (gbk->empty() || gbk->find('\0') != std::string::npos) {
    ShowError(m_ctx, "无法把下列文件名写入补丁文件：\n" + name);
    return 0;
  }
  if (gbk->size() > rf::kMaxNameBytes) {
    ShowError(m_ctx, std::string(format_limits::kNameTooLong) + name);
    return 0;
  }
  for (const CNewPatch& piece : record.m_arrNewPatches) {
    if (!rf::FitsIn(piece.m_nNewOffset, piece.m_nLength, record.m_nNewSize) ||
        !rf::FitsIn(piece.m_nNewOffset, piece.m_nLength, record.m_pNewData.size())) {
      ShowError(m_ctx, "新文件的内容不完整，无法写入补丁文件：\n" + name);
      return 0;
    }
  }
  if (record.m_arrOldPatches.size() > UINT32_MAX || record.m_arrNewPatches.size() > UINT32_MAX) {
    ShowError(m_ctx, "数据块数目太多，无法写入补丁文件：\n" + name);
    return 0;
  }

  const size_t nameField = gbk->size() + 1;
  std::vector<uint8_t> head(rf::kRecordFixedSize + nameField, 0);
  rf::StoreTag(head.data(), rf::kFileTag);
  rf::StoreU16(&head[rf::kNameLengthOffset], static_cast<uint16_t>(nameField));
  std::memcpy(&head[rf::kNameOffset], gbk->data(), gbk->size());
  uint8_t* tail = &head[rf::kNameOffset + nameField];
  rf::StoreU32(tail + rf::kNewFileFlagOffset, record.m_bNewFile ? 1 : 0);
  rf::StoreU32(tail + rf::kOldSumOffset, record.m_nOldSum);
  rf::StoreU32(tail + rf::kNewSumOffset, record.m_nNewSum);
  rf::StoreU32(tail + rf::kOldSizeOffset, record.m_nOldSize);
  rf::StoreU32(tail + rf::kNewSizeOffset, record.m_nNewSize);
  rf::StoreU64(tail + rf::kCreationTimeOffset, record.m_ftNewCreation);
  rf::StoreU64(tail + rf::kAccessTimeOffset, record.m_ftNewAccess);
  rf::StoreU64(tail + rf::kWriteTimeOffset, record.m_ftNewWrite);
  rf::StoreU32(tail + rf::kOldCountOffset, static_cast<uint32_t>(record.m_arrOldPatches.size()));
  rf::StoreU32(tail + rf::kNewCountOffset, static_cast<uint32_t>(record.m_arrNewPatches.size()));
  if (!Put(head.data(), head.size())) return 0;

  for (const COldPatch& piece : record.m_arrOldPatches) {
    std::array<uint8_t, rf::kOldPieceSize> bytes{};
    rf::StoreTag(bytes.data(), rf::kOldPieceTag);
    rf::StoreU32(&bytes[rf::kOldPieceOldOffset], piece.m_nOldOffset);
    rf::StoreU32(&bytes[rf::kOldPieceNewOffset], piece.m_nNewOffset);
    rf::StoreU32(&bytes[rf::kOldPieceLength], piece.m_nLength);
    if (!Put(bytes.data(), bytes.size())) return 0;
  }
  for (const CNewPatch& piece : record.m_arrNewPatches) {
    std::array<uint8_t, rf::kNewPieceHeadSize> bytes{};
    rf::StoreTag(bytes.data(), rf::kNewPieceTag);
    rf::StoreU32(&bytes[rf::kNewPieceNewOffset], piece.m_nNewOffset);
    rf::StoreU32(&bytes[rf::kNewPieceLength], piece.m_nLength);
    if (!Put(bytes.data(), bytes.size())) return 0;
    if (!Put(record.m_pNewData.data() + piece.m_nNewOffset, piece.m_nLength)) return 0;
  }
  return 1;
}

// --- reading -----------------------------------------------------------------------------------

RecordReader::RecordReader(File& work, int count, RunContext& ctx)
    : m_work(work), m_ctx(ctx), m_count(count) {}

int RecordReader::Fail() {
  m_failed = true;
  return 0;
}

int RecordReader::Next(CFilePatch& record) {
  if (m_failed || m_index >= m_count) return 0;
  auto damaged = [this](std::string_view text) {
    ShowDamaged(m_ctx, text);
    return Fail();
  };
  auto error = [this](const Status& st) {
    ShowError(m_ctx, st.message());
    return Fail();
  };
  if (!m_started) {
    auto pos = m_work.Tell();
    if (!pos) return error(pos.status());
    m_pos = *pos;
    // The work file is complete before its records are read, and nothing writes it meanwhile.
    auto fileSize = m_work.Size();
    if (!fileSize) return error(fileSize.status());
    m_fileSize = *fileSize;
    m_started = true;
  }

  // The fixed fields are read through the same buffered reader as the pieces.
  RegionReader in(m_work, m_pos, m_headWindow);
  Status st = Status::Ok();
  const uint8_t* head = in.Take(rf::kNameOffset, &st);
  if (!head) return st ? damaged(kRecordDamaged) : error(st);
  if (!rf::TagMatches(head, rf::kFileTag)) return damaged(kRecordDamaged);
  const size_t nameField = rf::LoadU16(head + rf::kNameLengthOffset);
  if (nameField < rf::kMinNameField || nameField > rf::kMaxNameField) {
    return damaged(kRecordDamaged);
  }
  const uint8_t* nameBytes = in.Take(nameField, &st);
  if (!nameBytes) return st ? damaged(kRecordDamaged) : error(st);
  const uint8_t* nameEnd = std::find(nameBytes, nameBytes + nameField, 0);
  if (nameEnd == nameBytes + nameField) return damaged(kRecordDamaged);
  auto name = FromGbk(std::string_view(reinterpret_cast<const char*>(nameBytes),
                                       static_cast<size_t>(nameEnd - nameBytes)));
  if (!name) return damaged(kRecordDamaged);

  const uint8_t* tail = in.Take(rf::kTailSize, &st);
  if (!tail) return st ? damaged(kRecordDamaged) : error(st);
  record.m_strName = std::move(*name);
  record.m_bNewFile = rf::LoadU32(tail + rf::kNewFileFlagOffset) != 0;
  record.m_nOldSum = rf::LoadU32(tail + rf::kOldSumOffset);
  record.m_nNewSum = rf::LoadU32(tail + rf::kNewSumOffset);
  record.m_nOldSize = rf::LoadU32(tail + rf::kOldSizeOffset);
  record.m_nNewSize = rf::LoadU32(tail + rf::kNewSizeOffset);
  record.m_ftNewCreation = rf::LoadU64(tail + rf::kCreationTimeOffset);
  record.m_ftNewAccess = rf::LoadU64(tail + rf::kAccessTimeOffset);
  record.m_ftNewWrite = rf::LoadU64(tail + rf::kWriteTimeOffset);
  record.m_arrOldPatches.clear();
  record.m_arrNewPatches.clear();
  record.m_stored = CFilePatch::StoredPieces();
  record.m_stored.oldCount = rf::LoadU32(tail + rf::kOldCountOffset);
  record.m_stored.newCount = rf::LoadU32(tail + rf::kNewCountOffset);
  record.m_stored.pos = in.pos();

  uint64_t end = 0;
  record.m_stored.workSize = m_fileSize;
  const CFilePatch::StoredPieces* checked =
      m_checked && size_t(m_index) < m_checked->size() ? &(*m_checked)[size_t(m_index)] : nullptr;
  if (checked && checked->inWorkFile && checked->pos == record.m_stored.pos &&
      checked->oldCount == record.m_stored.oldCount &&
      checked->newCount == record.m_stored.newCount && checked->workSize == m_fileSize) {
    record.m_stored = *checked;
    end = PiecesEnd(*checked);
  } else {
    if (CheckPieces(record, in.pos(), m_fileSize, &end) != 1) return Fail();
    record.m_stored.inWorkFile = true;
  }
  // The work file is left at the first byte after the record, where the next one begins.
  if (Status seek = m_work.Seek(end); !seek) return error(seek);
  m_pos = end;
  ++m_index;
  return 1;
}

// Checks the pieces of `record` where they lie, without holding them, and adds up their lengths.
// Besides what the layout asks (tags, counts the rest of the work file can hold, new pieces' data
// inside it), they must follow the rule of PieceCoverage (engine/piece_coverage.h), the one the
// builder keeps to. Only a record whose content stays the old one may have no pieces with a new
// size above 0. 1, or 0 after the message.
int RecordReader::CheckPieces(CFilePatch& record, uint64_t piecesPos, uint64_t fileSize,
                              uint64_t* end) {
  CFilePatch::StoredPieces& stored = record.m_stored;
  const uint64_t oldCount = stored.oldCount;
  const uint64_t newCount = stored.newCount;
  auto damaged = [this](std::string_view text) {
    ShowDamaged(m_ctx, text);
    return 0;
  };

  // Counts the rest of the file cannot hold, or the new file has no bytes for, are damage: a
  // hostile count must not drive a long loop.
  const uint64_t left = piecesPos < fileSize ? fileSize - piecesPos : 0;
  const uint64_t oldBytes = oldCount * rf::kOldPieceSize;
  if (oldBytes > left || newCount * rf::kNewPieceHeadSize > left - oldBytes) {
    return damaged(kRecordDamaged);
  }
  PieceCoverage coverage(record.m_nOldSize, record.m_nNewSize, oldCount, newCount);
  if (coverage.CheckCounts() != PieceCoverage::Verdict::kOk) return damaged(kRecordDamaged);
  // A new file has no old file to copy from.
  if (record.m_bNewFile && oldCount > 0) return damaged(kOldPieceDamaged);

  // Old and new pieces are read side by side, each list through a buffer of its own, in the
  // order the coverage asks for them.
  RegionReader oldIn(m_work, piecesPos, m_oldWindow);
  RegionReader newIn(m_work, piecesPos + oldBytes, m_newWindow);
  Status st = Status::Ok();
  for (PieceCoverage::List next; (next = coverage.Wants()) != PieceCoverage::List::kNone;) {
    const bool isOld = next == PieceCoverage::List::kOld;
    const std::string_view pieceDamaged = isOld ? kOldPieceDamaged : kNewPieceDamaged;
    RegionReader& in = isOld ? oldIn : newIn;
    const uint8_t* bytes = in.Take(isOld ? rf::kOldPieceSize : rf::kNewPieceHeadSize, &st);
    if (!bytes) {
      if (!st) {
        ShowError(m_ctx, st.message());
        return 0;
      }
      return damaged(pieceDamaged);
    }
    if (!rf::TagMatches(bytes, isOld ? rf::kOldPieceTag : rf::kNewPieceTag)) {
      return damaged(pieceDamaged);
    }
    PieceCoverage::Verdict verdict;
    if (isOld) {
      const uint32_t length = rf::LoadU32(bytes + rf::kOldPieceLength);
      verdict = coverage.AddOld(rf::LoadU32(bytes + rf::kOldPieceOldOffset),
                                rf::LoadU32(bytes + rf::kOldPieceNewOffset), length);
      stored.oldBytes += length;
    } else {
      const uint32_t newOffset = rf::LoadU32(bytes + rf::kNewPieceNewOffset);
      const uint32_t length = rf::LoadU32(bytes + rf::kNewPieceLength);
      if (!rf::FitsIn(newIn.pos(), length, fileSize)) return damaged(kNewPieceDamaged);
      verdict = coverage.AddNew(newOffset, length);
      newIn.Skip(length);
      stored.newBytes += length;
    }
    switch (verdict) {
      case PieceCoverage::Verdict::kOk:
        break;
      case PieceCoverage::Verdict::kBadOldPiece:
        return damaged(kOldPieceDamaged);
      case PieceCoverage::Verdict::kBadNewPiece:
        return damaged(kNewPieceDamaged);
      case PieceCoverage::Verdict::kNotCovered:
        return damaged(kRecordDamaged);
    }
  }
  // No pieces at all: only the times change, or the new file is empty.
  if (!coverage.Covers() && !record.TimesOnly()) return damaged(kRecordDamaged);
  stored.oldReachBack = coverage.OldReachBack();
  *end = newIn.pos();
  return 1;
}

// --- walking the pieces of a record ------------------------------------------------------------

PieceCursor::PieceCursor(const CFilePatch& record, File& work) : m_record(record) {
  if (record.m_stored.inWorkFile) {
    // The cursor lives for one record: it reads no more than the record's pieces hold.
    const CFilePatch::StoredPieces& stored = record.m_stored;
    const uint64_t end = PiecesEnd(stored);
    const size_t capacity = static_cast<size_t>(
        std::clamp<uint64_t>(end - stored.pos, rf::kOldPieceSize, kTransferChunk));
    m_region = std::make_unique<RegionReader>(work, stored.pos, m_window, end, capacity);
  }
}

PieceCursor::~PieceCursor() = default;

bool PieceCursor::NextOld(COldPatch& piece, Status* st) {
  *st = Status::Ok();
  if (!m_region) {
    if (m_oldDone == m_record.m_arrOldPatches.size()) return false;
    piece = m_record.m_arrOldPatches[m_oldDone++];
    return true;
  }
  if (m_oldDone == m_record.m_stored.oldCount) return false;
  const uint8_t* bytes = m_region->Take(rf::kOldPieceSize, st);
  if (!bytes || !rf::TagMatches(bytes, rf::kOldPieceTag)) {
    // The reader checked these bytes: the work file changed under the run.
    if (*st) *st = Status::Error(ErrorKind::kDamaged, std::string(kOldPieceDamaged));
    return false;
  }
  piece.m_nOldOffset = rf::LoadU32(bytes + rf::kOldPieceOldOffset);
  piece.m_nNewOffset = rf::LoadU32(bytes + rf::kOldPieceNewOffset);
  piece.m_nLength = rf::LoadU32(bytes + rf::kOldPieceLength);
  ++m_oldDone;
  return true;
}

bool PieceCursor::NextNew(CNewPatch& piece, Status* st) {
  *st = Status::Ok();
  m_data = nullptr;
  if (!m_region) {
    if (m_newDone == m_record.m_arrNewPatches.size()) return false;
    piece = m_record.m_arrNewPatches[m_newDone++];
    return true;
  }
  if (m_newDone == m_record.m_stored.newCount) return false;
  if (m_oldDone < m_record.m_stored.oldCount) {
    m_region->Skip((m_record.m_stored.oldCount - m_oldDone) * rf::kOldPieceSize);
    m_oldDone = m_record.m_stored.oldCount;
  }
  const uint8_t* bytes = m_region->Take(rf::kNewPieceHeadSize, st);
  if (!bytes || !rf::TagMatches(bytes, rf::kNewPieceTag)) {
    if (*st) *st = Status::Error(ErrorKind::kDamaged, std::string(kNewPieceDamaged));
    return false;
  }
  piece.m_nNewOffset = rf::LoadU32(bytes + rf::kNewPieceNewOffset);
  piece.m_nLength = rf::LoadU32(bytes + rf::kNewPieceLength);
  piece.m_nDataPos = m_region->pos();
  m_data = m_region->Peek(piece.m_nLength);
  m_region->Skip(piece.m_nLength);
  ++m_newDone;
  return true;
}

}  // namespace tlm
