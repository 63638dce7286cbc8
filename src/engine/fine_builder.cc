// The fine builder: a second way to find the pieces of a changed file, for smaller patches.
//
// The classic rules find old pieces only where whole anchor-cut blocks are equal, so a small
// change anywhere in a block turns the whole block into literal bytes. The fine builder instead:
// 1. indexes the old content by a hash of the kHashBytes bytes at (almost) every position and
//    matches the new content greedily against it, each match grown both ways; a match is kept
//    from kMinMatch bytes on;
// 2. joins two matches that copy from the same distance (old offset - new offset) with a short
//    stretch between them into one old piece across the stretch, and sends only the bytes that
//    really differ in that stretch as small new pieces, which the applier writes over the old
//    piece (it writes every old piece before any new piece). In executables nearly every address
//    field moves by a few bytes: one small new piece per change instead of an old and a new one;
// 3. lists the new pieces shortest first, so that deflate codes most of each 16-byte head as a
//    repeat of the one before.
// Any list of pieces that covers the new file is a valid record; new pieces never overlap each
// other and none is empty. The caller keeps whichever record, classic or fine, compresses
// smaller, so a file is never sent larger than the classic rules would send it.

#include "engine/fine_builder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/record_format.h"

namespace tlm {
namespace {

namespace rf = record_format;

constexpr size_t kHashBytes = 12;
constexpr size_t kMinMatch = 48;
// Two matches at the same distance are joined across a stretch of at most this many bytes.
constexpr size_t kMaxJoinGap = 256;
// Inside a joined stretch, equal runs shorter than this travel with the differing bytes.
constexpr size_t kMinEqualRun = 8;
// The index holds at most 2^kMaxIndexBits positions (4 bytes each).
constexpr int kMaxIndexBits = 24;

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t HashAt(const uint8_t* p, int bits) {
  uint64_t a = Load8(p);
  uint32_t b;
  std::memcpy(&b, p + 8, 4);
  const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b) * 0xC2B2AE3D27D4EB4Full);
  return static_cast<uint32_t>((h ^ (h >> 29)) >> (64 - bits));
}

struct Match {
  uint32_t oldOffset, newOffset, length;
};

std::vector<Match> GreedyMatches(const uint8_t* oldData, size_t oldSize, const uint8_t* newData,
                                 size_t newSize) {
  std::vector<Match> matches;
  if (oldSize < kHashBytes || newSize < kHashBytes) return matches;
  int bits = 10;
  while (bits < kMaxIndexBits && (size_t(1) << bits) < oldSize) ++bits;
  std::vector<uint32_t> index(size_t(1) << bits, UINT32_MAX);
  // The earliest position of each hash wins, as the classic index keeps the earliest block.
  for (size_t p = oldSize - kHashBytes + 1; p-- > 0;)
    index[HashAt(oldData + p, bits)] = uint32_t(p);

  size_t covered = 0;  // new bytes before this are matched or left to literals
  for (size_t i = 0; i + kHashBytes <= newSize;) {
    const uint32_t candidate = index[HashAt(newData + i, bits)];
    if (candidate == UINT32_MAX || std::memcmp(oldData + candidate, newData + i, kHashBytes) != 0) {
      ++i;
      continue;
    }
    size_t o = candidate, n = i, length = kHashBytes;
    while (o + length < oldSize && n + length < newSize &&
           oldData[o + length] == newData[n + length])
      ++length;
    while (o > 0 && n > covered && oldData[o - 1] == newData[n - 1]) {
      --o;
      --n;
      ++length;
    }
    if (length < kMinMatch) {
      ++i;
      continue;
    }
    matches.push_back({uint32_t(o), uint32_t(n), uint32_t(length)});
    covered = n + length;
    i = covered;
  }
  return matches;
}

// Appends the differing stretches of new[from, to) against old at `distance` as new pieces.
void DifferingStretches(const uint8_t* oldData, const uint8_t* newData, size_t from, size_t to,
                        int64_t distance, std::vector<FinePiece>& out) {
  size_t at = from;
  while (at < to) {
    while (at < to && oldData[int64_t(at) + distance] == newData[at]) ++at;
    if (at >= to) break;
    size_t end = at + 1;
    for (;;) {
      while (end < to && oldData[int64_t(end) + distance] != newData[end]) ++end;
      size_t equal = end;
      while (equal < to && oldData[int64_t(equal) + distance] == newData[equal]) ++equal;
      if (equal < to && equal - end < kMinEqualRun) {
        end = equal;
        continue;
      }
      break;
    }
    out.push_back({uint32_t(at), uint32_t(end - at)});
    at = end;
  }
}

}  // namespace

