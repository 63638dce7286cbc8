#include "engine/patch2_matcher.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/in_parts.h"

namespace tlm {
namespace {

// A search compares at most this many bytes per step; a longer match is grown afterwards by a
// plain forward comparison, so one search never costs more than the log of the window times this.
constexpr uint64_t kSearchCompare = 4096;
// An alignment that matches this many more bytes than the one followed so far replaces it.
constexpr uint64_t kBetterBy = 8;
// Inside a nearly matching stretch, a run of at least this many equal bytes becomes a copy piece
// of its own: the difference stream then holds only the bytes around the changes. A shorter run
// stays zeros in the difference stream, which xz packs into less than the two pieces a copy
// between differences costs (measured, against 64: openssl -4.6%, postgresql-15 -0.8%, libLLVM
// -0.2%, the 100,000-file tree +0.2%; 512 made the tree larger still).
constexpr uint64_t kCopyRunFrom = 256;

// With the hash index, a run of at least this many bytes equal in the alignment followed so far
// is taken as the match there.
constexpr uint64_t kTrustedRun = 16;

// A piece found by the matcher: `oldPos` in the concatenated old content, or a literal.
struct Found {
  uint64_t newPos = 0;
  uint64_t length = 0;
  uint64_t oldPos = 0;
  bool literal = false;
};

// How many bytes of `key` equal the text from `at` on.
uint64_t CommonPrefix(const uint8_t* text, uint64_t size, uint64_t at, const uint8_t* key,
                      uint64_t keyLength) {
  const uint64_t limit = std::min(keyLength, size - at);
  uint64_t n = 0;
  while (n + 8 <= limit) {
    uint64_t a, b;
    std::memcpy(&a, text + at + n, 8);
    std::memcpy(&b, key + n, 8);
    if (a != b) return n + static_cast<uint64_t>(__builtin_ctzll(a ^ b) / 8);
    n += 8;
  }
  while (n < limit && text[at + n] == key[n]) ++n;
  return n;
}

// The index of `--best`: a suffix array, which gives the longest match at every position.
class SuffixWindow {
 public:
  SuffixWindow(const uint8_t* text, uint64_t size) : m_text(text), m_size(size) {
    if (size == 0) return;
    m_sa.reset(new saidx_t[size]);
    if (divsufsort(text, m_sa.get(), static_cast<saidx_t>(size)) != 0) {
      m_sa.reset();
      return;
    }
    // Where the suffixes of each first two bytes begin: a search starts inside its bucket, which
    // spares most steps of the binary search (and their comparisons). A suffix of one byte sorts
    // before every longer one of that byte.
    m_buckets.assign(65537, 0);
    for (uint64_t i = 0; i < size; ++i) {
      const uint64_t at = static_cast<uint64_t>(m_sa[i]);
      if (at + 1 < size) ++m_buckets[(uint32_t{text[at]} << 8 | text[at + 1]) + 1];
    }
    // Suffixes of one byte (the last byte of the text) take a place of their own in front of
    // their byte's buckets; the count above left them out.
    uint64_t place = 0;
    for (uint32_t key = 0; key < 65536; ++key) {
      if ((key & 0xFF) == 0 && text[size - 1] == (key >> 8)) ++place;
      const uint64_t count = m_buckets[key + 1];
      m_buckets[key] = place;
      place += count;
    }
    m_buckets[65536] = place;
  }
  bool ok() const { return m_sa != nullptr; }
  uint64_t size() const { return m_size; }
  const uint8_t* text() const { return m_text; }

  // The length of the longest prefix of `key` that occurs in the text, and where. Matches of
  // fewer than two bytes are worth nothing and come back as 0.
  uint64_t Search(const uint8_t* key, uint64_t keyLength, uint64_t* pos) const {
    *pos = 0;
    if (keyLength < 2) return 0;
    const uint64_t cap = std::min(keyLength, kSearchCompare);
    const uint32_t key2 = uint32_t{key[0]} << 8 | key[1];
    const int64_t first = static_cast<int64_t>(m_buckets[key2]);
    const int64_t end = static_cast<int64_t>(m_buckets[key2 + 1]);
    if (first == end) return 0;
    auto compare = [&](int64_t i) {
      const uint64_t at = static_cast<uint64_t>(m_sa[i]);
      const uint64_t n = std::min(cap, m_size - at);
      return std::memcmp(m_text + at, key, n);
    };
    // lo stays below the place of the key among the suffixes, hi at or above it.
    int64_t lo = first - 1, hi = end;
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (compare(mid) < 0) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    uint64_t best = 0;
    for (int64_t i : {lo, hi}) {
      if (i < first || i >= end) continue;
      const uint64_t at = static_cast<uint64_t>(m_sa[i]);
      uint64_t n = Common(at, key, keyLength);
      if (n > best) {
        best = n;
        *pos = at;
      }
    }
    return best;
  }

