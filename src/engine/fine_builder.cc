// The fine builder: a second way to find the pieces of a changed file, for smaller patches.
//
// The classic rules find old pieces only where whole anchor-cut blocks are equal, so a small
// change anywhere in a block turns the whole block into literal bytes. The fine builder instead:
// 1. indexes the old content by a hash of the kHashBytes bytes at (almost) every position; at each
//    new position it tries the distance (old offset - new offset) of the last piece and the
//    index's candidate, and takes the one that saves more, from an exact run that pays for a piece;
// 2. grows that piece both ways over stretches that differ, as far as it pays: in executables
//    nearly every address field moves by a few bytes, so a stretch copies from one distance with
//    a changed byte or four every few dozen bytes. Only the bytes that really differ are sent,
//    as small new pieces that the applier writes over the old piece (it writes every old piece
//    before any new piece): one small new piece per change instead of an old and a new one;
// 3. joins pieces that copy from the same distance across a short gap into one.
// The new pieces come out in offset order, the order the record reader wants.
// Any list of pieces that covers the new file is a valid record; new pieces never overlap each
// other and none is empty. The caller keeps whichever record, classic or fine, compresses
// smaller, so a file is never sent larger than the classic rules would send it.

#include "engine/fine_builder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/file_content.h"
#include "platform/both_at_once.h"
#include "platform/in_parts.h"
#include "platform/record_format.h"

namespace tlm {
namespace {

namespace rf = record_format;

constexpr size_t kHashBytes = 12;
// An old piece, with the break in the literal bytes where it starts, costs about this many bytes
// after deflate; a piece starts from an exact run that saves as many literal bytes, and from at
// least kLeastRun bytes.
constexpr double kPieceCost = 16;
constexpr size_t kLeastRun = 20;
// Two matches at the same distance are joined across a stretch of at most this many bytes.
constexpr size_t kMaxJoinGap = 256;
// Inside a joined stretch, equal runs shorter than this travel with the differing bytes.
constexpr size_t kMinEqualRun = 8;
// The index holds at most 2^kMaxIndexBits positions (4 bytes each), and about one slot for every
// two old positions below that: a slot per position made a 9 MB file's index 64 MiB, beyond the
// build's memory goal, and the patches of the openssl and postgresql updates came out no smaller
// for it (7,523,972 bytes against 7,523,373 with half the slots).
constexpr int kMaxIndexBits = 24;
constexpr size_t kPositionsPerSlot = 2;
// New contents from this size on are searched in two halves at once.
constexpr size_t kHalvesFrom = size_t(8) << 20;
// Index entries are fetched this many positions ahead of their use.
constexpr size_t kAhead = 24;
// How many old positions are indexed, and how much new content is searched, between two looks at
// the stop flag.
constexpr size_t kStopPollBytes = size_t(1) << 20;

bool Stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t HashAt(const uint8_t* p) {
  uint64_t a = Load8(p);
  uint32_t b;
  std::memcpy(&b, p + 8, 4);
  const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b) * 0xC2B2AE3D27D4EB4Full);
  return h ^ (h >> 29);
}

// An index entry: the position + 1 in the lower kPositionBits bits (0: none) and, above them,
// four bits of the position's hash that the slot number does not use. Positions whose tag differs
// from the one looked for cannot hold the same bytes, so they are passed over without reading
// the old content there.
constexpr int kPositionBits = 28;
constexpr uint32_t kPositionMask = (uint32_t(1) << kPositionBits) - 1;
static_assert(kFineBuilderMaxSize <= (size_t(1) << kPositionBits),
              "positions + 1 of files the fine builder takes fit below the tag");

uint32_t TagOf(uint64_t hash) {
  return static_cast<uint32_t>(hash >> 8) & ~kPositionMask;
}

