// The delta builder: compares an old file with its new version and describes the new content as
// old pieces (ranges the user already has) and new pieces (bytes that travel in the patch).
//
// Both contents are held whole. The old content is cut into blocks at an anchor byte chosen from
// its statistics and the blocks are indexed; the new content is cut by the same rule and each of
// its blocks is looked up. A hit becomes an old piece, grown backwards and forwards as far as both
// contents agree; what the old pieces leave uncovered becomes new pieces.

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "engine/anchor_byte.h"
#include "engine/block_index.h"
#include "engine/build_texts.h"
#include "engine/file_patch.h"
#include "platform/format_limits.h"
#include "platform/stored_name.h"

namespace tlm {
namespace {

// Files this large cannot be described: sizes, offsets and lengths are stored in 32 bits.
// The old pieces account for the first 90 percent of a file's bar.
constexpr uint64_t kPieceSearchPercent = 90;

constexpr std::string_view kOpenFailed = "无法打开这个文件：\n";
constexpr std::string_view kNoMemory =
    "无法为构造 Trelmont 补丁文件分配足够的内存。\n\n操作被取消！";
const std::string kPlusLine(66, '+');
constexpr std::string_view kNewPiecesBanner =
    "+++++++++++++++++++ 正在从新文件中创建补贴对象 +++++++++++++++++++";

void ShowError(RunContext& ctx, const std::string& text) {
  ctx.prompt.Message(text, kErrorCaption, PromptIcon::kError, PromptOwner::kMainWindow);
}

std::string FileNamePart(const std::string& storedName) {
  size_t slash = storedName.rfind('\\');
  return slash == std::string::npos ? storedName : storedName.substr(slash + 1);
}

// newPath relative to newFolder, in stored form. newFolder may end in `/` or not.
Result<std::string> StoredNameOf(const std::string& newPath, const std::string& newFolder) {
  std::string prefix = newFolder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // A name outside the new folder would be stored as an absolute path, which no apply can use.
  if (newPath.size() <= prefix.size() || newPath.compare(0, prefix.size(), prefix) != 0 ||
      newPath[prefix.size()] == '/') {
    return Status::Error(ErrorKind::kRefused, "下列文件不在新文件所在的文件夹中：\n" + newPath);
  }
  return StoredNameFromRelativePath(std::filesystem::path(newPath.substr(prefix.size())));
}

void LogPieceTotals(LogFile& log, size_t count, uint64_t bytes) {
  log.AppendLog(kPlusLine);
  log.AppendLog("合计补贴数目：" + std::to_string(count) + "，总计大小：" + std::to_string(bytes));
  log.AppendLog(kPlusLine);
}

template <class Piece>
uint64_t TotalLength(const std::vector<Piece>& pieces) {
  uint64_t total = 0;
  for (const Piece& piece : pieces) total += piece.m_nLength;
  return total;
}

uint64_t EndOf(const COldPatch& piece) {
  return uint64_t(piece.m_nNewOffset) + piece.m_nLength;
}

}  // namespace

// --- pieces ------------------------------------------------------------------------------------

void COldPatch::ExtendBackward(const uint8_t* oldData, const uint8_t* newData) {
  while (m_nNewOffset > 0 && m_nOldOffset > 0 &&
         oldData[m_nOldOffset - 1] == newData[m_nNewOffset - 1]) {
    --m_nOldOffset;
    --m_nNewOffset;
    ++m_nLength;
  }
}

void COldPatch::ExtendForward(const uint8_t* oldData, uint32_t oldSize, const uint8_t* newData,
                              uint32_t newSize) {
  uint64_t oldAt = uint64_t(m_nOldOffset) + m_nLength;
  uint64_t newAt = uint64_t(m_nNewOffset) + m_nLength;
  while (oldAt < oldSize && newAt < newSize && oldData[oldAt] == newData[newAt]) {
    ++oldAt;
    ++newAt;
  }
  m_nLength = static_cast<uint32_t>(oldAt - m_nOldOffset);
}

// --- the build of one file ---------------------------------------------------------------------

namespace {

// Finds the old pieces of `patch` (whose contents are loaded). 1 done, -1 cancelled.
int FindOldPieces(CFilePatch& patch, RunContext& ctx, ProgressSink& sink) {
  const uint8_t* oldData = patch.m_pOldData.data();
  const uint8_t* newData = patch.m_pNewData.data();
  const uint8_t anchor = ChooseAnchorByte(oldData, patch.m_nOldSize);
  patch.m_pBlockTree = std::make_unique<BlockIndex>();
  patch.m_pBlockTree->Build(oldData, patch.m_nOldSize, anchor);

  const uint8_t* position = newData;
  const uint8_t* end = newData + patch.m_nNewSize;
  CBlockNode block;
  while (block.Cut(position, end, anchor)) {
    const uint32_t start = static_cast<uint32_t>(block.m_pData - newData);
    // A long unchanged stretch costs one lookup: blocks inside the latest piece are passed over.
    if (!patch.m_arrOldPatches.empty() && start < EndOf(patch.m_arrOldPatches.back())) continue;
    const CBlockNode* found = patch.m_pBlockTree->Find(block);
    if (found == nullptr) continue;

    COldPatch piece(static_cast<uint32_t>(found->m_pData - oldData), start, block.m_nLength);
    piece.ExtendBackward(oldData, newData);
    piece.ExtendForward(oldData, patch.m_nOldSize, newData, patch.m_nNewSize);
    if (ctx.log.enabled()) {
      ctx.log.AppendLog("废弃补贴起始于旧文件的位置 ( " + patch.m_strTargetPath +
                        " ): " + std::to_string(piece.m_nOldOffset));
      ctx.log.AppendLog("废弃补贴起始于新文件的位置 ( " + patch.m_strName +
                        " ): " + std::to_string(piece.m_nNewOffset));
      ctx.log.AppendLog("废弃补贴的大小：" + std::to_string(piece.m_nLength));
    }
    if (sink.CancelRequested() &&
        ctx.prompt.AskYesNo(QuestionId::kCancelBuild, build_text::kCancelQuestion, "",
                            PromptIcon::kNone, PromptOwner::kProgress)) {
      return -1;
    }
    sink.SetFilePercent(static_cast<int>(EndOf(piece) * kPieceSearchPercent / patch.m_nNewSize));
    patch.m_arrOldPatches.push_back(piece);
  }
  return 1;
}

void AddNewPiece(CFilePatch& patch, LogFile& log, uint32_t offset, uint32_t length) {
  patch.m_arrNewPatches.emplace_back(offset, length);
  log.AppendLog("更新补贴起始于新文件的位置 ( " + patch.m_strName +
                " ): " + std::to_string(offset));
  log.AppendLog("更新补贴的大小：" + std::to_string(length));
}

// New pieces fill the gaps between consecutive old pieces (measured against the previous piece
// only) and before the first and after the last.
void MakeNewPieces(CFilePatch& patch, LogFile& log) {
  const auto& old = patch.m_arrOldPatches;
  if (patch.m_bNewFile || old.empty()) {
    if (patch.m_nNewSize == 0) return;  // an empty file travels without any piece
    AddNewPiece(patch, log, 0, patch.m_nNewSize);
    log.AppendLog("补贴对象的大小：140");
    return;
  }
  for (size_t i = 0; i < old.size(); ++i) {
    const uint32_t start = old[i].m_nNewOffset;
    if (i == 0) {
      if (start > 0) AddNewPiece(patch, log, 0, start);
    } else {
      const uint64_t previousEnd = EndOf(old[i - 1]);
      if (start > previousEnd) {
        AddNewPiece(patch, log, uint32_t(previousEnd), uint32_t(start - previousEnd));
      }
    }
    if (i + 1 == old.size() && EndOf(old[i]) < patch.m_nNewSize) {
      AddNewPiece(patch, log, uint32_t(EndOf(old[i])), uint32_t(patch.m_nNewSize - EndOf(old[i])));
    }
  }
}

}  // namespace

int CFilePatch::Build(const std::string& oldPath, const std::string& newPath,
                      const std::string& newFolder, ProgressSink& sink) {
  if (oldPath.empty() || newPath.empty()) return 0;
  FreeAll();
  m_ftNewWrite = m_ftOldWrite = m_ftNewAccess = m_ftOldAccess = 0;
  m_ftNewCreation = m_ftOldCreation = 0;
  m_nOldSize = m_nOldSum = m_nNewSum = m_nNewSize = 0;
  m_bNewFile = false;
  m_bSameContent = false;
  m_strTargetPath = oldPath;
  m_strName = newPath;

  // An old file that cannot be opened is no error: the file travels whole.
  auto oldFile = File::Open(m_ctx.files, oldPath, OpenMode::kRead);
  m_bNewFile = !oldFile.ok();
  auto newFile = File::Open(m_ctx.files, newPath, OpenMode::kRead);
  if (!newFile) {
    m_ctx.prompt.Message(std::string(kOpenFailed) + newPath, kErrorCaption, PromptIcon::kNone,
                         PromptOwner::kMainWindow);
    return 0;
  }

  auto newTimes = ReadFileTimes(m_ctx.files, newFile->fd());
  if (!newTimes) {
    ShowError(m_ctx, newTimes.message());
    return 0;
  }
  m_ftNewCreation = newTimes->creation;
  m_ftNewAccess = newTimes->access;
  m_ftNewWrite = newTimes->write;
  if (!m_bNewFile) {
    auto oldTimes = ReadFileTimes(m_ctx.files, oldFile->fd());
    if (!oldTimes) {
      ShowError(m_ctx, oldTimes.message());
      return 0;
    }
    m_ftOldCreation = oldTimes->creation;
    m_ftOldAccess = oldTimes->access;
    m_ftOldWrite = oldTimes->write;
  }

  auto newSize = newFile->Size();
  if (!newSize) {
    ShowError(m_ctx, newSize.message());
    return 0;
  }
  uint64_t oldSize = 0;
  if (!m_bNewFile) {
    auto size = oldFile->Size();
    if (!size) {
      ShowError(m_ctx, size.message());
      return 0;
    }
    oldSize = *size;
  }
  for (auto [size, path] : {std::pair{oldSize, &oldPath}, std::pair{*newSize, &newPath}}) {
    if (size > format_limits::kMaxFileSize) {
      ShowError(m_ctx, std::string(format_limits::kFileTooLarge) + *path);
      return 0;
    }
  }
  m_nOldSize = static_cast<uint32_t>(oldSize);
  m_nNewSize = static_cast<uint32_t>(*newSize);

  auto name = StoredNameOf(newPath, newFolder);
  if (!name) {
    ShowError(m_ctx, name.message());
    return 0;
  }

  try {
    m_pOldData.resize(m_nOldSize);
    m_pNewData.resize(m_nNewSize);
  } catch (const std::bad_alloc&) {
    FreeAll();
    m_ctx.prompt.Message(kNoMemory, kErrorCaption, PromptIcon::kError, PromptOwner::kProgress);
    return 0;
  }

  {
    WaitCursor wait(m_ctx.prompt);
    Status st = m_bNewFile ? Status::Ok() : oldFile->ReadExact(m_pOldData.data(), m_nOldSize);
    if (st) st = newFile->ReadExact(m_pNewData.data(), m_nNewSize);
    if (!st) {
      FreeAll();
      ShowError(m_ctx, st.message());
      return 0;
    }
    // Both files were only read: whatever their close reports cannot change what was read.
    if (!m_bNewFile) (void)oldFile->Close();
    (void)newFile->Close();
  }

  m_strName = std::move(*name);
  m_nOldSum = ByteSum(m_pOldData.data(), m_nOldSize);
  m_nNewSum = ByteSum(m_pNewData.data(), m_nNewSize);
  if (m_bHasHashes) {
    m_oldHash = m_bNewFile ? Sha256Digest{} : Sha256::Of(m_pOldData.data(), m_nOldSize);
    m_newHash = Sha256::Of(m_pNewData.data(), m_nNewSize);
  }

  if (!m_bNewFile && m_nOldSize == m_nNewSize && m_nOldSum == m_nNewSum &&
      (m_nNewSize == 0 || std::memcmp(m_pOldData.data(), m_pNewData.data(), m_nNewSize) == 0)) {
    m_bSameContent = true;
    m_ctx.log.AppendLog("正在跳过文件：" + FileNamePart(m_strName) + "。没有必要进行补丁！");
    FreeAll();
    return 1;
  }

  if (!m_bNewFile && FindOldPieces(*this, m_ctx, sink) < 0) {
    FreeAll();
    return -1;
  }

  LogPieceTotals(m_ctx.log, m_arrOldPatches.size(), TotalLength(m_arrOldPatches));
  m_ctx.log.AppendLog(kNewPiecesBanner);
  m_ctx.log.AppendLog(kPlusLine);
  m_ctx.log.AppendLog(kPlusLine);
  MakeNewPieces(*this, m_ctx.log);
  LogPieceTotals(m_ctx.log, m_arrNewPatches.size(), TotalLength(m_arrNewPatches));
  return 1;
}

bool CFilePatch::NeedsRecord() const {
  if (m_bNewFile) return true;
  // Content that differs always needs its record, whatever the sums and times say: equal sums
  // and times do not make equal bytes.
  if (!m_bSameContent) return true;
  // The last-access time is stored in every record but not compared: Linux moves it on reads
  // (the build's own reading included), so identical files would become time-only records.
  return !(m_nOldSum == m_nNewSum && m_ftOldWrite == m_ftNewWrite);
}

}  // namespace tlm
