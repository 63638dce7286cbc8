/*
 * Takes a gzip file apart into its head and content, and finds the compression level at which
 * gzip's own method gives back the same bytes. InflateGzipFile checks the head, the length and the
 * checksum before FindGzipRebuild tries levels one after another through RebuildGzipFile and
 * compares whole files. The encoder, Deflater, runs over a sliding window, gathers literals and
 * matches as symbols and hands them over block by block. For each block it builds Huffman trees
 * from the symbol counts, and their computed sizes decide how the block is written. Which match
 * wins a tie, which tree node comes first and where a block ends all show in the output, so a
 * harmless-looking reordering can stop files from being reproduced.
 */
#include "platform/gzip_member.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/little_endian.h"

namespace tlm {
namespace {

// The stream must come out as gzip writes it, so every rule below is gzip's own, also where
// another encoder would choose differently: a 32 KiB window slid in halves (a slid position 0
// counts as "no match", as in gzip), a hash of three bytes over 15 bits, matches of 3 to 258
// bytes, a block ended after 32,767 symbols or earlier where gzip's estimate says so, and the
// block written stored, with the fixed codes or with codes of its own, whichever is shortest.
constexpr unsigned kWSize = 0x8000;
constexpr unsigned kWMask = kWSize - 1;
constexpr unsigned kHashBits = 15;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kHashMask = kHashSize - 1;
// Five bits per byte: after three updates a byte has been shifted out of the 15-bit hash, so the
// hash depends on the last three bytes alone.
constexpr unsigned kHShift = (kHashBits + 2) / 3;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
// 262 bytes: a longest match plus the bytes the hash needs beyond it. Run refills the window below
// this, except at the end of the input.
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWSize - kMinLookahead;
constexpr unsigned kWindowSize = 2 * kWSize;
constexpr unsigned kTooFar = 4096;
constexpr unsigned kLitBufSize = 0x8000;
constexpr unsigned kNil = 0;

// A previous match of `good` bytes cuts the search to a quarter, one of `lazy` bytes prevents it,
// a match of `nice` bytes ends it, and `chain` is the number of candidates tried.
struct Config {
  unsigned good, lazy, nice, chain;
};
constexpr Config kConfig[10] = {{0, 0, 0, 0},        {4, 4, 8, 4},      {4, 5, 16, 8},
                                {4, 6, 32, 32},      {4, 4, 16, 16},    {8, 16, 32, 32},
                                {8, 16, 128, 128},   {8, 32, 128, 256}, {32, 128, 258, 1024},
                                {32, 258, 258, 4096}};

constexpr int kMaxBits = 15;
constexpr int kMaxBlBits = 7;
constexpr int kLengthCodes = 29;
constexpr int kLiterals = 256;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;
constexpr int kDCodes = 30;
constexpr int kBlCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;
constexpr int kEndBlock = 256;
constexpr int kRep3To6 = 16, kRepZ3To10 = 17, kRepZ11To138 = 18;

constexpr int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kExtraBlBits[kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t kBlOrder[kBlCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// A tree node, leaf or inner. `dad` is set while the tree is built and `len` is derived from it
// afterwards. A block has at most 32,767 symbols plus its end code, so the counts and their sums
// fit 16 bits.
struct Node {
  uint16_t freq = 0;
  uint16_t code = 0;
  uint16_t dad = 0;
  uint16_t len = 0;
};
struct Code {
  uint16_t code = 0;
  uint16_t len = 0;
};

// Huffman codes go out from their highest bit, while BitWriter fills bytes from the lowest, so
// codes are stored reversed: 110 in three bits becomes 011. The loop runs at least once, so `len`
// must be 1 or more.
unsigned BitReverse(unsigned code, int len) {
  unsigned res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

// The code tables of the format (RFC 1951), built once.
struct Tables {
  uint8_t lengthCode[256];
  uint8_t distCode[512];
  int baseLength[kLengthCodes];
  int baseDist[kDCodes];
  Code staticL[kLCodes + 2];
  Code staticD[kDCodes];

  Tables() {
    int length = 0, code = 0;
    for (code = 0; code < kLengthCodes - 1; ++code) {
      baseLength[code] = length;
      for (int n = 0; n < (1 << kExtraLBits[code]); ++n) lengthCode[length++] = code;
    }
    // The loop above filled all 256 entries. The last one, for a match of 258 bytes, is
    // overwritten here with code 28, which takes no extra bits.
    lengthCode[length - 1] = code;
    baseLength[kLengthCodes - 1] = 0;  // unused: 258 is code 28 without extra bits
    int dist = 0;
    for (code = 0; code < 16; ++code) {
      baseDist[code] = dist;
      for (int n = 0; n < (1 << kExtraDBits[code]); ++n) distCode[dist++] = code;
    }
    // The first 16 codes cover distances 1 to 256 one by one. From here on one entry stands for
    // 128 distances, so `dist` goes on from 256 / 128 = 2.
    dist >>= 7;
    for (; code < kDCodes; ++code) {
      baseDist[code] = dist << 7;
      for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); ++n) distCode[256 + dist++] = code;
    }
    // Symbols 286 and 287 are not sent, but they must be counted: the nine-bit codes start at (48
    // + 152) * 2 = 400, and 152 includes these two.
    int count[kMaxBits + 1] = {};
    int n = 0;
    while (n <= 143) staticL[n++].len = 8, ++count[8];
    while (n <= 255) staticL[n++].len = 9, ++count[9];
    while (n <= 279) staticL[n++].len = 7, ++count[7];
    while (n <= 287) staticL[n++].len = 8, ++count[8];
    AssignCodes(staticL, kLCodes + 1, count);
    for (n = 0; n < kDCodes; ++n) {
      staticD[n].len = 5;
      staticD[n].code = static_cast<uint16_t>(BitReverse(n, 5));
    }
  }
  // Takes the distance minus 1. For a distance of 1000, 999 >> 7 is 7 and entry 263 gives code 19,
  // whose base is 768.
  int DistCode(unsigned dist) const {
    return dist < 256 ? distCode[dist] : distCode[256 + (dist >> 7)];
  }

  // Hands out codes by length, then by symbol number, so the lengths alone are enough for a reader
  // to rebuild them. Lengths 2, 1, 3, 3 give 10, 0, 110, 111 before the reversal. `count[0]` must
  // be 0, as it would shift all the codes.
  template <typename T>
  static void AssignCodes(T* tree, int maxCode, const int* count) {
    uint16_t next[kMaxBits + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
      code = (code + count[bits - 1]) << 1;
      next[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= maxCode; ++n) {
      const int len = tree[n].len;
      if (len == 0) continue;
      tree[n].code = static_cast<uint16_t>(BitReverse(next[len]++, len));
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// Packs bits into bytes, lowest bit first, and appends them to a vector that must outlive it.
// Fewer than 8 bits wait in the buffer between calls.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
  // `value` must have no bits above `length`, because it is or-ed in unmasked and would spoil the
  // bits that follow.
  void Bits(unsigned value, int length) {
    m_buffer |= static_cast<uint64_t>(value) << m_count;
    m_count += length;
    while (m_count >= 8) {
      m_out.push_back(static_cast<uint8_t>(m_buffer));
      m_buffer >>= 8;
      m_count -= 8;
    }
  }
  void Align() {
    if (m_count > 0) m_out.push_back(static_cast<uint8_t>(m_buffer));
    m_buffer = 0;
    m_count = 0;
  }
  // Goes past the bit buffer, so Align must come first or the byte would overtake the waiting
  // bits.
  void Byte(uint8_t b) { m_out.push_back(b); }

 private:
  std::vector<uint8_t>& m_out;
  uint64_t m_buffer = 0;
  int m_count = 0;
};

// What BuildTree needs to know of one tree. `extra` applies from symbol `extraBase` on, `stat` is
// null for the code length tree, which has no fixed form, and `maxCode` is valid after BuildTree
// has run.
struct TreeDesc {
  Node* tree;
  const Code* stat;
  const int* extra;
  int extraBase;
  int elems;
  int maxLength;
  int maxCode = 0;
};

// Compresses one input, once: Run uses up the input and the state, so each input needs an object
// of its own. `level` indexes kConfig unchecked; DeflateAsGzip clamps it first.
class Deflater {
 public:
  Deflater(const uint8_t* in, size_t size, int level, std::vector<uint8_t>& out)
      : m_in(in),
        m_size(size),
        m_config(kConfig[level]),
        m_level(level),
        m_bits(out),
        m_t(TheTables()),
        m_window(new uint8_t[kWindowSize]()),
        m_prev(new uint16_t[kWSize]()),
        m_head(new uint16_t[kHashSize]()) {
    // The descriptors point into this object's own trees, so a moved object would still refer to
    // the old one.
    m_lDesc = {m_dynL, m_t.staticL, kExtraLBits, kLiterals + 1, kLCodes, kMaxBits};
    m_dDesc = {m_dynD, m_t.staticD, kExtraDBits, 0, kDCodes, kMaxBits};
    m_blDesc = {m_bl, nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits};
    m_syms.reserve(kLitBufSize);
    InitBlock();
  }

  // Decides on each match one byte late. A match found at one position is held back until the next
  // position has been searched, and if that gives a longer one, the first byte goes out as a
  // literal. `matchAvailable` says that the byte before m_strstart is still undecided. Empty input
  // still yields a final block: the end code alone in the fixed codes, bytes 03 00.
  void Run() {
    // lm_init: the first read fills the whole window.
    m_lookahead = Read(m_window.get(), kWindowSize);
    if (m_lookahead == 0) {
      m_eof = true;
    } else {
      while (m_lookahead < kMinLookahead && !m_eof) FillWindow();
      // Primes the hash with the first two bytes; InsertString adds the third.
      for (unsigned j = 0; j < kMinMatch - 1; ++j) UpdateHash(m_window[j]);
    }
    unsigned prevMatch = 0;
    bool matchAvailable = false;
    unsigned matchLength = kMinMatch - 1;
    while (m_lookahead != 0) {
      const unsigned hashHead = InsertString(m_strstart);
      // `matchLength` and m_matchStart still describe the position before. They are saved here
      // because the search below may replace them.
      m_prevLength = matchLength;
      prevMatch = m_matchStart;
      matchLength = kMinMatch - 1;
      if (hashHead != kNil && m_prevLength < m_config.lazy && m_strstart - hashHead <= kMaxDist &&
          m_strstart <= kWindowSize - kMinLookahead) {
        matchLength = LongestMatch(hashHead);
        // The comparison may run on into bytes behind the end of the input, so the length is cut
        // to what is really there.
        if (matchLength > m_lookahead) matchLength = m_lookahead;
        // A three-byte match this far back costs more than it saves. Length 2 counts as no match.
        if (matchLength == kMinMatch && m_strstart - m_matchStart > kTooFar) --matchLength;
      }
      // On equal lengths the earlier match wins. It starts at m_strstart - 1, which is why the
      // distance is taken from there.
      if (m_prevLength >= kMinMatch && matchLength <= m_prevLength) {
        const bool flush = Tally(m_strstart - 1 - prevMatch, m_prevLength - kMinMatch);
        m_lookahead -= m_prevLength - 1;
        // The first two positions of the match are already in the hash chains. For a match of 5
        // bytes the loop inserts the other 3, and m_strstart and m_lookahead both move by 4.
        m_prevLength -= 2;
        do {
          ++m_strstart;
          InsertString(m_strstart);
        } while (--m_prevLength != 0);
        matchAvailable = false;
        matchLength = kMinMatch - 1;
        ++m_strstart;
        if (flush) FlushBlock(false);
      } else if (matchAvailable) {
        // The flush comes before m_strstart moves on: the block then ends with the literal just
        // counted, and the current byte stays undecided for the next block.
        if (Tally(0, m_window[m_strstart - 1])) FlushBlock(false);
        ++m_strstart;
        --m_lookahead;
      } else {
        matchAvailable = true;
        ++m_strstart;
        --m_lookahead;
      }
      while (m_lookahead < kMinLookahead && !m_eof) FillWindow();
    }
    if (matchAvailable) Tally(0, m_window[m_strstart - 1]);
    FlushBlock(true);
  }

 private:
  unsigned Read(uint8_t* to, unsigned want) {
    const size_t n = std::min<size_t>(want, m_size - m_read);
    if (n > 0) std::memcpy(to, m_in + m_read, n);
    m_read += n;
    return static_cast<unsigned>(n);
  }

  void UpdateHash(uint8_t c) { m_insH = ((m_insH << kHShift) ^ c) & kHashMask; }

  // Puts position `s` at the front of its hash chain and returns the position that was there. The
  // hash rolls on from the previous call, so positions must be inserted one after another without
  // gaps.
  unsigned InsertString(unsigned s) {
    UpdateHash(m_window[s + kMinMatch - 1]);
    const unsigned head = m_head[m_insH];
    m_prev[s & kWMask] = static_cast<uint16_t>(head);
    m_head[m_insH] = static_cast<uint16_t>(s);
    return head;
  }

  // Moves the upper half of the window down when m_strstart has come near its end, then reads more
  // input. Run calls it with fewer than 262 bytes ahead; a full window then means m_strstart is
  // above 65,274, so the slide has made room and a read of 0 bytes can mean nothing but the end of
  // the input.
  void FillWindow() {
    unsigned more = kWindowSize - m_lookahead - m_strstart;
    if (m_strstart >= kWSize + kMaxDist) {
      std::memcpy(m_window.get(), m_window.get() + kWSize, kWSize);
      m_matchStart -= kWSize;
      m_strstart -= kWSize;
      // Goes negative when the block began in the half just dropped. FlushBlock then can't store
      // the block, as its first bytes are gone.
      m_blockStart -= static_cast<int64_t>(kWSize);
      for (unsigned n = 0; n < kHashSize; ++n) {
        const unsigned m = m_head[n];
        m_head[n] = static_cast<uint16_t>(m >= kWSize ? m - kWSize : kNil);
      }
      for (unsigned n = 0; n < kWSize; ++n) {
        const unsigned m = m_prev[n];
        m_prev[n] = static_cast<uint16_t>(m >= kWSize ? m - kWSize : kNil);
      }
      more += kWSize;
    }
    if (!m_eof) {
      const unsigned n = Read(m_window.get() + m_strstart + m_lookahead, more);
      if (n == 0) {
        m_eof = true;
        // gzip keeps the bytes after the end out of the last hashes.
        std::memset(m_window.get() + m_strstart + m_lookahead, 0, kMinMatch - 1);
      } else {
        m_lookahead += n;
      }
    }
  }

  // gzip's longest_match, with its results: the candidates of the chain in its order, each
  // first compared at the two bytes that would make it longer and at its first two bytes, then
  // from its fourth byte on (gzip does not compare the third: the hash of three bytes makes it
  // equal), up to 258 bytes. The bytes are compared two and eight at a time instead of one by
  // one; the window's bytes from `scan` to `scan + 258` all lie inside it.
  unsigned LongestMatch(unsigned curMatch) {
    unsigned chain = m_config.chain;
    const uint8_t* window = m_window.get();
    const uint8_t* scan = window + m_strstart;
    // Starts from the previous match, so a candidate must be longer to count. If none is, the old
    // length is returned and m_matchStart stays as it was.
    unsigned bestLen = m_prevLength;
    const unsigned limit = m_strstart > kMaxDist ? m_strstart - kMaxDist : kNil;
    const uint16_t scanStart = le::LoadU16(scan);
    uint16_t scanEnd = le::LoadU16(scan + bestLen - 1);
    if (m_prevLength >= m_config.good) chain >>= 2;
    do {
      const uint8_t* match = window + curMatch;
      if (le::LoadU16(match + bestLen - 1) != scanEnd || le::LoadU16(match) != scanStart) {
        // Jumps to the loop's condition, so a refused candidate still moves along the chain and
        // uses up one try.
        continue;
      }
      const unsigned len = MatchLength(scan, match);
      if (len > bestLen) {
        m_matchStart = curMatch;
        bestLen = len;
        if (len >= m_config.nice) break;
        scanEnd = le::LoadU16(scan + bestLen - 1);
      }
    } while ((curMatch = m_prev[curMatch & kWMask]) > limit && --chain != 0);
    return bestLen;
  }

  // 3 plus the bytes equal from the fourth on, at most kMaxMatch.
  static unsigned MatchLength(const uint8_t* scan, const uint8_t* match) {
    for (unsigned len = kMinMatch; len < kMaxMatch; len += 8) {
      // The lowest set bit lies in the first byte that differs. If it is bit 19, 19 / 8 = 2 bytes
      // are equal and the match has len + 2 bytes.
      const uint64_t differ = le::LoadU64(scan + len) ^ le::LoadU64(match + len);
      if (differ != 0) {
        return std::min(len + static_cast<unsigned>(std::countr_zero(differ)) / 8, kMaxMatch);
      }
    }
    return kMaxMatch;
  }

  // gzip's ct_tally: true when the block should end here.
  bool Tally(unsigned dist, unsigned lc) {
    m_syms.push_back({static_cast<uint16_t>(dist), static_cast<uint16_t>(lc)});
    if (dist == 0) {
      ++m_dynL[lc].freq;
    } else {
      // The symbol keeps the full distance, but the code tables count from 0.
      --dist;
      ++m_dynL[m_t.lengthCode[lc] + kLiterals + 1].freq;
      ++m_dynD[m_t.DistCode(dist)].freq;
      ++m_lastDist;
    }
    const unsigned lastLit = static_cast<unsigned>(m_syms.size());
    // Every 4,096 symbols the size is estimated at 8 bits a symbol plus the distance bits. With
    // 1,000 matches of 15 distance bits, 4,096 symbols make 5,971 bytes; the block ends if it
    // covers at least 11,944 bytes of input. Half or more matches among the symbols rule this out.
    if (m_level > 2 && (lastLit & 0xfff) == 0) {
      uint64_t outLength = uint64_t{lastLit} * 8;
      const uint64_t inLength =
          static_cast<uint64_t>(static_cast<int64_t>(m_strstart) - m_blockStart);
      for (int d = 0; d < kDCodes; ++d)
        outLength += uint64_t{m_dynD[d].freq} * (5 + kExtraDBits[d]);
      outLength >>= 3;
      if (m_lastDist < lastLit / 2 && outLength < inLength / 2) return true;
    }
    return lastLit == kLitBufSize - 1 || m_lastDist == kLitBufSize;
  }

  void InitBlock() {
    for (int n = 0; n < kLCodes; ++n) m_dynL[n].freq = 0;
    for (int n = 0; n < kDCodes; ++n) m_dynD[n].freq = 0;
    for (int n = 0; n < kBlCodes; ++n) m_bl[n].freq = 0;
    // Each block ends with this code once, and Tally does not count it.
    m_dynL[kEndBlock].freq = 1;
    m_optLen = m_staticLen = 0;
    m_syms.clear();
    m_lastDist = 0;
  }

  // Equal counts are ordered by depth, the shallower first. This decides the shape of the tree,
  // and with it the code lengths written.
  bool Smaller(const Node* tree, int n, int m) const {
    return tree[n].freq < tree[m].freq ||
           (tree[n].freq == tree[m].freq && m_depth[n] <= m_depth[m]);
  }

  // Sinks entry `k` until neither child is smaller. The heap lies in m_heap[1..m_heapLen] with the
  // rarest node at 1.
  void DownHeap(const Node* tree, int k) {
    const int v = m_heap[k];
    int j = k << 1;
    while (j <= m_heapLen) {
      if (j < m_heapLen && Smaller(tree, m_heap[j + 1], m_heap[j])) ++j;
      if (Smaller(tree, v, m_heap[j])) break;
      m_heap[k] = m_heap[j];
      k = j;
      j <<= 1;
    }
    m_heap[k] = v;
  }

  // Turns the finished tree into code lengths and adds the cost in bits to m_optLen and
  // m_staticLen. From m_heapMax on, m_heap lists parents before their children, so one pass can
  // set each length to the parent's plus 1.
  void GenBitLen(TreeDesc& desc) {
    Node* tree = desc.tree;
    const int maxCode = desc.maxCode;
    const int maxLength = desc.maxLength;
    int overflow = 0;
    for (int bits = 0; bits <= kMaxBits; ++bits) m_blCount[bits] = 0;
    tree[m_heap[m_heapMax]].len = 0;
    int h;
    for (h = m_heapMax + 1; h < kHeapSize; ++h) {
      const int n = m_heap[h];
      int bits = tree[tree[n].dad].len + 1;
      if (bits > maxLength) bits = maxLength, ++overflow;
      tree[n].len = static_cast<uint16_t>(bits);
      if (n > maxCode) continue;
      ++m_blCount[bits];
      int xbits = 0;
      if (n >= desc.extraBase) xbits = desc.extra[n - desc.extraBase];
      const uint64_t f = tree[n].freq;
      m_optLen += f * static_cast<uint64_t>(bits + xbits);
      if (desc.stat) m_staticLen += f * static_cast<uint64_t>(desc.stat[n].len + xbits);
    }
    if (overflow == 0) return;
    // Lengths cut to the maximum leave too many codes. Each round moves a leaf from the deepest
    // shorter level one down and puts an overlong one beside it. With a limit of 7 and a leaf at
    // 5: one less at 5, two more at 6, one less at 7.
    do {
      int bits = maxLength - 1;
      while (m_blCount[bits] == 0) --bits;
      --m_blCount[bits];
      m_blCount[bits + 1] += 2;
      --m_blCount[maxLength];
      overflow -= 2;
    } while (overflow > 0);
    // Hands the corrected lengths out again from the rarest leaf on, longest first. Inner nodes
    // are skipped without using up a place.
    for (int bits = maxLength; bits != 0; --bits) {
      int n = m_blCount[bits];
      while (n != 0) {
        const int m = m_heap[--h];
        if (m > maxCode) continue;
        if (tree[m].len != static_cast<unsigned>(bits)) {
          m_optLen +=
              static_cast<uint64_t>(static_cast<int64_t>(bits) - tree[m].len) * tree[m].freq;
          tree[m].len = static_cast<uint16_t>(bits);
        }
        --n;
      }
    }
  }

  // Joins the two rarest nodes until one is left, then derives lengths and codes. m_heap serves
  // twice: the heap shrinks at the front while the nodes taken out are stacked from the back, in
  // the order GenBitLen needs.
  void BuildTree(TreeDesc& desc) {
    Node* tree = desc.tree;
    const int elems = desc.elems;
    int maxCode = -1;
    m_heapLen = 0;
    m_heapMax = kHeapSize;
    for (int n = 0; n < elems; ++n) {
      if (tree[n].freq != 0) {
        m_heap[++m_heapLen] = maxCode = n;
        m_depth[n] = 0;
      } else {
        tree[n].len = 0;
      }
    }
    // A tree gets at least two codes, even in a block without matches. The bit that GenBitLen will
    // add for such a filler is taken off in advance; the unsigned totals may wrap below zero until
    // then.
    while (m_heapLen < 2) {
      const int node = m_heap[++m_heapLen] = (maxCode < 2 ? ++maxCode : 0);
      tree[node].freq = 1;
      m_depth[node] = 0;
      --m_optLen;
      if (desc.stat) m_staticLen -= desc.stat[node].len;
    }
    desc.maxCode = maxCode;
    for (int n = m_heapLen / 2; n >= 1; --n) DownHeap(tree, n);
    int node = elems;
    do {
      const int n = m_heap[1];
      m_heap[1] = m_heap[m_heapLen--];
      DownHeap(tree, 1);
      const int m = m_heap[1];
      m_heap[--m_heapMax] = n;
      m_heap[--m_heapMax] = m;
      tree[node].freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
      m_depth[node] = static_cast<uint8_t>(std::max(m_depth[n], m_depth[m]) + 1);
      tree[n].dad = tree[m].dad = static_cast<uint16_t>(node);
      m_heap[1] = node++;
      DownHeap(tree, 1);
    } while (m_heapLen >= 2);
    m_heap[--m_heapMax] = m_heap[1];
    GenBitLen(desc);
    Tables::AssignCodes(tree, maxCode, m_blCount);
  }

  // The longest and shortest run of code lengths sent as one repeat, after a run of `curLen`
  // followed by `nextLen`.
  static void RunLimits(int curLen, int nextLen, int* maxCount, int* minCount) {
    // A new length is sent once and then repeated up to 6 times, hence 7. If the same length goes
    // on, it needs no second sending, hence 6. Zeros have repeat codes of their own, up to 138.
    if (nextLen == 0) {
      *maxCount = 138, *minCount = 3;
    } else if (curLen == nextLen) {
      *maxCount = 6, *minCount = 3;
    } else {
      *maxCount = 7, *minCount = 4;
    }
  }

  // Counts the codes SendTree will send for these lengths. Both must split runs alike, or SendTree
  // would meet a code that got no bits. Ten lengths of 8 become an 8, a repeat of 6 and a repeat
  // of 3.
  void ScanTree(Node* tree, int maxCode) {
    int prevLen = -1, nextLen = tree[0].len, count = 0, maxCount = 7, minCount = 4;
    if (nextLen == 0) maxCount = 138, minCount = 3;
    // Ends the last run at `maxCode`. SendTree relies on it still being there.
    tree[maxCode + 1].len = 0xffff;  // guard
    for (int n = 0; n <= maxCode; ++n) {
      const int curLen = nextLen;
      nextLen = tree[n + 1].len;
      if (++count < maxCount && curLen == nextLen) continue;
      if (count < minCount) {
        m_bl[curLen].freq = static_cast<uint16_t>(m_bl[curLen].freq + count);
      } else if (curLen != 0) {
        if (curLen != prevLen) ++m_bl[curLen].freq;
        ++m_bl[kRep3To6].freq;
      } else if (count <= 10) {
        ++m_bl[kRepZ3To10].freq;
      } else {
        ++m_bl[kRepZ11To138].freq;
      }
      count = 0;
      prevLen = curLen;
      RunLimits(curLen, nextLen, &maxCount, &minCount);
    }
  }

  void SendCode(int c, const Node* tree) { m_bits.Bits(tree[c].code, tree[c].len); }

  void SendTree(const Node* tree, int maxCode) {
    int prevLen = -1, nextLen = tree[0].len, count = 0, maxCount = 7, minCount = 4;
    if (nextLen == 0) maxCount = 138, minCount = 3;
    for (int n = 0; n <= maxCode; ++n) {
      const int curLen = nextLen;
      nextLen = tree[n + 1].len;
      if (++count < maxCount && curLen == nextLen) continue;
      if (count < minCount) {
        do {
          SendCode(curLen, m_bl);
        } while (--count != 0);
      } else if (curLen != 0) {
        if (curLen != prevLen) {
          SendCode(curLen, m_bl);
          // The first length of the run has just gone out by itself, so the repeat covers one
          // less.
          --count;
        }
        SendCode(kRep3To6, m_bl);
        m_bits.Bits(count - 3, 2);
      } else if (count <= 10) {
        SendCode(kRepZ3To10, m_bl);
        m_bits.Bits(count - 3, 3);
      } else {
        SendCode(kRepZ11To138, m_bl);
        m_bits.Bits(count - 11, 7);
      }
      count = 0;
      prevLen = curLen;
      RunLimits(curLen, nextLen, &maxCount, &minCount);
    }
  }

  // Writes the symbols with either the fixed or the block's own codes. A match of 20 bytes at
  // distance 1000 has `lc` 17: symbol 269 with 1 in two extra bits, then distance code 19 with 999
  // - 768 = 231 in eight.
  template <typename L, typename D>
  void CompressBlock(const L* ltree, const D* dtree) {
    auto send = [&](const auto* tree, int c) { m_bits.Bits(tree[c].code, tree[c].len); };
    for (const Sym& sym : m_syms) {
      unsigned lc = sym.lc;
      if (sym.dist == 0) {
        send(ltree, static_cast<int>(lc));
        continue;
      }
      int code = m_t.lengthCode[lc];
      send(ltree, code + kLiterals + 1);
      if (kExtraLBits[code] != 0) m_bits.Bits(lc - m_t.baseLength[code], kExtraLBits[code]);
      const unsigned dist = sym.dist - 1u;
      code = m_t.DistCode(dist);
      send(dtree, code);
      if (kExtraDBits[code] != 0) m_bits.Bits(dist - m_t.baseDist[code], kExtraDBits[code]);
    }
    send(ltree, kEndBlock);
  }

  // Ends the block at m_strstart. The literal and distance trees must be built and scanned first,
  // since their code lengths are what the third tree is counted from. On equal size, stored comes
  // before the fixed codes and these before the block's own.
  void FlushBlock(bool eof) {
    const uint8_t* buf = m_blockStart >= 0 ? m_window.get() + m_blockStart : nullptr;
    const uint64_t storedLen =
        static_cast<uint64_t>(static_cast<int64_t>(m_strstart) - m_blockStart);
    BuildTree(m_lDesc);
    BuildTree(m_dDesc);
    ScanTree(m_dynL, m_lDesc.maxCode);
    ScanTree(m_dynD, m_dDesc.maxCode);
    BuildTree(m_blDesc);
    int maxBlIndex;
    // Unused lengths at the end of kBlOrder are not sent, but at least four are, because the count
    // is stored minus 4.
    for (maxBlIndex = kBlCodes - 1; maxBlIndex >= 3; --maxBlIndex) {
      if (m_bl[kBlOrder[maxBlIndex]].len != 0) break;
    }
    // Adds the lengths of the third tree, 3 bits each, and the three counts. The next lines add
    // the 3 header bits and round up to bytes.
    m_optLen += 3 * (static_cast<uint64_t>(maxBlIndex) + 1) + 5 + 5 + 4;
    uint64_t optLenB = (m_optLen + 3 + 7) >> 3;
    const uint64_t staticLenB = (m_staticLen + 3 + 7) >> 3;
    if (staticLenB <= optLenB) optLenB = staticLenB;
    if (storedLen + 4 <= optLenB && buf != nullptr) {
      m_bits.Bits(eof ? 1 : 0, 3);
      m_bits.Align();
      const unsigned len = static_cast<unsigned>(storedLen);
      m_bits.Byte(static_cast<uint8_t>(len));
      m_bits.Byte(static_cast<uint8_t>(len >> 8));
      // A stored block repeats its length with all bits inverted, which is what the 4 in the
      // comparison above pays for.
      m_bits.Byte(static_cast<uint8_t>(~len));
      m_bits.Byte(static_cast<uint8_t>(~len >> 8));
      for (uint64_t i = 0; i < storedLen; ++i) m_bits.Byte(buf[i]);
    } else if (staticLenB == optLenB) {
      m_bits.Bits((1 << 1) + (eof ? 1 : 0), 3);
      CompressBlock(m_t.staticL, m_t.staticD);
    } else {
      m_bits.Bits((2 << 1) + (eof ? 1 : 0), 3);
      const int lcodes = m_lDesc.maxCode + 1, dcodes = m_dDesc.maxCode + 1;
      const int blcodes = maxBlIndex + 1;
      m_bits.Bits(lcodes - 257, 5);
      m_bits.Bits(dcodes - 1, 5);
      m_bits.Bits(blcodes - 4, 4);
      for (int rank = 0; rank < blcodes; ++rank) m_bits.Bits(m_bl[kBlOrder[rank]].len, 3);
      SendTree(m_dynL, lcodes - 1);
      SendTree(m_dynD, dcodes - 1);
      CompressBlock(m_dynL, m_dynD);
    }
    InitBlock();
    if (eof) m_bits.Align();
    m_blockStart = m_strstart;
  }

  struct Sym {
    uint16_t dist;  // 0 for a literal, else the distance
    uint16_t lc;    // the literal, or the match length minus 3
  };

  const uint8_t* m_in;
  size_t m_size;
  size_t m_read = 0;
  Config m_config;
  int m_level;
  BitWriter m_bits;
  const Tables& m_t;
  std::unique_ptr<uint8_t[]> m_window;
  std::unique_ptr<uint16_t[]> m_prev;
  std::unique_ptr<uint16_t[]> m_head;
  unsigned m_insH = 0;
  unsigned m_strstart = 0;
  int64_t m_blockStart = 0;
  unsigned m_lookahead = 0;
  unsigned m_matchStart = 0;
  unsigned m_prevLength = 0;
  bool m_eof = false;

  Node m_dynL[kHeapSize];
  Node m_dynD[2 * kDCodes + 1];
  Node m_bl[2 * kBlCodes + 1];
  TreeDesc m_lDesc{}, m_dDesc{}, m_blDesc{};
  // Heap entries are node numbers: symbols first, inner nodes from `elems` on.
  int m_heap[2 * kLCodes + 1] = {};
  int m_heapLen = 0, m_heapMax = 0;
  uint8_t m_depth[2 * kLCodes + 1] = {};
  int m_blCount[kMaxBits + 1] = {};
  uint64_t m_optLen = 0, m_staticLen = 0;
  std::vector<Sym> m_syms;
  unsigned m_lastDist = 0;
};

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The length of the gzip head at the start of `data`, or 0.
size_t HeadLength(const uint8_t* data, size_t size) {
  // 18 bytes are the 10 fixed bytes of the head and the 8 of the trailer.
  if (size < 18 || data[0] != 0x1f || data[1] != 0x8b || data[2] != 8) return 0;
  const uint8_t flags = data[3];
  if (flags & 0xE0) return 0;
  size_t at = 10;
  if (flags & 4) {
    if (size - at < 2) return 0;
    at += 2 + (size_t{data[at]} | size_t{data[at + 1]} << 8);
  }
  // File name and comment, in this order, each ending with a zero byte. If that byte is missing,
  // `at` passes the end and the last check returns 0.
  for (uint8_t text : {uint8_t{8}, uint8_t{16}}) {
    if (!(flags & text)) continue;
    while (at < size && data[at] != 0) ++at;
    ++at;
  }
  if (flags & 2) at += 2;
  return at + 8 <= size ? at : 0;
}

}  // namespace

// Accepts a file of one member and nothing after it. On failure `parts` may already have been
// changed, so its content counts only after true.
bool InflateGzipFile(const uint8_t* data, size_t size, uint64_t maxContent, GzipParts* parts) {
  const size_t head = HeadLength(data, size);
  if (head == 0 || head > kMaxGzipHeadBytes) return false;
  const uint32_t expectCrc = LoadLe32(data + size - 8);
  const uint32_t expectSize = LoadLe32(data + size - 4);
  if (expectSize > maxContent) return false;
  parts->head.assign(reinterpret_cast<const char*>(data), head);
  // One byte more than the trailer names: more content than that is no member we take.
  parts->content.resize(size_t{expectSize} + 1);
  z_stream zs{};
  // Negative window bits make zlib expect bare deflate data, since the head has already been
  // skipped.
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data + head);
  zs.avail_in = static_cast<uInt>(size - head - 8);
  zs.next_out = parts->content.data();
  zs.avail_out = static_cast<uInt>(parts->content.size());
  const int rc = inflate(&zs, Z_FINISH);
  // The stream must end exactly at the trailer: input left over, such as a second member, is
  // refused.
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0 && zs.total_out == expectSize;
  inflateEnd(&zs);
  parts->content.resize(expectSize);
  if (!whole) return false;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, parts->content.data(), static_cast<uInt>(expectSize)));
  return crc == expectCrc;
}

void DeflateAsGzip(const uint8_t* content, size_t size, int level, std::vector<uint8_t>& out) {
  level = std::clamp(level, kMinGzipLevel, kMaxGzipLevel);
  Deflater(content, size, level, out).Run();
}

// Appends to `out` without clearing it: head, compressed content, then checksum and length, lowest
// byte first.
void RebuildGzipFile(const std::string& head, int level, const uint8_t* content, size_t size,
                     std::vector<uint8_t>& out) {
  out.insert(out.end(), head.begin(), head.end());
  DeflateAsGzip(content, size, level, out);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, content, static_cast<uInt>(size)));
  for (uint32_t v : {crc, static_cast<uint32_t>(size)}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

// Returns the level whose rebuilt file equals `data` byte for byte, or 0 if none of those tried
// does. `parts` must come from the same data.
int FindGzipRebuild(const uint8_t* data, size_t size, const GzipParts& parts) {
  // The extra flags name the level: 2 for gzip -9; other levels write 0 (6 is gzip's default).
  const uint8_t xfl = parts.head.size() > 8 ? static_cast<uint8_t>(parts.head[8]) : 0;
  std::array<int, 6> order = {9, 6, 8, 7, 5, 4};
  if (xfl != 2) order = {6, 9, 8, 7, 5, 4};
  std::vector<uint8_t> made;
  for (int level : order) {
    made.clear();
    RebuildGzipFile(parts.head, level, parts.content.data(), parts.content.size(), made);
    if (made.size() == size && std::memcmp(made.data(), data, size) == 0) return level;
    // gzip -9 always marks its head: no other level is worth trying then.
    if (xfl == 2) break;
  }
  return 0;
}

}  // namespace tlm