class PositionIndex {
 public:
  explicit PositionIndex(size_t oldSize) {
    while (m_bits < kMaxIndexBits && (size_t(1) << m_bits) < oldSize / kPositionsPerSlot) ++m_bits;
    m_entries = std::make_unique<ZeroedTable<uint32_t>>(size_t(1) << m_bits);
  }
  uint32_t* SlotOf(uint64_t hash) { return &(*m_entries)[hash >> (64 - m_bits)]; }
  const uint32_t* SlotOf(uint64_t hash) const { return &(*m_entries)[hash >> (64 - m_bits)]; }

 private:
  int m_bits = 10;
  // Zeroed pages make every entry empty without filling the table.
  std::unique_ptr<ZeroedTable<uint32_t>> m_entries;
};

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

// A libdeflate compressor at `level`, or none when it cannot be had.
Compressor CompressorAt(int level) {
  return Compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
}

// Longest n with a[k] == b[k] for k < n <= limit.
size_t EqualLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = Load8(a + n) ^ Load8(b + n);
    if (x != 0) return n + static_cast<size_t>(__builtin_ctzll(x) / 8);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct Match {
  uint32_t oldOffset, newOffset, length;
};

// New bytes [start, end) copied from old at `distance`; its score is the literal bytes it saves
// (-1: no candidate).
struct Candidate {
  size_t start = 0, end = 0;
  int64_t distance = 0, score = -1;
};

// Extending a piece over bytes that differ: every differing stretch inside an old piece becomes a
// new piece over it, which costs about kStretchHeadCost bytes after deflate (its head, and the
// break in the literal bytes around it), while every equal byte it copies saves one literal byte,
// which costs what the new content's bytes cost after deflate. So a stretch is worth the more
// literal bytes the better the content compresses (CostsIn). A piece is grown over the
// stretch that gains most, and the search gives up once a stretch runs longer than kMaxStretch
// (the alignment is lost) or the gain falls kGiveUp below the best. The figures were tuned on the
// executables of a library update and of a major version of a large library.
constexpr double kStretchHeadCost = 6.1;
constexpr size_t kMaxStretch = 96;
constexpr int64_t kGiveUp = 64;

struct Extent {
  size_t at;
  int64_t gain;
};

// Where the differing stretch of new[at, limit) against old at `distance` ends that starts at
// `at` (a byte that differs): equal runs shorter than kMinEqualRun travel inside it. The search
// stops once the stretch is longer than `longest`.
size_t StretchEnd(const uint8_t* oldData, const uint8_t* newData, size_t at, size_t limit,
                  int64_t distance, size_t longest) {
  auto differs = [&](size_t k) { return oldData[int64_t(k) + distance] != newData[k]; };
  size_t end = at;
  for (;;) {
    while (end < limit && differs(end)) ++end;
    size_t equal = end;
    while (equal < limit && equal - end < kMinEqualRun && !differs(equal)) ++equal;
    if (equal < limit && equal - end < kMinEqualRun && end - at <= longest) {
      end = equal;
      continue;
    }
    return end;
  }
}

// How far past `from` (exclusive of `limit`) new bytes are best copied from old at `distance`.
Extent ExtendForward(const uint8_t* oldData, const uint8_t* newData, size_t from, size_t limit,
                     int64_t distance, int64_t stretchCost) {
  size_t at = from, bestEnd = from;
  int64_t gain = 0, best = 0;
  while (at < limit) {
    const size_t end = StretchEnd(oldData, newData, at, limit, distance, kMaxStretch);
    if (end - at > kMaxStretch) break;
    gain -= stretchCost;
    if (gain < best - kGiveUp) break;
    const size_t run = EqualLength(oldData + int64_t(end) + distance, newData + end, limit - end);
    gain += int64_t(run);
    at = end + run;
    if (gain > best) {
      best = gain;
      bestEnd = at;
    }
  }
  return {bestEnd, best};
}