  uint64_t Common(uint64_t at, const uint8_t* key, uint64_t keyLength) const {
    return CommonPrefix(m_text, m_size, at, key, keyLength);
  }

 private:
  const uint8_t* m_text;
  uint64_t m_size;
  std::unique_ptr<saidx_t[]> m_sa;
  std::vector<uint64_t> m_buckets;
};

// The fast index: a hash table of the kSeedBytes bytes at every kSeedStep-th old position, two
// positions per slot: the first one in the text and the last. A search finds a match only where
// it meets a sampled old position, so an exact stretch is found within kSeedStep - 1 bytes of
// where it begins (when it is at least kSeedBytes + kSeedStep - 1 long); the bytes before it are
// taken in by the backward extension of the match. Of the two positions the one with the longer
// match wins: machine code repeats its sequences of 16 bytes in many places, and the first
// alone often leads to a short match where another goes on. One to two bytes of table per old
// byte, built in one pass: no sort. Measured against one position per slot (a table half the
// size): libLLVM 15 -> 16 19,887,641 -> 19,740,617 bytes, openssl 324,863 -> 321,539,
// postgresql-15 4,405,072 -> 4,396,124, the 100,000-file tree 6,522,945 -> 6,522,537, at about
// the same time; two positions in a table of that size gained only 44 KB on libLLVM.
class HashWindow {
 public:
  // Measured on the benchmark sets: seeds of 8 or 12 bytes or a step of 4 make the patches of
  // text trees up to 1% smaller, but find the wrong alignment in executables (libLLVM: +11%).
  static constexpr uint64_t kSeedBytes = 16;
  static constexpr uint64_t kSeedStep = 8;

  HashWindow(const uint8_t* text, uint64_t size) : m_text(text), m_size(size) {
    uint64_t slots = 1024;
    while (slots < size / kSeedStep) slots <<= 1;
    m_shift = 64 - static_cast<int>(__builtin_ctzll(slots));
    m_table.assign(2 * slots, 0);
    for (uint64_t at = 0; at + kSeedBytes <= size; at += kSeedStep) {
      uint32_t* slot = &m_table[2 * Hash(text + at)];
      const uint32_t entry = static_cast<uint32_t>(at / kSeedStep + 1);
      slot[slot[0] == 0 ? 0 : 1] = entry;
    }
  }
  bool ok() const { return true; }
  uint64_t size() const { return m_size; }
  const uint8_t* text() const { return m_text; }

  uint64_t Search(const uint8_t* key, uint64_t keyLength, uint64_t* pos) const {
    *pos = 0;
    if (keyLength < kSeedBytes) return 0;
    const uint32_t* slot = &m_table[2 * Hash(key)];
    if (slot[0] == 0) return 0;
    *pos = uint64_t{slot[0] - 1} * kSeedStep;
    uint64_t best = CommonPrefix(m_text, m_size, *pos, key, keyLength);
    if (slot[1] != 0) {
      const uint64_t last = uint64_t{slot[1] - 1} * kSeedStep;
      const uint64_t length = CommonPrefix(m_text, m_size, last, key, keyLength);
      if (length > best) {
        best = length;
        *pos = last;
      }
    }
    return best;
  }
  uint64_t Common(uint64_t at, const uint8_t* key, uint64_t keyLength) const {
    return CommonPrefix(m_text, m_size, at, key, keyLength);
  }

 private:
  size_t Hash(const uint8_t* p) const {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return static_cast<size_t>(((a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full)) >>
                               m_shift);
  }

