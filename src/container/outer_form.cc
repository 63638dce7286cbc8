// The outer forms of a patch: the plain form (8-byte block, then the gzip stream), the
// self-extracting form (stub program, marker, block, gzip stream) and the split of either into a
// first file and numbered parts of at most the part size.
//
// Everything is made in the build's private folder ("NewFile.tmp" for the first file, the parts
// under their own names) and moved into place by PublishOutput only when all of it is complete,
// so a failure leaves nothing half-written at the patch path. The copies stream through the
// transfer buffer instead of holding the whole output in memory.

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "container/container_text.h"
#include "container/patch_doc.h"
#include "container/patch_format.h"
#include "platform/little_endian.h"
#include "platform/path_rules.h"

namespace tlm {
namespace fs = std::filesystem;
namespace pf = patch_format;
namespace txt = container_text;

namespace {

// The most numbered parts of an earlier patch that a build removes beside its own.
constexpr unsigned kMaxStaleParts = 65535;

}  // namespace

std::string CPatchDoc::OpenPatchMessage(const std::string& path) const {
  return std::string(txt::kOpenPatchLead) + path + std::string(txt::kOpenPatchTail);
}

bool CPatchDoc::OpenOutputFile(unsigned perms) {
  m_nPartsMade = 0;
  auto out = File::Open(m_ctx.files, m_strOutPath, OpenMode::kCreate, perms);
  if (!out) {
    ShowError(OpenPatchMessage(m_strPathName), m_owner);
    return false;
  }
  m_fileOut = std::move(*out);
  return true;
}

Status CPatchDoc::WriteOuterBlock(uint32_t count, uint32_t partSize) {
  uint8_t block[pf::kOuterBlockSize];
  le::StoreU32(block, count);
  le::StoreU32(block + 4, partSize);
  return m_fileOut.WriteAll(block, sizeof block);
}

// Writes the rest of the gzip stream, from the current position of m_filePacked, into numbered
// parts of at most partSize bytes each.
int CPatchDoc::WriteParts(uint64_t remaining, uint64_t partSize) {
  for (unsigned k = 1; remaining > 0; ++k) {
    std::string finalPath = PartPath(m_strPathName, k);
    // Parts are written privately and renamed into place, which would replace a protected file.
    if (IsWriteProtected(m_ctx.files, finalPath)) {
      ShowError(OpenPatchMessage(finalPath), m_owner);
      return 0;
    }
    auto part = File::Open(m_ctx.files, m_tempDir / FileNameOf(finalPath), OpenMode::kCreate);
    if (!part) {
      ShowError(OpenPatchMessage(finalPath), m_owner);
      return 0;
    }
    uint64_t slice = remaining < partSize ? remaining : partSize;
    Status st = CopyBytes(m_filePacked, *part, slice);
    if (st) st = part->Close();
    if (!st) {
      ShowError(st.message(), m_owner);
      return 0;
    }
    m_nPartsMade = k;
    remaining -= slice;
  }
  return 1;
}

// Moves the parts and then the first file from the private folder to their places. The earlier
// patch's first file goes first: from then on there is no patch at the path until the new first
// file arrives, last, so a build killed at any moment leaves the earlier patch, the new one or
// none, never a first file with parts of another patch. Parts of the earlier patch beyond the new
// ones go before the new first file arrives. A part that cannot be moved takes back the parts
// moved before it.
int CPatchDoc::PublishOutput() {
  Status closed = m_fileOut.Close();
  if (!closed) {
    ShowError(closed.message(), m_owner);
    return 0;
  }
  std::vector<std::string> moved;
  auto takeBack = [this, &moved]() {
    for (const std::string& path : moved) (void)m_ctx.files.Unlink(path);
  };
  struct stat st {};
  if (m_ctx.files.Stat(-1, m_strPathName, &st, false) == 0 && !S_ISDIR(st.st_mode) &&
      m_ctx.files.Unlink(m_strPathName) != 0) {
    ShowError(OpenPatchMessage(m_strPathName), m_owner);
    return 0;
  }
  for (unsigned k = 1; k <= m_nPartsMade; ++k) {
    std::string finalPath = PartPath(m_strPathName, k);
    if (m_ctx.files.Rename((m_tempDir / FileNameOf(finalPath)).string(), finalPath) != 0) {
      takeBack();
      ShowError(OpenPatchMessage(finalPath), m_owner);
      return 0;
    }
    moved.push_back(finalPath);
  }
  // Numbered parts are consecutive: the first one missing ends the earlier patch's. They go from
  // the last one down, so that a build killed meanwhile leaves them consecutive for the next.
  unsigned last = m_nPartsMade;
  while (last < kMaxStaleParts &&
         m_ctx.files.Stat(-1, PartPath(m_strPathName, last + 1), &st, false) == 0 &&
         !S_ISDIR(st.st_mode)) {
    ++last;
  }
  for (unsigned k = last; k > m_nPartsMade; --k)
    (void)m_ctx.files.Unlink(PartPath(m_strPathName, k));
  if (m_ctx.files.Rename(m_strOutPath, m_strPathName) != 0) {
    takeBack();
    ShowError(OpenPatchMessage(m_strPathName), m_owner);
    return 0;
  }
  return 1;
}

int CPatchDoc::SplitPatch() {
  auto packed = File::Open(m_ctx.files, m_strPackedPath, OpenMode::kRead);
  if (!packed) {
    ShowError(OpenPatchMessage(m_strPathName), m_owner);
    return 0;
  }
  m_filePacked = std::move(*packed);
  auto length = m_filePacked.Size();
  if (!length) {
    ShowError(length.message(), m_owner);
    return 0;
  }
  const uint64_t streamLen = *length;
  const uint64_t partSize = m_nSplitSize * pf::kSplitUnit;
  if (!OpenOutputFile(0666)) return 0;

  if (m_nSplitSize == 0 || streamLen < partSize) {
    Status st = WriteOuterBlock(0, 0);
    if (st) st = CopyBytes(m_filePacked, m_fileOut, streamLen);
    if (!st) {
      ShowError(st.message(), m_owner);
      return 0;
    }
  } else {
    const uint64_t count = (streamLen + pf::kOuterBlockSize + partSize - 1) / partSize;
    Status st = WriteOuterBlock(static_cast<uint32_t>(count), static_cast<uint32_t>(partSize));
    if (st) st = CopyBytes(m_filePacked, m_fileOut, partSize - pf::kOuterBlockSize);
    if (!st) {
      ShowError(st.message(), m_owner);
      return 0;
    }
    if (WriteParts(streamLen - (partSize - pf::kOuterBlockSize), partSize) != 1) return 0;
  }
  m_filePacked = File();
  return PublishOutput();
}

int CPatchDoc::MakeSelfExtracting() {
  auto stub = File::Open(m_ctx.files, m_stubPath, OpenMode::kRead);
  if (!stub) {
    ShowError(txt::kStubMissing, m_owner);
    return 0;
  }
  m_fileStub = std::move(*stub);
  auto packed = File::Open(m_ctx.files, m_strPackedPath, OpenMode::kRead);
  if (!packed) {
    ShowError(OpenPatchMessage(m_strPathName), m_owner);
    return 0;
  }
  m_filePacked = std::move(*packed);
  // The program gets its execute bits, masked by the umask.
  if (!OpenOutputFile(0777)) return 0;

  auto stubLen = m_fileStub.Size();
  auto packedLen = m_filePacked.Size();
  if (!stubLen || !packedLen) {
    ShowError(!stubLen ? stubLen.message() : packedLen.message(), m_owner);
    return 0;
  }
  m_nStubLen = *stubLen;
  m_nPackedLen = *packedLen;
  m_nJoinedLen = m_nStubLen + m_nPackedLen;
  const uint64_t partSize = m_nSplitSize * pf::kSplitUnit;

  if (m_nSplitSize != 0 && m_nJoinedLen > partSize) {
    if (SplitSelfExtracting() != 1) return 0;
  } else {
    Status st = CopyBytes(m_fileStub, m_fileOut, m_nStubLen);
    if (st) st = m_fileOut.WriteAll(pf::kMarker.data(), pf::kMarkerSize);
    if (st) st = WriteOuterBlock(0, 0);
    if (st) st = CopyBytes(m_filePacked, m_fileOut, m_nPackedLen);
    if (!st) {
      ShowError(st.message(), m_owner);
      return 0;
    }
  }
  m_fileStub = File();
  m_filePacked = File();
  return PublishOutput();
}

int CPatchDoc::SplitSelfExtracting() {
  const uint64_t partSize = m_nSplitSize * pf::kSplitUnit;
  // The first file must hold the stub, the marker, the block and at least one byte of the stream.
  if (partSize <= m_nStubLen + pf::kSelfExtractGap) {
    ShowError(txt::kPartTooSmall, m_owner);
    return 0;
  }
  const uint64_t total = m_nStubLen + pf::kSelfExtractGap + m_nPackedLen;
  const uint64_t count = (total + partSize - 1) / partSize;
  Status st = CopyBytes(m_fileStub, m_fileOut, m_nStubLen);
  if (st) st = m_fileOut.WriteAll(pf::kMarker.data(), pf::kMarkerSize);
  if (st) st = WriteOuterBlock(static_cast<uint32_t>(count), static_cast<uint32_t>(partSize));
  if (st) st = CopyBytes(m_filePacked, m_fileOut, partSize - m_nStubLen - pf::kSelfExtractGap);
  if (!st) {
    ShowError(st.message(), m_owner);
    return 0;
  }
  return WriteParts(total - partSize, partSize);
}

}  // namespace tlm