// How far before `from` (down to `limit`) new bytes are best copied from old at `distance`.
Extent ExtendBackward(const uint8_t* oldData, const uint8_t* newData, size_t from, size_t limit,
                      int64_t distance, int64_t stretchCost) {
  auto differs = [&](size_t k) { return oldData[int64_t(k) + distance] != newData[k]; };
  size_t at = from, bestStart = from;
  int64_t gain = 0, best = 0;
  while (at > limit) {
    size_t start = at;
    for (;;) {
      while (start > limit && differs(start - 1)) --start;
      size_t equal = start;
      while (equal > limit && start - equal < kMinEqualRun && !differs(equal - 1)) --equal;
      if (equal > limit && start - equal < kMinEqualRun && at - start <= kMaxStretch) {
        start = equal;
        continue;
      }
      break;
    }
    if (at - start > kMaxStretch) break;
    gain -= stretchCost;
    if (gain < best - kGiveUp) break;
    size_t run = 0;
    while (start - run > limit && !differs(start - run - 1)) ++run;
    gain += int64_t(run);
    at = start - run;
    if (gain > best) {
      best = gain;
      bestStart = at;
    }
  }
  return {bestStart, best};
}

// What pieces cost in a new content, in its literal bytes: a differing stretch inside an old
// piece, and the exact run a new old piece must start from. Both are a cost after deflate
// (kStretchHeadCost, kPieceCost) over what a literal byte of the content costs after a quick
// deflate of up to kSamples stretches of kSampleBytes spread over it.
struct PieceCosts {
  int64_t stretch;
  size_t minRun;
};

PieceCosts CostsIn(const uint8_t* data, size_t size) {
  constexpr size_t kSamples = 16, kSampleBytes = 64 * 1024;
  const Compressor c = CompressorAt(1);
  double perByte = 1;
  if (c && size > 0) {
    const size_t bound = libdeflate_deflate_compress_bound(c.get(), kSampleBytes);
    std::unique_ptr<uint8_t[]> out(new uint8_t[bound]);
    const size_t step = std::max(kSampleBytes, size / kSamples);
    size_t raw = 0, packed = 0;
    for (size_t at = 0; at < size; at += step) {
      const size_t n = std::min(kSampleBytes, size - at);
      const size_t made = libdeflate_deflate_compress(c.get(), data + at, n, out.get(), bound);
      raw += n;
      packed += made == 0 ? n : made;
    }
    perByte = double(std::max<size_t>(packed, 1)) / double(raw);
  }
  PieceCosts costs;
  costs.stretch = std::clamp(int64_t(kStretchHeadCost / perByte + 0.5), int64_t(8), int64_t(48));
  costs.minRun = std::clamp(size_t(kPieceCost / perByte + 0.5), kLeastRun, size_t(64));
  return costs;
}

// Fills the index with the old content's positions; false when stopped.
bool IndexPositions(PositionIndex& index, const uint8_t* oldData, size_t oldSize,
                    const std::atomic<bool>* stop) {
  // The earliest position of each hash wins, as the classic index keeps the earliest block: the
  // positions go in from the last to the first. The slot of a position kAhead places further on
  // is fetched ahead of its write.
  const size_t positions = oldSize - kHashBytes + 1;
  for (size_t p = positions; p-- > 0;) {
    if (p % kStopPollBytes == 0 && Stopped(stop)) return false;
    if (p >= kAhead) __builtin_prefetch(index.SlotOf(HashAt(oldData + p - kAhead)), 1);
    const uint64_t hash = HashAt(oldData + p);
    *index.SlotOf(hash) = uint32_t(p + 1) | TagOf(hash);
  }
  return true;
}