  const uint8_t* m_text;
  uint64_t m_size;
  int m_shift = 0;
  std::vector<uint32_t> m_table;
};

template <class Index>
constexpr bool kFollowsRuns = std::is_same_v<Index, HashWindow>;

// Matches new[from, to) against the window; positions found are window positions. The loop is
// bsdiff's: a match replaces the alignment followed so far only when it is better than what
// that alignment gives over the same bytes.
template <class Index>
void MatchRange(const Index& w, const uint8_t* nw, uint64_t from, uint64_t to,
                std::vector<Found>& found) {
  const uint8_t* old = w.text();
  const uint64_t oldSize = w.size();
  auto aligned = [&](uint64_t i, int64_t offset) {
    const int64_t o = static_cast<int64_t>(i) + offset;
    return o >= 0 && static_cast<uint64_t>(o) < oldSize && old[o] == nw[i];
  };
  uint64_t scan = from, len = 0, pos = 0;
  // The alignment followed at first: new byte i against old byte i, in a part of the new file that
  // does not begin at its start as well (its first stretch is grown from there).
  uint64_t lastScan = from, lastPos = from;
  int64_t lastOffset = 0;
  while (scan < to) {
    uint64_t oldScore = 0;
    uint64_t scsc = scan += len;
    for (; scan < to; ++scan) {
      len = 0;
      if constexpr (kFollowsRuns<Index>) {
        // A run of equal bytes in the alignment followed so far is taken without a search: the
        // hash index would mostly find that alignment again, and a search costs a cache miss.
        const int64_t o = static_cast<int64_t>(scan) + lastOffset;
        if (o >= 0 && static_cast<uint64_t>(o) < oldSize) {
          len = w.Common(static_cast<uint64_t>(o), nw + scan, to - scan);
          pos = static_cast<uint64_t>(o);
          if (len < kTrustedRun) len = 0;
        }
      }
      if (len == 0) len = w.Search(nw + scan, to - scan, &pos);
      for (; scsc < scan + len; ++scsc) {
        if (aligned(scsc, lastOffset)) ++oldScore;
      }
      if ((len == oldScore && len != 0) || len > oldScore + kBetterBy) break;
      if (aligned(scan, lastOffset)) --oldScore;
    }
    if (len == oldScore && scan != to) continue;
    // Grow the stretch followed so far forward, as long as it scores: two per equal byte, minus
    // one per byte.
    uint64_t lenf = 0;
    {
      int64_t s = 0, best = 0;
      for (uint64_t i = 0; lastScan + i < scan && lastPos + i < oldSize; ++i) {
        if (old[lastPos + i] == nw[lastScan + i]) ++s;
        if (s * 2 - static_cast<int64_t>(i + 1) > best * 2 - static_cast<int64_t>(lenf)) {
          best = s;
          lenf = i + 1;
        }
      }
    }
    // And the new match backward.
    uint64_t lenb = 0;
    if (scan < to) {
      int64_t s = 0, best = 0;
      for (uint64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (old[pos - i] == nw[scan - i]) ++s;
        if (s * 2 - static_cast<int64_t>(i) > best * 2 - static_cast<int64_t>(lenb)) {
          best = s;
          lenb = i;
        }
      }
    }
    // Where the two overlap, the better split wins.
    if (lastScan + lenf > scan - lenb) {
      const uint64_t overlap = (lastScan + lenf) - (scan - lenb);
      int64_t s = 0, best = 0;
      uint64_t lens = 0;
      for (uint64_t i = 0; i < overlap; ++i) {
        if (nw[lastScan + lenf - overlap + i] == old[lastPos + lenf - overlap + i]) ++s;
        if (nw[scan - lenb + i] == old[pos - lenb + i]) --s;
        if (s > best) {
          best = s;
          lens = i + 1;
        }
      }
      lenf += lens - overlap;
      lenb -= lens;
    }
    if (lenf > 0) found.push_back({lastScan, lenf, lastPos, false});
    const uint64_t literalFrom = lastScan + lenf;
    const uint64_t literalTo = scan - lenb;
    if (literalTo > literalFrom) found.push_back({literalFrom, literalTo - literalFrom, 0, true});
    lastScan = scan - lenb;
    lastPos = pos - lenb;
    lastOffset = static_cast<int64_t>(pos) - static_cast<int64_t>(scan);
  }
}

// Cuts [from, to) of the new file into parts of options.partBytes, each matched on its own, on
// up to options.threads threads at once, and hands what it found to `emit` in the order of the
// new file, a part at a time. The cut does not depend on the thread count, so neither do the
// pieces.
template <class Index, class Emit>
void MatchWindow(const Index& w, const uint8_t* nw, uint64_t from, uint64_t to,
                 const Patch2MatchOptions& options, const Emit& emit) {
  const uint64_t length = to - from;
  const uint64_t partBytes = std::max<uint64_t>(options.partBytes, 1);
  const uint64_t parts = std::max<uint64_t>(1, (length + partBytes - 1) / partBytes);
  const uint64_t threads = std::min<uint64_t>(parts, std::max(options.threads, 1));
  if (threads == 1) {
    std::vector<Found> found;
    for (uint64_t k = 0; k < parts; ++k) {
      found.clear();
      MatchRange(w, nw, from + k * partBytes, std::min(to, from + (k + 1) * partBytes), found);
      for (const Found& f : found) emit(f);
    }
    return;
  }
  std::vector<std::vector<Found>> each(parts);
  InParts(parts, static_cast<unsigned>(threads), [&](size_t k) {
    each[k].clear();  // a part done again after running out of memory starts afresh
    MatchRange(w, nw, from + k * partBytes, std::min(to, from + (k + 1) * partBytes), each[k]);
  });
  for (auto& list : each) {
    for (const Found& f : list) emit(f);
    std::vector<Found>().swap(list);
  }
}

// A match shorter than kLoneBelow whose alignment (old offset minus new offset) lies more than
// kNearAlignment from those of the matches on both sides becomes literal: the jump there and back
// costs two long distances in the control stream, and such a match is mostly a few bytes of
// common machine code whose differences cost more than its bytes do as literals (libLLVM
// 15 -> 16: 1.6 million of 1.8 million matches jumped far, most of them 8 to 31 bytes long).
// Measured: 128 and 8 KiB made every set smaller or left it as it was (below 64 bytes less
// gain; a near limit of 64 bytes made the 100,000-file tree larger).
constexpr uint64_t kLoneBelow = 128;
constexpr int64_t kNearAlignment = 8192;

// Passes the matches on in order, with the lone ones made literal (a short far match waits for
// the next match to be judged) and adjacent literals joined into one.
template <typename Out>
class LoneMatchFilter {
 public:
  explicit LoneMatchFilter(Out out) : m_out(std::move(out)) {}

