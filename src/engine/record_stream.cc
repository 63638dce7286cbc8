// The record stream: writing and reading file records and their pieces in the work file.
//
// Reading handles outside input. Every length and count is checked against what is left of the
// work file before anything is read or allocated, and every piece against the sizes its record
// gives, so a damaged or hostile record ends with its message and 0 instead of an out-of-range
// access, a long loop over counts the file cannot hold or an allocation the file does not back.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/file_patch.h"
#include "engine/record_format.h"
#include "platform/gbk_text.h"

namespace tlm {
namespace {

namespace rf = record_format;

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

// Reads exactly `size` bytes. The end of the file before that means the record is damaged and
// shows `damaged`; an error of the file itself shows the platform's text.
bool ReadField(File& file, void* data, size_t size, RunContext& ctx, std::string_view damaged) {
  size_t got = 0;
  Status st = file.Read(data, size, &got);
  if (!st) {
    ShowError(ctx, st.message());
    return false;
  }
  if (got != size) {
    ShowDamaged(ctx, damaged);
    return false;
  }
  return true;
}

// Bytes from the current position to the end of the file; nullopt after showing the error.
std::optional<uint64_t> BytesLeft(File& file, RunContext& ctx) {
  auto size = file.Size();
  if (!size) {
    ShowError(ctx, size.message());
    return std::nullopt;
  }
  auto pos = file.Tell();
  if (!pos) {
    ShowError(ctx, pos.message());
    return std::nullopt;
  }
  return *pos < *size ? *size - *pos : 0;
}

bool Write(File& file, const void* data, size_t size, RunContext& ctx) {
  Status st = file.WriteAll(data, size);
  if (!st) ShowError(ctx, st.message());
  return st.ok();
}

bool FitsIn(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Whether the pieces of a record describe every byte of its new content: old and new pieces
// together must cover [0, new size) without a gap (they may overlap). A record without pieces
// whose new content is the old one (same size and sum) only carries times. Anything else would
// leave bytes of the rebuilt file that no piece wrote: a 100-byte record could ask for a file of
// 4 GiB.
bool PiecesCoverNewSize(const CFilePatch& record) {
  if (record.m_arrOldPatches.empty() && record.m_arrNewPatches.empty() && !record.m_bNewFile &&
      record.m_nNewSize == record.m_nOldSize && record.m_nNewSum == record.m_nOldSum) {
    return true;
  }
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [begin, end) in the new file
  ranges.reserve(record.m_arrOldPatches.size() + record.m_arrNewPatches.size());
  for (const COldPatch& piece : record.m_arrOldPatches) {
    ranges.emplace_back(piece.m_nNewOffset, uint64_t(piece.m_nNewOffset) + piece.m_nLength);
  }
  for (const CNewPatch& piece : record.m_arrNewPatches) {
    ranges.emplace_back(piece.m_nNewOffset, uint64_t(piece.m_nNewOffset) + piece.m_nLength);
  }
  std::sort(ranges.begin(), ranges.end());
  uint64_t covered = 0;  // [0, covered) is written by some piece
  for (const auto& [begin, end] : ranges) {
    if (begin > covered) return false;
    covered = std::max(covered, end);
  }
  return covered == record.m_nNewSize;
}

}  // namespace

int COldPatch::Exchange(bool write, File& patchFile, RunContext& ctx) {
  std::array<uint8_t, rf::kOldPieceSize> bytes{};
  if (write) {
    rf::StoreTag(bytes.data(), rf::kOldPieceTag);
    rf::StoreU32(&bytes[rf::kOldPieceOldOffset], m_nOldOffset);
    rf::StoreU32(&bytes[rf::kOldPieceNewOffset], m_nNewOffset);
    rf::StoreU32(&bytes[rf::kOldPieceLength], m_nLength);
    return Write(patchFile, bytes.data(), bytes.size(), ctx) ? 1 : 0;
  }
  if (!ReadField(patchFile, bytes.data(), bytes.size(), ctx, kOldPieceDamaged)) return 0;
  if (!rf::TagMatches(bytes.data(), rf::kOldPieceTag)) {
    ShowDamaged(ctx, kOldPieceDamaged);
    return 0;
  }
  m_nOldOffset = rf::LoadU32(&bytes[rf::kOldPieceOldOffset]);
  m_nNewOffset = rf::LoadU32(&bytes[rf::kOldPieceNewOffset]);
  m_nLength = rf::LoadU32(&bytes[rf::kOldPieceLength]);
  return 1;
}

int CNewPatch::Exchange(bool write, File& patchFile, const uint8_t* newData, RunContext& ctx) {
  std::array<uint8_t, rf::kNewPieceHeadSize> head{};
  if (write) {
    rf::StoreTag(head.data(), rf::kNewPieceTag);
    rf::StoreU32(&head[rf::kNewPieceNewOffset], m_nNewOffset);
    rf::StoreU32(&head[rf::kNewPieceLength], m_nLength);
    if (!Write(patchFile, head.data(), head.size(), ctx)) return 0;
    // The bytes go out in transfer-sized writes, as every copy of the format does.
    const uint8_t* data = newData + m_nNewOffset;
    for (uint64_t done = 0; done < m_nLength;) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(m_nLength - done, kTransferChunk));
      if (!Write(patchFile, data + done, chunk, ctx)) return 0;
      done += chunk;
    }
    return 1;
  }
  if (!ReadField(patchFile, head.data(), head.size(), ctx, kNewPieceDamaged)) return 0;
  if (!rf::TagMatches(head.data(), rf::kNewPieceTag)) {
    ShowDamaged(ctx, kNewPieceDamaged);
    return 0;
  }
  m_nNewOffset = rf::LoadU32(&head[rf::kNewPieceNewOffset]);
  m_nLength = rf::LoadU32(&head[rf::kNewPieceLength]);
  auto left = BytesLeft(patchFile, ctx);
  if (!left) return 0;
  if (m_nLength > *left) {
    ShowDamaged(ctx, kNewPieceDamaged);
    return 0;
  }
  auto pos = patchFile.Tell();
  if (!pos) {
    ShowError(ctx, pos.message());
    return 0;
  }
  // The data stays in the work file; the applier fetches it from m_nDataPos.
  m_nDataPos = *pos;
  Status st = patchFile.Seek(m_nDataPos + m_nLength);
  if (!st) {
    ShowError(ctx, st.message());
    return 0;
  }
  return 1;
}