// The matches of new[from, to) against the indexed old content, each inside [from, to). Only
// reads the index, so that two stretches of the new content can be searched at once.
std::vector<Match> GreedyMatches(const PositionIndex& index, const uint8_t* oldData, size_t oldSize,
                                 const uint8_t* newData, size_t from, size_t to,
                                 const PieceCosts& costs, const std::atomic<bool>* stop) {
  std::vector<Match> matches;
  // The search sees the new content as ending at `to`.
  const size_t newSize = to;
  // Each position's hash is worked out once, 2 * kAhead positions ahead of its turn, and its slot
  // fetched then; kAhead positions ahead, the old bytes its slot points at are fetched, so that
  // both are at hand when its turn comes.
  constexpr size_t kRing = 64;
  static_assert(2 * kAhead < kRing, "the ring holds the hashes of every position ahead");
  uint64_t ring[kRing];
  size_t hashed = from;   // positions before this have their hash in the ring (the latest kRing)
  size_t covered = from;  // new bytes before this are matched or left to literals
  int64_t recent = 0;     // the distance of the last match
  bool haveRecent = false;
  size_t nextPoll = from + kStopPollBytes;
  for (size_t i = from; i + kHashBytes <= newSize;) {
    if (i >= nextPoll) {
      if (Stopped(stop)) break;
      nextPoll = i + kStopPollBytes;
    }
    if (hashed < i) hashed = i;  // after a match: the positions it covers are passed over
    for (; hashed <= i + 2 * kAhead && hashed + kHashBytes <= newSize; ++hashed) {
      ring[hashed % kRing] = HashAt(newData + hashed);
      __builtin_prefetch(index.SlotOf(ring[hashed % kRing]));
    }
    if (i + kAhead < hashed) {
      const uint64_t ahead = ring[(i + kAhead) % kRing];
      const uint32_t entry = *index.SlotOf(ahead);
      if ((entry & ~kPositionMask) == TagOf(ahead) && (entry & kPositionMask) != 0)
        __builtin_prefetch(oldData + (entry & kPositionMask) - 1);
    }
    // A candidate copies new[i...] from old at `distance`. It counts from an exact run of
    // costs.minRun bytes around i and is then grown over differing stretches both ways; its score
    // is the literal bytes it saves.
    auto evaluate = [&](int64_t distance, size_t exact) {
      Candidate c;
      const size_t newLimit =
          size_t(std::min<int64_t>(int64_t(newSize), int64_t(oldSize) - distance));
      const size_t low = size_t(std::max<int64_t>(int64_t(covered), -distance));
      exact += EqualLength(oldData + int64_t(i + exact) + distance, newData + i + exact,
                           newLimit - (i + exact));
      size_t n = i;
      while (n > low && oldData[int64_t(n) - 1 + distance] == newData[n - 1]) --n;
      if (i + exact - n < costs.minRun) return c;
      const Extent forward =
          ExtendForward(oldData, newData, i + exact, newLimit, distance, costs.stretch);
      const Extent backward = ExtendBackward(oldData, newData, n, low, distance, costs.stretch);
      c.start = backward.at;
      c.end = forward.at;
      c.distance = distance;
      c.score = int64_t(i + exact - n) + forward.gain + backward.gain;
      return c;
    };
    // The distance of the last piece first: in executables the next stretch after a few changed
    // bytes usually copies from where the last one did, even when the hash index points elsewhere.
    Candidate best;
    if (haveRecent && int64_t(i) + recent >= 0 &&
        int64_t(i) + recent + int64_t(kMinEqualRun) <= int64_t(oldSize) &&
        i + kMinEqualRun <= newSize &&
        std::memcmp(oldData + int64_t(i) + recent, newData + i, kMinEqualRun) == 0) {
      best = evaluate(recent, kMinEqualRun);
    }
    const uint64_t hash = ring[i % kRing];
    const uint32_t entry = *index.SlotOf(hash);
    const uint32_t candidate = (entry & kPositionMask) - 1;
    const int64_t hashedDistance = int64_t(candidate) - int64_t(i);
    if ((entry & kPositionMask) != 0 && (entry & ~kPositionMask) == TagOf(hash) &&
        !(haveRecent && hashedDistance == recent) &&
        std::memcmp(oldData + candidate, newData + i, kHashBytes) == 0) {
      const Candidate c = evaluate(hashedDistance, kHashBytes);
      if (c.score > best.score) best = c;
    }
    if (best.score < 0) {
      ++i;
      continue;
    }
    matches.push_back({uint32_t(int64_t(best.start) + best.distance), uint32_t(best.start),
                       uint32_t(best.end - best.start)});
    recent = best.distance;
    haveRecent = true;
    covered = best.end;
    i = covered;
  }
  return matches;
}