  void Push(const Found& f) {
    if (f.literal) {
      if (m_hasCandidate) {
        m_after.push_back(f);
      } else {
        Literal(f);
      }
      return;
    }
    const int64_t a = Alignment(f);
    if (m_hasCandidate) Decide(Near(Alignment(m_candidate), a));
    if (f.length < kLoneBelow && m_havePrevious && !Near(a, m_previous)) {
      m_candidate = f;
      m_hasCandidate = true;
      return;
    }
    Match(f);
  }

  // After the last match: a waiting one has nothing after it to stay near.
  void Finish() {
    if (m_hasCandidate) Decide(false);
    FlushLiteral();
  }

 private:
  static int64_t Alignment(const Found& f) {
    return static_cast<int64_t>(f.oldPos) - static_cast<int64_t>(f.newPos);
  }
  static bool Near(int64_t a, int64_t b) { return (a > b ? a - b : b - a) <= kNearAlignment; }

  void Decide(bool keep) {
    m_hasCandidate = false;
    if (keep) {
      Match(m_candidate);
    } else {
      m_candidate.literal = true;
      Literal(m_candidate);
    }
    for (const Found& l : m_after) Literal(l);
    m_after.clear();
  }
  void Literal(const Found& f) {
    if (m_literal.length > 0 && m_literal.newPos + m_literal.length == f.newPos) {
      m_literal.length += f.length;
      return;
    }
    FlushLiteral();
    m_literal = f;
  }
  void FlushLiteral() {
    if (m_literal.length > 0) m_out(m_literal);
    m_literal = Found();
  }
  void Match(const Found& f) {
    FlushLiteral();
    m_out(f);
    m_havePrevious = true;
    m_previous = Alignment(f);
  }

  Out m_out;
  bool m_havePrevious = false;
  int64_t m_previous = 0;
  bool m_hasCandidate = false;
  Found m_candidate;
  std::vector<Found> m_after;  // the literals after the waiting match
  Found m_literal;             // literals joined so far, not yet passed on
};

// Turns a nearly matching stretch into copy and difference pieces, cut where the parts of the
// old content meet.
class Emitter {
 public:
  Emitter(const Patch2Corpus& corpus, const uint8_t* old, const uint8_t* nw, Patch2PieceWriter& out)
      : m_corpus(corpus), m_old(old), m_new(nw), m_out(out) {
    uint64_t at = 0;
    for (const auto& part : corpus.parts) {
      m_starts.push_back(at);
      at += part.size;
    }
  }

