// The second format's matcher: its pieces rebuild the new content exactly, whether the old
// content is matched whole or window by window (old content above the window size) and in one
// part or in parts on several threads; approximate matches become difference pieces. The
// pieces are decoded here from the control, difference and literal bytes by the table in
// docs/patch_format.md, not by the applier.

#include "engine/patch2_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/patch2_format.h"

namespace tlm {
namespace {

struct Decoded {
  std::string content;
  size_t differencePieces = 0;
};

uint64_t Varint(const std::string& s, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(s.at(at++));
    v |= uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return v;
  }
}

Decoded Decode(const Patch2PieceWriter& w, const std::vector<std::string>& sources) {
  Decoded out;
  size_t c = 0, d = 0, l = 0;
  size_t source = 0;
  int64_t cursor = 0;
  while (c < w.control.size()) {
    const uint64_t head = Varint(w.control, c);
    const uint64_t kind = head & 3, length = head >> 2;
    if (kind == patch2_format::kSourcePiece) {
      source = length;
      cursor = 0;
    } else if (kind == patch2_format::kLiteralPiece) {
      out.content += w.literal.substr(l, length);
      l += length;
    } else {
      const uint64_t z = Varint(w.control, c);
      const int64_t offset = cursor + (static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1));
      std::string bytes = sources.at(source).substr(static_cast<size_t>(offset), length);
      if (kind == patch2_format::kDifferencePiece) {
        ++out.differencePieces;
        for (size_t i = 0; i < length; ++i)
          bytes[i] = static_cast<char>(bytes[i] + w.difference[d++]);
      }
      out.content += bytes;
      cursor = offset + static_cast<int64_t>(length);
    }
  }
  EXPECT_EQ(d, w.difference.size());
  EXPECT_EQ(l, w.literal.size());
  return out;
}

std::string Random(std::mt19937& rng, size_t size) {
  std::string s(size, '\0');
  for (char& ch : s) ch = static_cast<char>(rng() % 64 + 32);
  return s;
}

// Both indexes, the suffix array whole and in windows, each in parts on one or more threads;
// the pieces do not depend on the thread count.
TEST(Patch2MatcherTest, PiecesRebuildTheNewContentWholeInWindowsAndInParts) {
  std::mt19937 rng(9);
  const std::string old = Random(rng, 600000);
  // The new content: the old one with every 4-byte word at a step of 64 raised by 3 (shifted
  // addresses), a stretch moved to the front, and new bytes in between.
  std::string changed = old;
  for (size_t i = 0; i + 4 <= changed.size(); i += 64)
    changed[i] = static_cast<char>(changed[i] + 3);
  const std::string nw = changed.substr(400000, 50000) + Random(rng, 3000) + changed;
  struct Case {
    bool suffixArray;
    uint64_t window;
    int threads;
  } cases[] = {{false, uint64_t{256} << 20, 1}, {false, uint64_t{256} << 20, 4},
               {true, uint64_t{256} << 20, 1},  {true, uint64_t{256} << 20, 4},
               {true, 128 * 1024, 1},           {true, 128 * 1024, 3}};
  std::string firstControl[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffixArray ? "suffix array" : "hash") + ", window " +
                 std::to_string(c.window) + ", threads " + std::to_string(c.threads));
    Patch2Corpus corpus;
    corpus.parts.push_back({0, reinterpret_cast<const uint8_t*>(old.data()), old.size()});
    Patch2MatchOptions options;
    options.threads = c.threads;
    options.suffixArray = c.suffixArray;
    options.windowBytes = c.window;
    options.partBytes = 64 * 1024;
    Patch2PieceWriter w;
    MatchPatch2(corpus, reinterpret_cast<const uint8_t*>(nw.data()), nw.size(), options, w);
    Decoded d = Decode(w, {old});
    EXPECT_TRUE(d.content == nw);
    EXPECT_GT(d.differencePieces, 0u);
    // Whole old content at hand: far fewer literal bytes than the new ones.
    if (c.window > old.size()) {
      EXPECT_LT(w.literal.size(), 10000u);
      std::string& first = firstControl[c.suffixArray ? 1 : 0];
      if (first.empty()) first = w.control;
      EXPECT_TRUE(w.control == first);
    }
  }
}

// A part of the new file that begins where it still equals the old file at the same place (as
// every part of a large file does before its first change) is copied from there, not sent as
// literal bytes.
TEST(Patch2MatcherTest, APartThatBeginsInPlaceIsCopied) {
  std::mt19937 rng(11);
  const std::string old = Random(rng, 600000);
  std::string nw = old;
  nw[550000] ^= 0x40;
  nw.insert(580000, "inserted");
  for (bool suffixArray : {false, true}) {
    SCOPED_TRACE(suffixArray ? "suffix array" : "hash");
    Patch2Corpus corpus;
    corpus.parts.push_back({0, reinterpret_cast<const uint8_t*>(old.data()), old.size()});
    Patch2MatchOptions options;
    options.threads = 2;
    options.suffixArray = suffixArray;
    options.partBytes = 64 * 1024;
    Patch2PieceWriter w;
    MatchPatch2(corpus, reinterpret_cast<const uint8_t*>(nw.data()), nw.size(), options, w);
    EXPECT_TRUE(Decode(w, {old}).content == nw);
    EXPECT_LT(w.literal.size(), 100u);
  }
}

TEST(Patch2MatcherTest, ASecondSourceIsReadThroughItsOwnNumber) {
  std::mt19937 rng(4);
  const std::string own = Random(rng, 20000), other = Random(rng, 30000);
  const std::string nw = other.substr(5000, 20000) + own.substr(100, 15000);
  Patch2Corpus corpus;
  corpus.parts.push_back({0, reinterpret_cast<const uint8_t*>(own.data()), own.size()});
  corpus.parts.push_back({1, reinterpret_cast<const uint8_t*>(other.data()), other.size()});
  Patch2PieceWriter w;
  MatchPatch2(corpus, reinterpret_cast<const uint8_t*>(nw.data()), nw.size(), {}, w);
  EXPECT_TRUE(Decode(w, {own, other}).content == nw);
  EXPECT_LT(w.literal.size(), 100u);
  EXPECT_GE(w.otherBytes, 19000u);
}

// A short stretch copied from far away costs a jump there and back: it is sent as literal bytes,
// and the pieces around it keep their alignment. A long one is still copied.
TEST(Patch2MatcherTest, AShortFarMatchIsLiteralALongOneACopy) {
  std::mt19937 rng(12);
  const std::string old = Random(rng, 200000);
  for (bool suffixArray : {false, true}) {
    for (size_t far : {size_t{40}, size_t{5000}}) {
      SCOPED_TRACE(std::string(suffixArray ? "suffix array" : "hash") + ", " + std::to_string(far) +
                   " bytes from far");
      const std::string nw =
          old.substr(0, 100000) + old.substr(150000, far) + old.substr(100000 + far);
      Patch2Corpus corpus;
      corpus.parts.push_back({0, reinterpret_cast<const uint8_t*>(old.data()), old.size()});
      Patch2MatchOptions options;
      options.suffixArray = suffixArray;
      Patch2PieceWriter w;
      MatchPatch2(corpus, reinterpret_cast<const uint8_t*>(nw.data()), nw.size(), options, w);
      EXPECT_TRUE(Decode(w, {old}).content == nw);
      if (far < 100) {
        EXPECT_GE(w.literal.size(), far);
        EXPECT_LT(w.literal.size(), far + 64);
      } else {
        EXPECT_LT(w.literal.size(), 64u);
      }
    }
  }
}

}  // namespace
}  // namespace tlm