// Appends the differing stretches of new[from, to) against old at `distance` as new pieces.
void DifferingStretches(const uint8_t* oldData, const uint8_t* newData, size_t from, size_t to,
                        int64_t distance, std::vector<FinePiece>& out) {
  size_t at = from;
  while (at < to) {
    at += EqualLength(oldData + int64_t(at) + distance, newData + at, to - at);
    if (at >= to) break;
    const size_t end = StretchEnd(oldData, newData, at, to, distance, SIZE_MAX);
    out.push_back({uint32_t(at), uint32_t(end - at)});
    at = end;
  }
}

// The matches of the whole new content. Large contents are searched in two halves at once, the
// second on another thread; a match then does not cross the middle.
std::vector<Match> AllMatches(const uint8_t* oldData, size_t oldSize, const uint8_t* newData,
                              size_t newSize, const std::atomic<bool>* stop) {
  if (oldSize < kHashBytes || newSize < kHashBytes) return {};
  PositionIndex index(oldSize);
  if (!IndexPositions(index, oldData, oldSize, stop)) return {};
  const PieceCosts costs = CostsIn(newData, newSize);
  const size_t middle = newSize >= kHalvesFrom ? newSize / 2 : newSize;
  std::vector<Match> matches, second;
  BothAtOnce(
      newSize >= kHalvesFrom,
      [&] { matches = GreedyMatches(index, oldData, oldSize, newData, 0, middle, costs, stop); },
      [&] {
        second = GreedyMatches(index, oldData, oldSize, newData, middle, newSize, costs, stop);
      });
  matches.insert(matches.end(), second.begin(), second.end());
  return matches;
}

}  // namespace

FinePieces BuildFinePieces(const uint8_t* oldData, size_t oldSize, const uint8_t* newData,
                           size_t newSize, const std::atomic<bool>* stop) {
  FinePieces result;
  const std::vector<Match> matches = AllMatches(oldData, oldSize, newData, newSize, stop);
  if (Stopped(stop)) return result;
  size_t literalFrom = 0;  // start of the new bytes no old piece covers yet
  for (size_t k = 0; k < matches.size();) {
    // One old piece from matches[k] over every following match at the same distance whose gap
    // is short and lies inside the old file.
    Match piece = matches[k];
    const int64_t distance = int64_t(piece.oldOffset) - int64_t(piece.newOffset);
    size_t next = k + 1;
    while (next < matches.size()) {
      const Match& m = matches[next];
      const size_t end = size_t(piece.newOffset) + piece.length;
      if (int64_t(m.oldOffset) - int64_t(m.newOffset) != distance || m.newOffset < end ||
          m.newOffset - end > kMaxJoinGap) {
        break;
      }
      piece.length = m.newOffset + m.length - piece.newOffset;
      ++next;
    }
    if (piece.newOffset > literalFrom) {
      result.newPieces.push_back({uint32_t(literalFrom), uint32_t(piece.newOffset - literalFrom)});
    }
    DifferingStretches(oldData, newData, piece.newOffset, size_t(piece.newOffset) + piece.length,
                       distance, result.newPieces);
    result.oldPieces.push_back(piece.oldOffset);
    result.oldPieces.push_back(piece.newOffset);
    result.oldPieces.push_back(piece.length);
    literalFrom = size_t(piece.newOffset) + piece.length;
    k = next;
  }
  if (literalFrom < newSize) {
    result.newPieces.push_back({uint32_t(literalFrom), uint32_t(newSize - literalFrom)});
  }
  return result;
}

namespace {

// A record's pieces as the record stream lays them out (old pieces as triples), for measuring.
struct PieceLists {
  const std::vector<uint32_t>& oldPieces;
  const std::vector<FinePiece>& newPieces;
  const uint8_t* newData;

