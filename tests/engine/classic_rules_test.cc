// The default (classic) builder against a slow, plain transcription of its rules: the anchor byte
// from the gap statistics, the cut of blocks, an unbalanced search tree keyed by byte sum, the
// search for old pieces with their growth both ways, and the gaps left to new pieces. The
// transcription keeps every rule visible step by step and shares no code with the builder, so a
// faster index, cut or extension in the builder cannot drift from the format's pieces unseen.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/anchor_byte.h"
#include "engine/block_index.h"
#include "engine/file_patch.h"
#include "support/scripted_prompt.h"
#include "support/scripted_sink.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

using Bytes = std::vector<uint8_t>;

// --- the rules, written out plainly ------------------------------------------------------------

uint32_t PlainSum(const uint8_t* data, size_t length) {
  // Unsigned, so it wraps modulo 2^32 instead of overflowing; an empty range gives 0.
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

// Picks the byte value whose gaps are the most even among those with a mean gap from 20 up to a
// limit t. The limit is widened only while no value qualifies, and on equal deviation the lowest
// value stays. Contents of 80 bytes or fewer never enter the search and give 0.
int PlainAnchor(const Bytes& d) {
  const size_t n = d.size();
  double mean[256], deviation[256];
  for (int v = 0; v < 256; ++v) {
    std::vector<uint64_t> gaps;
    // Stands for an occurrence just before the content, as n does just after it. The gaps
    // therefore add up to n + 1, the numerator of the mean: with n = 9 and one hit at 4 they are 5
    // and 5, mean 5.
    int64_t previous = -1;
    for (size_t p = 0; p < n; ++p) {
      if (d[p] == v) {
        gaps.push_back(uint64_t(int64_t(p) - previous));
        previous = int64_t(p);
      }
    }
    // Added even for a value that never occurs, so gaps is never empty and the divisions below are
    // defined.
    gaps.push_back(uint64_t(int64_t(n) - previous));
    double squares = 0;
    for (uint64_t g : gaps) squares += double(g * g);
    mean[v] = (double(n) + 1) / double(gaps.size());
    // Rounding can push the difference slightly below zero; without the clamp sqrt would give NaN,
    // and comparisons with NaN are false.
    deviation[v] = std::sqrt(std::max(0.0, squares / double(gaps.size()) - mean[v] * mean[v]));
  }
  // Tries 80, 130 and so on up to 480, but only limits below n: 100 bytes get the limit 80 alone.
  for (size_t t = 80; t < 500 && t < n; t += 50) {
    int chosen = -1;
    for (int v = 0; v < 256; ++v) {
      // An absent value has the mean n + 1, which is above any t tried here, so it can never be
      // chosen.
      if (mean[v] < 20.0 || mean[v] > double(t)) continue;
      if (chosen < 0 || deviation[v] < deviation[chosen]) chosen = v;
    }
    if (chosen >= 0) return chosen;
  }
  return 0;
}

struct PlainBlock {
  size_t start = 0, length = 0;
  uint32_t sum = 0;
};

// Cuts before the last anchor of a run, at least 50 bytes into the block, so that anchor opens the
// next block. With anchors at 60 and 61 only, a block starting at 0 gets length 61. Blocks cover
// the content without gaps and are never empty, which keeps the loop moving.
std::vector<PlainBlock> PlainCut(const Bytes& d, uint8_t anchor) {
  std::vector<PlainBlock> blocks;
  size_t position = 0;
  while (position < d.size()) {
    size_t length = 50;
    if (position + 50 >= d.size()) {
      length = d.size() - position;
    } else {
      length = d.size() - position;  // no cut found: the rest
      for (size_t i = 50; position + i < d.size(); ++i) {
        // An anchor in the very last byte has no successor and counts as the end of its run,
        // leaving a final block of one byte.
        const bool nextIsAnchor = position + i + 1 < d.size() && d[position + i + 1] == anchor;
        if (d[position + i] == anchor && !nextIsAnchor) {
          length = i;
          break;
        }
      }
    }
    blocks.push_back({position, length, PlainSum(d.data() + position, length)});
    position += length;
  }
  return blocks;
}

// Each node owns its children, so dropping the root frees the tree. It must not be rebalanced:
// which of several equal blocks is found depends on insertion order.
struct Node {
  PlainBlock block;
  std::unique_ptr<Node> lower, higher;
};

bool SameBytes(const Bytes& a, const PlainBlock& x, const Bytes& b, const PlainBlock& y) {
  // Sum and length go first because they are cheap, and equal lengths also keep std::equal from
  // reading beyond the second block.
  return x.sum == y.sum && x.length == y.length &&
         std::equal(a.begin() + long(x.start), a.begin() + long(x.start + x.length),
                    b.begin() + long(y.start));
}

const PlainBlock* TreeFind(const Node* node, const Bytes& old, const PlainBlock& block,
                           const Bytes& data) {
  while (node != nullptr) {
    if (block.sum < node->block.sum) {
      node = node->lower.get();
    } else if (block.sum > node->block.sum) {
      node = node->higher.get();
    } else {
      if (SameBytes(old, node->block, data, block)) return &node->block;
      // Equal sums were inserted on the lower side, so the search goes on there when the bytes
      // differ. Among identical old blocks the one inserted first, with the lowest offset, is met
      // first.
      node = node->lower.get();
    }
  }
  return nullptr;
}

struct Piece {
  uint32_t oldOffset, newOffset, length;
  bool operator==(const Piece&) const = default;
};

struct PlainPieces {
  std::vector<Piece> oldPieces;
  std::vector<std::pair<uint32_t, uint32_t>> newPieces;  // offset, length
};

PlainPieces PlainBuild(const Bytes& old, const Bytes& now) {
  PlainPieces out;
  // Taken from the old content and used for both cuts, so that equal stretches tend to be cut at
  // the same places.
  const uint8_t anchor = uint8_t(PlainAnchor(old));
  std::unique_ptr<Node> root;
  for (const PlainBlock& b : PlainCut(old, anchor)) {
    // Follows the address of the link rather than the node, so the empty slot can be filled in
    // place and the root needs no special case.
    std::unique_ptr<Node>* at = &root;
    while (*at) at = b.sum <= (*at)->block.sum ? &(*at)->lower : &(*at)->higher;
    *at = std::make_unique<Node>();
    (*at)->block = b;
  }
  for (const PlainBlock& b : PlainCut(now, anchor)) {
    if (!out.oldPieces.empty()) {
      const Piece& last = out.oldPieces.back();
      // A block that starts inside the last piece is skipped even when its end reaches beyond it.
      // The sum is made in 64 bits so that it cannot wrap.
      if (b.start < uint64_t(last.newOffset) + last.length) continue;
    }
    const PlainBlock* found = TreeFind(root.get(), old, b, now);
    if (found == nullptr) continue;
    Piece p{uint32_t(found->start), uint32_t(b.start), uint32_t(b.length)};
    // Only the starts of the two contents limit this growth, not the previous piece, so
    // neighbouring old pieces may overlap in the new content.
    while (p.newOffset > 0 && p.oldOffset > 0 && old[p.oldOffset - 1] == now[p.newOffset - 1]) {
      --p.oldOffset;
      --p.newOffset;
      ++p.length;
    }
    while (p.oldOffset + p.length < old.size() && p.newOffset + p.length < now.size() &&
           old[p.oldOffset + p.length] == now[p.newOffset + p.length]) {
      ++p.length;
    }
    out.oldPieces.push_back(p);
  }
  const auto& o = out.oldPieces;
  const uint32_t size = uint32_t(now.size());
  if (o.empty()) {
    if (size > 0) out.newPieces.emplace_back(0, size);
    return out;
  }
  // New pieces fill what the old ones leave open. For size 100 with old pieces over 10..40 and
  // 60..90 (ends excluded), they are (0, 10), (40, 20) and (90, 10).
  for (size_t i = 0; i < o.size(); ++i) {
    if (i == 0 && o[0].newOffset > 0) out.newPieces.emplace_back(0, o[0].newOffset);
    if (i > 0) {
      const uint32_t previousEnd = o[i - 1].newOffset + o[i - 1].length;
      // Pieces that touch or overlap leave no gap, and without this test the unsigned subtraction
      // would wrap.
      if (o[i].newOffset > previousEnd) {
        out.newPieces.emplace_back(previousEnd, o[i].newOffset - previousEnd);
      }
    }
    const uint32_t end = o[i].newOffset + o[i].length;
    if (i + 1 == o.size() && end < size) out.newPieces.emplace_back(end, size - end);
  }
  return out;
}

// --- inputs ------------------------------------------------------------------------------------

Bytes RandomContent(std::mt19937& rng, size_t size) {
  Bytes d;
  const int style = int(rng() % 4);
  while (d.size() < size) {
    // Styles 0 to 2 keep one kind of content throughout; style 3 draws a kind anew for each chunk.
    switch (style == 3 ? rng() % 3 : unsigned(style)) {
      case 0:  // lines of text
        for (size_t n = 20 + rng() % 50; n > 0; --n) d.push_back(uint8_t('a' + rng() % 26));
        d.push_back('\n');
        break;
      case 1:  // table-like binary with repeated fields
        for (int k = 0; k < 8; ++k) d.push_back(uint8_t(k < 2 ? rng() : rng() % 4));
        break;
      default:  // a small alphabet (often no anchor at all) or noise
        for (size_t n = 1 + rng() % 64; n > 0; --n) {
          d.push_back(uint8_t(rng() % 2 ? 'A' + rng() % 12 : rng()));
        }
    }
  }
  // Chunks are appended whole and can overshoot, so the excess is cut off here.
  d.resize(size);
  return d;
}

Bytes Edited(std::mt19937& rng, const Bytes& old) {
  Bytes now = old;
  // Zero edits are possible, which yields the identical contents that the test handles separately.
  for (int edits = int(rng() % 12); edits > 0; --edits) {
    const size_t at = now.empty() ? 0 : rng() % now.size();
    switch (rng() % 5) {
      case 0:
        for (size_t n = 1 + rng() % 80; n > 0; --n)
          now.insert(now.begin() + long(at), uint8_t(rng()));
        break;
      case 1:
        now.erase(now.begin() + long(at),
                  now.begin() + long(std::min(now.size(), at + rng() % 300)));
        break;
      case 2:
        // The bound is drawn again on each round, so the run ends at random after one to four
        // bytes. The XOR mask is not zero, so every byte it touches changes.
        for (size_t i = at; i < std::min(now.size(), at + 1 + rng() % 4); ++i) now[i] ^= 0x21;
        break;
      case 3:
        if (!old.empty()) {  // a copy of an old range elsewhere: repeated blocks
          const size_t from = rng() % old.size();
          const size_t n = std::min<size_t>(old.size() - from, rng() % 2000);
          now.insert(now.begin() + long(at), old.begin() + long(from),
                     old.begin() + long(from + n));
        }
        break;
      default:
        if (now.size() > 2) std::swap(now[at], now[(at * 7 + 3) % now.size()]);
    }
  }
  return now;
}

// The pieces the builder found are the plain rules' pieces.
void ExpectPlainPieces(const CFilePatch& built, const PlainPieces& want) {
  std::vector<Piece> gotOld;
  for (const COldPatch& p : built.m_arrOldPatches) {
    gotOld.push_back({p.m_nOldOffset, p.m_nNewOffset, p.m_nLength});
  }
  EXPECT_TRUE(gotOld == want.oldPieces);
  std::vector<std::pair<uint32_t, uint32_t>> gotNew;
  for (const CNewPatch& p : built.m_arrNewPatches) gotNew.emplace_back(p.m_nNewOffset, p.m_nLength);
  EXPECT_EQ(gotNew, want.newPieces);
}

class ClassicRulesTest : public ::testing::Test {
 protected:
  test::TempFolder folder_;
  test::ScriptedPrompt prompt_;
  test::ScriptedSink sink_;
  LogFile log_;
  RunContext ctx_{prompt_, log_};
};

TEST_F(ClassicRulesTest, PiecesEqualThePlainRulesOnSeededInputs) {
  for (uint32_t seed = 1; seed <= 160; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Mostly small files, some around the 50-byte block and the 80-byte anchor limits, and a few
    // above the size from which contents are mapped instead of read.
    size_t size = rng() % 6000;
    if (seed % 16 == 0) size = rng() % 120;
    if (seed % 53 == 0) size = (1 << 20) + rng() % 300000;
    const Bytes old = RandomContent(rng, size);
    const Bytes now = seed % 31 == 0 ? RandomContent(rng, rng() % 4000) : Edited(rng, old);
    folder_.Write("old/f", old);
    folder_.Write("new/f", now);

    CFilePatch built(ctx_);
    ASSERT_EQ(built.Build((folder_ / "old/f").string(), (folder_ / "new/f").string(),
                          (folder_ / "new").string(), sink_),
              1);
    EXPECT_EQ(ChooseAnchorByte(old.data(), old.size()), PlainAnchor(old));
    // Counted in chunks of any size on any number of workers, the blocks and the statistics are
    // the same.
    const uint8_t anchor = ChooseAnchorByte(old.data(), old.size());
    const size_t blocks = CountBlocks(old.data(), old.size(), anchor, 1, SIZE_MAX);
    for (auto [workers, chunk] : {std::pair{2u, size_t(1)}, {4u, size_t(90)}, {7u, size_t(700)}}) {
      EXPECT_EQ(CountBlocks(old.data(), old.size(), anchor, workers, chunk), blocks)
          << workers << " workers, chunks of " << chunk;
    }
    const GapTotals whole = CountGaps(old.data(), old.size(), 1, SIZE_MAX);
    for (auto [workers, chunk] : {std::pair{2u, size_t(1)}, {3u, size_t(50)}, {7u, size_t(333)}}) {
      const GapTotals parts = CountGaps(old.data(), old.size(), workers, chunk);
      EXPECT_TRUE(parts.counts == whole.counts && parts.squares == whole.squares)
          << workers << " workers, chunks of " << chunk;
    }
    EXPECT_EQ(built.m_nOldSum, PlainSum(old.data(), old.size()));
    EXPECT_EQ(built.m_nNewSum, PlainSum(now.data(), now.size()));
    if (old == now) {
      EXPECT_TRUE(built.m_bSameContent);
      continue;
    }
    const PlainPieces want = PlainBuild(old, now);
    std::vector<Piece> gotOld;
    for (const COldPatch& p : built.m_arrOldPatches) {
      gotOld.push_back({p.m_nOldOffset, p.m_nNewOffset, p.m_nLength});
    }
    std::vector<std::pair<uint32_t, uint32_t>> gotNew;
    for (const CNewPatch& p : built.m_arrNewPatches)
      gotNew.emplace_back(p.m_nNewOffset, p.m_nLength);
    ASSERT_EQ(gotOld.size(), want.oldPieces.size());
    EXPECT_TRUE(gotOld == want.oldPieces);
    EXPECT_EQ(gotNew, want.newPieces);
  }
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(ClassicRulesTest, LongPiecesAndLongBlocksEqualThePlainRules) {
  // The builder grows a piece in stretches while it cuts the new content: pieces far longer than
  // a stretch, edits just around the stretches' ends, and a last block (no anchor byte in the
  // long tail) far longer than a stretch must still give the plain rules' pieces.
  std::mt19937 rng(99);
  Bytes lines;
  while (lines.size() < 150000) {
    for (size_t n = 20 + rng() % 60; n > 0; --n) lines.push_back(uint8_t('a' + rng() % 26));
    lines.push_back('\n');
  }
  // Four letters, each far more often than every 20 bytes: none of them can be the anchor.
  Bytes tail(300000);
  for (uint8_t& b : tail) b = uint8_t('w' + rng() % 4);
  struct Case {
    const char* what;
    Bytes old, now;
  };
  std::vector<Case> cases;
  {
    Bytes old = lines;
    old.insert(old.end(), tail.begin(), tail.end());
    Bytes now = old;
    now[100] ^= 0x20;
    cases.push_back({"anchorless tail after an early edit", old, now});
    now = old;
    now[old.size() - 5] ^= 0x20;
    cases.push_back({"edit near the end of the tail", old, now});
  }
  {
    Bytes now = lines;
    for (size_t at : {size_t(65536), size_t(131071), size_t(131072 + 40)}) now[at] ^= 0x20;
    cases.push_back({"edits around the stretches' ends", lines, now});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.Write("old/f", c.old);
    folder_.Write("new/f", c.now);
    CFilePatch built(ctx_);
    ASSERT_EQ(built.Build((folder_ / "old/f").string(), (folder_ / "new/f").string(),
                          (folder_ / "new").string(), sink_),
              1);
    const PlainPieces want = PlainBuild(c.old, c.now);
    ExpectPlainPieces(built, want);
  }
}

// Lines of 29 letters and a line feed: the line feed is the anchor, and every block is two lines
// long, so a cut from a start that falls a line out of step never meets the cut from the
// content's start.
Bytes EvenLines(size_t size) {
  Bytes d(size);
  for (size_t i = 0; i < size; ++i) d[i] = i % 30 == 29 ? '\n' : uint8_t('a' + i % 30);
  return d;
}

std::vector<size_t> Lengths(const BlockCuts& cuts) {
  std::vector<size_t> lengths;
  for (const BlockCuts::Run* run : cuts.Runs()) {
    BlockCuts::Reader reader(*run);
    for (size_t b = 0; b < run->blocks; ++b) lengths.push_back(reader.Next());
  }
  return lengths;
}

// Cut in chunks on several workers, a content has the blocks of the cut from its start, also
// where the chunks' own cuts never meet it and where blocks are longer than 2-byte lengths hold;
// and the index filled from them on several workers finds what the index filled one block after
// another finds, the earliest of equal blocks.
TEST(BlockCuts, AreTheCutFromTheStartAndFillTheIndexAsInOrder) {
  std::mt19937 rng(5);
  Bytes lines = EvenLines(400000);
  Bytes tail(200000, 'q');  // no anchor: one block of 200,000 bytes
  lines.insert(lines.begin() + 150000, tail.begin(), tail.end());
  struct Case {
    const char* what;
    Bytes data;
  };
  const Case cases[] = {{"mixed content", RandomContent(rng, 300000)},
                        {"lines out of step", EvenLines(300000)},
                        {"a long block", lines}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t anchor = ChooseAnchorByte(c.data.data(), c.data.size());
    std::vector<size_t> want;
    for (const PlainBlock& b : PlainCut(c.data, anchor)) want.push_back(b.length);
    BlockIndex inOrder;
    inOrder.Build(c.data.data(), c.data.size(), anchor);
    for (auto [workers, chunk] :
         {std::pair{1u, SIZE_MAX}, {2u, size_t(1)}, {4u, size_t(7777)}, {7u, size_t(4096)}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, chunks of " + std::to_string(chunk));
      BlockCuts cuts;
      BlockCuts::CutAll({{&cuts, c.data.data(), c.data.size()}}, anchor, workers, chunk);
      EXPECT_EQ(cuts.Count(), want.size());
      ASSERT_EQ(Lengths(cuts), want);
      BlockIndex shared;
      shared.Build(c.data.data(), c.data.size(), cuts, workers);
      EXPECT_EQ(shared.DistinctBlocks(), inOrder.DistinctBlocks());
      size_t at = 0;
      for (size_t length : want) {
        ASSERT_EQ(shared.Find(c.data.data() + at, length), inOrder.Find(c.data.data() + at, length))
            << "block at " << at;
        at += length;
      }
    }
  }
}

// A pair large enough to be cut in chunks and indexed on every worker gives the plain rules'
// pieces, and the same pieces with one worker.
TEST_F(ClassicRulesTest, ALargePairOnEveryWorkerGivesThePlainRulesPieces) {
  std::mt19937 rng(11);
  const Bytes old = RandomContent(rng, (5 << 20) + 12345);
  const Bytes now = Edited(rng, old);
  folder_.Write("old/f", old);
  folder_.Write("new/f", now);
  const PlainPieces want = PlainBuild(old, now);
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    ctx_.workers = workers;
    CFilePatch built(ctx_);
    ASSERT_EQ(built.Build((folder_ / "old/f").string(), (folder_ / "new/f").string(),
                          (folder_ / "new").string(), sink_),
              1);
    ExpectPlainPieces(built, want);
  }
}

TEST(ByteSum, EqualsThePlainSumAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  // Leaves room for the longest case: 69990 bytes from offset 5 end at 69995.
  Bytes data(70000);
  // At least about a third of the bytes have the highest value, so partial sums grow fast and a
  // counter that is too narrow overflows.
  for (uint8_t& b : data) b = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
  for (size_t length :
       {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 79, 1015, 1016, 1017, 2048, 65536, 69990}) {
    // Offsets 1 and 5 are odd, so the sum also starts at addresses that are not word-aligned.
    for (size_t offset : {0, 1, 5}) {
      EXPECT_EQ(CFilePatch::ByteSum(data.data() + offset, length),
                PlainSum(data.data() + offset, length))
          << length << " at " << offset;
    }
  }
}

}  // namespace
}  // namespace tlm