int CFilePatch::Exchange(bool write, File& patchFile) {
  if (write) {
    // Everything that can refuse the record is checked before the first byte goes out, so a
    // refused record leaves nothing behind in the work file.
    auto gbk = ToGbk(m_strName);
    if (!gbk) {
      ShowError(m_ctx, "无法把下列文件名写入补丁文件：\n" + m_strName + "\n" + gbk.message());
      return 0;
    }
    if (gbk->empty() || gbk->find('\0') != std::string::npos) {
      ShowError(m_ctx, "无法把下列文件名写入补丁文件：\n" + m_strName);
      return 0;
    }
    if (gbk->size() > rf::kMaxNameBytes) {
      ShowError(m_ctx, "文件名太长（超过 259 字节），无法写入补丁文件：\n" + m_strName);
      return 0;
    }
    for (const CNewPatch& piece : m_arrNewPatches) {
      if (!FitsIn(piece.m_nNewOffset, piece.m_nLength, m_nNewSize) ||
          !FitsIn(piece.m_nNewOffset, piece.m_nLength, m_pNewData.size())) {
        ShowError(m_ctx, "新文件的内容不完整，无法写入补丁文件：\n" + m_strName);
        return 0;
      }
    }
    if (m_arrOldPatches.size() > UINT32_MAX || m_arrNewPatches.size() > UINT32_MAX) {
      ShowError(m_ctx, "补贴数目太多，无法写入补丁文件：\n" + m_strName);
      return 0;
    }

    const size_t nameField = gbk->size() + 1;
    std::vector<uint8_t> head(rf::kRecordFixedSize + nameField, 0);
    rf::StoreTag(head.data(), rf::kFileTag);
    rf::StoreU16(&head[rf::kNameLengthOffset], static_cast<uint16_t>(nameField));
    std::memcpy(&head[rf::kNameOffset], gbk->data(), gbk->size());
    uint8_t* tail = &head[rf::kNameOffset + nameField];
    rf::StoreU32(tail + rf::kNewFileFlagOffset, m_bNewFile ? 1 : 0);
    rf::StoreU32(tail + rf::kOldSumOffset, m_nOldSum);
    rf::StoreU32(tail + rf::kNewSumOffset, m_nNewSum);
    rf::StoreU32(tail + rf::kOldSizeOffset, m_nOldSize);
    rf::StoreU32(tail + rf::kNewSizeOffset, m_nNewSize);
    rf::StoreU64(tail + rf::kCreationTimeOffset, m_ftNewCreation);
    rf::StoreU64(tail + rf::kAccessTimeOffset, m_ftNewAccess);
    rf::StoreU64(tail + rf::kWriteTimeOffset, m_ftNewWrite);
    rf::StoreU32(tail + rf::kOldCountOffset, static_cast<uint32_t>(m_arrOldPatches.size()));
    rf::StoreU32(tail + rf::kNewCountOffset, static_cast<uint32_t>(m_arrNewPatches.size()));
    if (!Write(patchFile, head.data(), head.size(), m_ctx)) return 0;

    for (COldPatch& piece : m_arrOldPatches) {
      if (piece.Exchange(true, patchFile, m_ctx) != 1) return 0;
    }
    for (CNewPatch& piece : m_arrNewPatches) {
      if (piece.Exchange(true, patchFile, m_pNewData.data(), m_ctx) != 1) return 0;
    }
    return 1;
  }

  std::array<uint8_t, rf::kNameOffset> head{};
  if (!ReadField(patchFile, head.data(), head.size(), m_ctx, kRecordDamaged)) return 0;
  if (!rf::TagMatches(head.data(), rf::kFileTag)) {
    ShowDamaged(m_ctx, kRecordDamaged);
    return 0;
  }
  const size_t nameField = rf::LoadU16(&head[rf::kNameLengthOffset]);
  if (nameField < rf::kMinNameField || nameField > rf::kMaxNameField) {
    ShowDamaged(m_ctx, kRecordDamaged);
    return 0;
  }
  std::array<uint8_t, rf::kMaxNameField> nameBytes{};
  if (!ReadField(patchFile, nameBytes.data(), nameField, m_ctx, kRecordDamaged)) return 0;
  const auto nameEnd = std::find(nameBytes.begin(), nameBytes.begin() + nameField, 0);
  if (nameEnd == nameBytes.begin() + nameField) {
    ShowDamaged(m_ctx, kRecordDamaged);
    return 0;
  }
  auto name = FromGbk(std::string_view(reinterpret_cast<const char*>(nameBytes.data()),
                                       static_cast<size_t>(nameEnd - nameBytes.begin())));
  if (!name) {
    ShowDamaged(m_ctx, kRecordDamaged);
    return 0;
  }

  std::array<uint8_t, rf::kTailSize> tail{};
  if (!ReadField(patchFile, tail.data(), tail.size(), m_ctx, kRecordDamaged)) return 0;
  m_strName = std::move(*name);
  m_bNewFile = rf::LoadU32(&tail[rf::kNewFileFlagOffset]) != 0;
  m_nOldSum = rf::LoadU32(&tail[rf::kOldSumOffset]);
  m_nNewSum = rf::LoadU32(&tail[rf::kNewSumOffset]);
  m_nOldSize = rf::LoadU32(&tail[rf::kOldSizeOffset]);
  m_nNewSize = rf::LoadU32(&tail[rf::kNewSizeOffset]);
  m_ftNewCreation = rf::LoadU64(&tail[rf::kCreationTimeOffset]);
  m_ftNewAccess = rf::LoadU64(&tail[rf::kAccessTimeOffset]);
  m_ftNewWrite = rf::LoadU64(&tail[rf::kWriteTimeOffset]);
  const uint64_t oldCount = rf::LoadU32(&tail[rf::kOldCountOffset]);
  const uint64_t newCount = rf::LoadU32(&tail[rf::kNewCountOffset]);

  // Counts the rest of the file cannot hold are damage; checking them first keeps a hostile count
  // from driving a long loop or a large list.
  auto left = BytesLeft(patchFile, m_ctx);
  if (!left) return 0;
  const uint64_t oldBytes = oldCount * rf::kOldPieceSize;
  if (oldBytes > *left || newCount * rf::kNewPieceHeadSize > *left - oldBytes) {
    ShowDamaged(m_ctx, kRecordDamaged);
    return 0;
  }

  m_arrOldPatches.clear();
  m_arrNewPatches.clear();
  for (uint64_t i = 0; i < oldCount; ++i) {
    COldPatch piece;
    if (piece.Exchange(false, patchFile, m_ctx) != 1) return 0;
    if (!FitsIn(piece.m_nOldOffset, piece.m_nLength, m_nOldSize) ||
        !FitsIn(piece.m_nNewOffset, piece.m_nLength, m_nNewSize)) {
      ShowDamaged(m_ctx, kOldPieceDamaged);
      return 0;
    }
    m_arrOldPatches.push_back(piece);
  }
  for (uint64_t i = 0; i < newCount; ++i) {
    CNewPatch piece;
    if (piece.Exchange(false, patchFile, nullptr, m_ctx) != 1) return 0;
    if (!FitsIn(piece.m_nNewOffset, piece.m_nLength, m_nNewSize)) {
      ShowDamaged(m_ctx, kNewPieceDamaged);
      return 0;
    }
    m_arrNewPatches.push_back(piece);
  }
  if (!PiecesCoverNewSize(*this)) {
    ShowDamaged(m_ctx, kRecordDamaged);
    return 0;
  }
  return 1;
}

}  // namespace tlm