  size_t LaidOutBytes() const {
    size_t bytes = oldPieces.size() / 3 * rf::kOldPieceSize;
    for (const FinePiece& p : newPieces) bytes += rf::kNewPieceHeadSize + p.length;
    return bytes;
  }
  bool operator==(const PieceLists& other) const {
    return oldPieces == other.oldPieces && newPieces.size() == other.newPieces.size() &&
           std::equal(newPieces.begin(), newPieces.end(), other.newPieces.begin(),
                      [](const FinePiece& a, const FinePiece& b) {
                        return a.offset == b.offset && a.length == b.length;
                      });
  }
};

// The deflated size of the laid-out record at `level`. The layout is made and deflated
// kMeasureChunk bytes at a time, so that a record of a large file is never held whole; each
// chunk is its own deflate stream, which misses only the matches reaching back over a chunk's
// start (deflate looks back 32 KiB), alike for both records compared. Each chunk is laid out on
// its own, so that the chunks of both records can be deflated on several workers at once.
constexpr size_t kMeasureChunk = size_t(1) << 20;

class LaidOut {
 public:
  explicit LaidOut(const PieceLists& lists) : m_lists(lists) {
    m_oldBytes = lists.oldPieces.size() / 3 * rf::kOldPieceSize;
    m_newStarts.reserve(lists.newPieces.size() + 1);
    size_t at = m_oldBytes;
    for (const FinePiece& p : lists.newPieces) {
      m_newStarts.push_back(at);
      at += rf::kNewPieceHeadSize + p.length;
    }
    m_newStarts.push_back(at);
  }
  size_t Bytes() const { return m_newStarts.back(); }
  size_t Chunks() const { return (Bytes() + kMeasureChunk - 1) / kMeasureChunk; }
  // Lays out chunk `k` into `out` (kMeasureChunk bytes at least); its length.
  size_t Chunk(size_t k, uint8_t* out) const {
    const size_t from = k * kMeasureChunk, to = std::min(Bytes(), from + kMeasureChunk);
    size_t at = from;
    uint8_t head[rf::kOldPieceSize];
    // Copies the part of item [itemFrom, itemFrom + n) that lies in [at, to).
    auto put = [&](size_t itemFrom, const uint8_t* bytes, size_t n) {
      if (at >= itemFrom + n) return;  // a chunk that starts past this part of the item
      const size_t skip = at - itemFrom, take = std::min(n - skip, to - at);
      std::memcpy(out + (at - from), bytes + skip, take);
      at += take;
    };
    for (size_t i = at / rf::kOldPieceSize; at < to && at < m_oldBytes; ++i) {
      rf::StoreTag(head, rf::kOldPieceTag);
      rf::StoreU32(head + rf::kOldPieceOldOffset, m_lists.oldPieces[3 * i]);
      rf::StoreU32(head + rf::kOldPieceNewOffset, m_lists.oldPieces[3 * i + 1]);
      rf::StoreU32(head + rf::kOldPieceLength, m_lists.oldPieces[3 * i + 2]);
      put(i * rf::kOldPieceSize, head, rf::kOldPieceSize);
    }
    // The new piece that holds `at`: the last one starting at or before it.
    size_t i =
        size_t(std::upper_bound(m_newStarts.begin(), m_newStarts.end(), at) - m_newStarts.begin());
    for (i = i == 0 ? 0 : i - 1; at < to && i < m_lists.newPieces.size(); ++i) {
      const FinePiece& p = m_lists.newPieces[i];
      rf::StoreTag(head, rf::kNewPieceTag);
      rf::StoreU32(head + rf::kNewPieceNewOffset, p.offset);
      rf::StoreU32(head + rf::kNewPieceLength, p.length);
      put(m_newStarts[i], head, rf::kNewPieceHeadSize);
      if (at < to)
        put(m_newStarts[i] + rf::kNewPieceHeadSize, m_lists.newData + p.offset, p.length);
    }
    return at - from;
  }

