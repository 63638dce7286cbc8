/*
 * Encodes and reads back the block of per-record digests that closes a patch document: one entry
 * per record, old digest then new, followed by a fixed-size footer. The writer fills entries and
 * footer fields first, then hashes them. The reader goes the other way: it reads the footer at the
 * document's end, and only if that fits does it load the whole block and compare the checksum.
 */
#include "container/hash_trailer.h"

#include <cstring>

#include "container/patch_format.h"

namespace tlm {
namespace pf = patch_format;
namespace {

// Lowest byte first, whatever the host's byte order: v = 0x0102 with bytes = 4 gives 02 01 00 00.
// Higher bytes that do not fit are dropped.
void PutLe(uint8_t* at, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe(const uint8_t* at, size_t bytes) {
  uint64_t v = 0;
  // Widened before the shift: a byte promoted to int could not be shifted by 32 or more.
  for (size_t i = 0; i < bytes; ++i) v |= uint64_t(at[i]) << (8 * i);
  return v;
}

}  // namespace

std::string EncodeHashTrailer(const std::vector<RecordHashes>& records, uint64_t start,
                              uint32_t version) {
  std::string bytes(pf::HashTrailerLength(records.size()), '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  for (size_t i = 0; i < records.size(); ++i) {
    std::memcpy(out + pf::kHashEntrySize * i, records[i].oldHash.data(), 32);
    std::memcpy(out + pf::kHashEntrySize * i + 32, records[i].newHash.data(), 32);
  }
  uint8_t* footer = out + pf::kHashEntrySize * records.size();
  PutLe(footer + pf::kHashFooterStart, start, 8);
  PutLe(footer + pf::kHashFooterCount, records.size(), 4);
  PutLe(footer + pf::kHashFooterVersion, version, 4);
  // Covers everything before the checksum field, so the entries and the footer fields in front of
  // it must be in place by now.
  Sha256Digest checksum = Sha256::Of(out, footer + pf::kHashFooterChecksum - out);
  std::memcpy(footer + pf::kHashFooterChecksum, checksum.data(), checksum.size());
  std::memcpy(footer + pf::kHashFooterMagic, pf::kHashTrailerMagic.data(),
              pf::kHashTrailerMagic.size());
  return bytes;
}

Result<std::optional<HashTrailer>> ReadHashTrailer(File& work, uint64_t size, uint64_t bodyPos,
                                                   uint16_t recordCount, uint32_t newestVersion) {
  const uint64_t length = pf::HashTrailerLength(recordCount);
  // A trailer needs records to describe, and a body that can hold it.
  if (recordCount == 0 || size < bodyPos || size - bodyPos < length)
    return std::optional<HashTrailer>{};
  auto back = work.Tell();
  if (!back) return back.status();

  uint8_t footer[pf::kHashFooterSize];
  Status st = work.Seek(size - pf::kHashFooterSize);
  if (st) st = work.ReadExact(footer, sizeof footer);
  // Restored before the read's status is looked at, so a failed read also leaves the caller's
  // position alone.
  Status restored = work.Seek(*back);
  if (!st) return st;
  if (!restored) return restored;

  const uint64_t start = GetLe(footer + pf::kHashFooterStart, 8);
  // Every version known has the same layout; an unknown one may have any other.
  const uint64_t version = GetLe(footer + pf::kHashFooterVersion, 4);
  // The start must match exactly: with size 1000 and length 300 only 700 passes. The size check
  // above then keeps it at or after bodyPos.
  if (std::memcmp(footer + pf::kHashFooterMagic, pf::kHashTrailerMagic.data(),
                  pf::kHashTrailerMagic.size()) != 0 ||
      version < pf::kHashTrailerVersion || version > newestVersion ||
      GetLe(footer + pf::kHashFooterCount, 4) != recordCount || start != size - length) {
    return std::optional<HashTrailer>{};
  }

  // The length comes from the caller's 16-bit count and was checked against the document's size,
  // so a forged footer cannot inflate this allocation.
  std::vector<uint8_t> bytes(length);
  st = work.Seek(start);
  if (st) st = work.ReadExact(bytes.data(), bytes.size());
  restored = work.Seek(*back);
  if (!st) return st;
  if (!restored) return restored;
  const uint8_t* checksumAt = bytes.data() + length - pf::kHashFooterSize + pf::kHashFooterChecksum;
  Sha256Digest checksum = Sha256::Of(bytes.data(), checksumAt - bytes.data());
  if (std::memcmp(checksum.data(), checksumAt, checksum.size()) != 0)
    return std::optional<HashTrailer>{};

  HashTrailer trailer;
  trailer.start = start;
  trailer.version = static_cast<uint32_t>(version);
  trailer.records.resize(recordCount);
  for (size_t i = 0; i < recordCount; ++i) {
    std::memcpy(trailer.records[i].oldHash.data(), bytes.data() + pf::kHashEntrySize * i, 32);
    std::memcpy(trailer.records[i].newHash.data(), bytes.data() + pf::kHashEntrySize * i + 32, 32);
  }
  return std::optional<HashTrailer>(std::move(trailer));
}

}  // namespace tlm