  void Emit(const Found& f) {
    if (f.literal) {
      m_out.Literal(m_new + f.newPos, f.length);
      return;
    }
    uint64_t newPos = f.newPos, oldPos = f.oldPos, left = f.length;
    while (left > 0) {
      size_t k = static_cast<size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), oldPos) -
                                     m_starts.begin() - 1);
      const uint64_t inPart = oldPos - m_starts[k];
      const uint64_t take = std::min(left, m_corpus.parts[k].size - inPart);
      m_out.Source(m_corpus.parts[k].source);
      Near(inPart, m_old + oldPos, m_new + newPos, take);
      newPos += take;
      oldPos += take;
      left -= take;
    }
  }

 private:
  // Old bytes `old` (at `partOffset` in their part) against new bytes `nw`.
  void Near(uint64_t partOffset, const uint8_t* old, const uint8_t* nw, uint64_t length) {
    uint64_t i = 0;
    while (i < length) {
      // A run of equal bytes long enough to stand alone is a copy.
      const uint64_t j = i + CommonPrefix(old, length, i, nw + i, length - i);
      if (j - i >= kCopyRunFrom || (j == length && i == 0)) {
        m_out.Copy(partOffset + i, j - i);
        i = j;
        continue;
      }
      // Otherwise a difference piece up to the next such run.
      uint64_t end = j;
      while (end < length) {
        const uint64_t run = end + CommonPrefix(old, length, end, nw + end, length - end);
        if (run - end >= kCopyRunFrom) break;
        end = run;
        while (end < length && old[end] != nw[end]) ++end;
      }
      m_diff.resize(end - i);
      for (uint64_t k = i; k < end; ++k) m_diff[k - i] = static_cast<uint8_t>(nw[k] - old[k]);
      m_out.Difference(partOffset + i, old + i, m_diff.data(), end - i);
      i = end;
    }
  }

  const Patch2Corpus& m_corpus;
  const uint8_t* m_old;
  const uint8_t* m_new;
  Patch2PieceWriter& m_out;
  std::vector<uint64_t> m_starts;
  std::vector<uint8_t> m_diff;
};

}  // namespace

void MatchPatch2(const Patch2Corpus& corpus, const uint8_t* newData, uint64_t newSize,
                 const Patch2MatchOptions& options, Patch2PieceWriter& out) {
  if (newSize == 0) return;
  // One old text: the parts side by side (a single part is used where it lies).
  uint64_t oldSize = 0;
  for (const auto& part : corpus.parts) oldSize += part.size;
  std::vector<uint8_t> joined;
  const uint8_t* old = nullptr;
  if (corpus.parts.size() == 1) {
    old = corpus.parts[0].data;
  } else if (oldSize > 0) {
    joined.reserve(oldSize);
    for (const auto& part : corpus.parts)
      joined.insert(joined.end(), part.data, part.data + part.size);
    old = joined.data();
  }
  if (oldSize == 0) {
    out.Literal(newData, newSize);
    return;
  }
  Emitter emitter(corpus, old, newData, out);
  LoneMatchFilter filter([&](const Found& f) { emitter.Emit(f); });
  auto emit = [&](const Found& f) { filter.Push(f); };
  if (!options.suffixArray) {
    // The hash index is small enough for any old content: one window.
    HashWindow w(old, oldSize);
    MatchWindow(w, newData, 0, newSize, options, emit);
    filter.Finish();
    return;
  }
  if (oldSize <= options.windowBytes) {
    SuffixWindow w(old, oldSize);
    if (!w.ok()) {
      out.Literal(newData, newSize);
      return;
    }
    MatchWindow(w, newData, 0, newSize, options, emit);
    filter.Finish();
    return;
  }
  // Large old content: windows of windowBytes, each half a window after the one before; each
  // stretch of the new file is matched against the window centred where it lies, in proportion.
  const uint64_t step = options.windowBytes / 2;
  const uint64_t windows = (oldSize - options.windowBytes + step - 1) / step + 1;
  const uint64_t stretch = (newSize + windows - 1) / windows;
  for (uint64_t k = 0; k < windows; ++k) {
    const uint64_t from = std::min(newSize, k * stretch);
    const uint64_t to = std::min(newSize, from + stretch);
    if (from >= to) break;
    const uint64_t start = std::min(k * step, oldSize - options.windowBytes);
    SuffixWindow w(old + start, options.windowBytes);
    if (!w.ok()) {
      filter.Push({from, to - from, 0, true});
      continue;
    }
    MatchWindow(w, newData, from, to, options, [&](Found f) {
      if (!f.literal) f.oldPos += start;
      filter.Push(f);
    });
  }
  filter.Finish();
}

}  // namespace tlm