 private:
  const PieceLists& m_lists;
  size_t m_oldBytes = 0;
  std::vector<size_t> m_newStarts;  // where each new piece starts, then where the last ends
};

// The deflated sizes of records at `level`, their chunks on up to `workers` threads at once.
std::vector<size_t> DeflatedSizes(const std::vector<const PieceLists*>& records, int level,
                                  unsigned workers) {
  std::vector<LaidOut> laid;
  laid.reserve(records.size());
  std::vector<std::pair<size_t, size_t>> chunks;  // (record, chunk)
  for (size_t r = 0; r < records.size(); ++r) {
    laid.emplace_back(*records[r]);
    for (size_t k = 0; k < laid.back().Chunks(); ++k) chunks.emplace_back(r, k);
  }
  std::vector<size_t> sizes(chunks.size());
  InParts(chunks.size(), workers, [&](size_t c) {
    const auto [r, k] = chunks[c];
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kMeasureChunk]);
    const size_t n = laid[r].Chunk(k, chunk.get());
    const Compressor compressor = CompressorAt(level);
    if (!compressor) {
      sizes[c] = n;
      return;
    }
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), n);
    // Left unfilled: only its size is wanted.
    std::unique_ptr<uint8_t[]> out(new uint8_t[bound]);
    const size_t made =
        libdeflate_deflate_compress(compressor.get(), chunk.get(), n, out.get(), bound);
    sizes[c] = made == 0 ? n : made;
  });
  std::vector<size_t> totals(records.size(), 0);
  for (size_t c = 0; c < chunks.size(); ++c) totals[chunks[c].first] += sizes[c];
  return totals;
}

// The patch document's default level, and the quick level of the first comparison.
constexpr int kDocumentLevel = 6;
constexpr int kQuickLevel = 1;
// Quick sizes closer than this many percent are a close call, left to the document's level.
constexpr size_t kCloseCallPercent = 3;
// Below this many bytes (both records together) many small new pieces can make the quick level's
// sizes differ more between the records than the document level's: only a wider gap counts.
// On the openssl and postgresql updates (1,221 such files) a gap of 10% settled 84% of them, all
// the right way round; 3% ranked one the wrong way.
constexpr size_t kSmallFrom = size_t(1) << 20;
constexpr size_t kSmallCloseCallPercent = 10;

}  // namespace

size_t CompressedPieceBytes(const std::vector<uint32_t>& oldPieces,
                            const std::vector<FinePiece>& newPieces, const uint8_t* newData) {
  const PieceLists lists{oldPieces, newPieces, newData};
  return DeflatedSizes({&lists}, kDocumentLevel, 1)[0];
}

bool FinerRecordIsSmaller(const FinePieces& fine, const std::vector<uint32_t>& classicOld,
                          const std::vector<FinePiece>& classicNew, const uint8_t* newData,
                          unsigned workers) {
  const PieceLists fineLists{fine.oldPieces, fine.newPieces, newData};
  const PieceLists classicLists{classicOld, classicNew, newData};
  if (fineLists == classicLists) return false;  // e.g. one new piece for a whole packed file
  const size_t laidOut = fineLists.LaidOutBytes() + classicLists.LaidOutBytes();
  // A quick deflate of both settles most files, where one record is clearly smaller; within the
  // close-call gap of each other the document's own level decides. The chunks of both records are
  // deflated on every worker.
  size_t fineSize = 0, classicSize = 0;
  auto both = [&](int level) {
    const std::vector<size_t> sizes = DeflatedSizes({&classicLists, &fineLists}, level, workers);
    classicSize = sizes[0];
    fineSize = sizes[1];
  };
  const size_t gap = laidOut >= kSmallFrom ? kCloseCallPercent : kSmallCloseCallPercent;
  both(kQuickLevel);
  if (fineSize * 100 <= classicSize * (100 - gap)) return true;
  if (fineSize * 100 >= classicSize * (100 + gap)) return false;
  both(kDocumentLevel);
  return fineSize < classicSize;
}

}  // namespace tlm