FinePieces BuildFinePieces(const uint8_t* oldData, size_t oldSize, const uint8_t* newData,
                           size_t newSize) {
  FinePieces result;
  const std::vector<Match> matches = GreedyMatches(oldData, oldSize, newData, newSize);
  size_t literalFrom = 0;  // start of the new bytes no old piece covers yet
  for (size_t k = 0; k < matches.size();) {
    // One old piece from matches[k] over every following match at the same distance whose gap
    // is short and lies inside the old file.
    Match piece = matches[k];
    const int64_t distance = int64_t(piece.oldOffset) - int64_t(piece.newOffset);
    std::vector<FinePiece> inside;
    size_t next = k + 1;
    while (next < matches.size()) {
      const Match& m = matches[next];
      const size_t end = size_t(piece.newOffset) + piece.length;
      if (int64_t(m.oldOffset) - int64_t(m.newOffset) != distance || m.newOffset < end ||
          m.newOffset - end > kMaxJoinGap) {
        break;
      }
      DifferingStretches(oldData, newData, end, m.newOffset, distance, inside);
      piece.length = m.newOffset + m.length - piece.newOffset;
      ++next;
    }
    if (piece.newOffset > literalFrom) {
      result.newPieces.push_back({uint32_t(literalFrom), uint32_t(piece.newOffset - literalFrom)});
    }
    result.oldPieces.push_back(piece.oldOffset);
    result.oldPieces.push_back(piece.newOffset);
    result.oldPieces.push_back(piece.length);
    result.newPieces.insert(result.newPieces.end(), inside.begin(), inside.end());
    literalFrom = size_t(piece.newOffset) + piece.length;
    k = next;
  }
  if (literalFrom < newSize) {
    result.newPieces.push_back({uint32_t(literalFrom), uint32_t(newSize - literalFrom)});
  }
  std::stable_sort(result.newPieces.begin(), result.newPieces.end(),
                   [](const FinePiece& a, const FinePiece& b) { return a.length < b.length; });
  return result;
}

size_t CompressedPieceBytes(const std::vector<uint32_t>& oldPieces,
                            const std::vector<FinePiece>& newPieces, const uint8_t* newData) {
  std::vector<uint8_t> bytes;
  size_t literal = 0;
  for (const FinePiece& p : newPieces) literal += p.length;
  bytes.reserve(oldPieces.size() / 3 * rf::kOldPieceSize +
                newPieces.size() * rf::kNewPieceHeadSize + literal);
  uint8_t head[rf::kOldPieceSize];
  for (size_t i = 0; i + 2 < oldPieces.size(); i += 3) {
    rf::StoreTag(head, rf::kOldPieceTag);
    rf::StoreU32(head + rf::kOldPieceOldOffset, oldPieces[i]);
    rf::StoreU32(head + rf::kOldPieceNewOffset, oldPieces[i + 1]);
    rf::StoreU32(head + rf::kOldPieceLength, oldPieces[i + 2]);
    bytes.insert(bytes.end(), head, head + rf::kOldPieceSize);
  }
  for (const FinePiece& p : newPieces) {
    rf::StoreTag(head, rf::kNewPieceTag);
    rf::StoreU32(head + rf::kNewPieceNewOffset, p.offset);
    rf::StoreU32(head + rf::kNewPieceLength, p.length);
    bytes.insert(bytes.end(), head, head + rf::kNewPieceHeadSize);
    bytes.insert(bytes.end(), newData + p.offset, newData + p.offset + p.length);
  }
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
      libdeflate_alloc_compressor(6), libdeflate_free_compressor);
  if (!c) return bytes.size();
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c.get(), bytes.size()));
  const size_t made =
      libdeflate_deflate_compress(c.get(), bytes.data(), bytes.size(), out.data(), out.size());
  return made == 0 ? bytes.size() : made;
}

}  // namespace tlm
