// The fine builder: its pieces rebuild the new file when applied as the applier does (old pieces
// first, then new pieces over them), new pieces are never empty and never overlap, and a build
// with it keeps whichever record compresses smaller, so it is never larger than the classic one.

#include "engine/fine_builder.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "support/scripted_prompt.h"
#include "support/scripted_sink.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

using Bytes = std::vector<uint8_t>;

// Executable-like content: address fields that move by a few bytes between versions.
Bytes Table(std::mt19937& rng, size_t entries, uint32_t shift) {
  Bytes d;
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t address = 0x401000 + uint32_t(i) * 24 + (i > entries / 3 ? shift : 0);
    for (int k = 0; k < 4; ++k) d.push_back(uint8_t(address >> (8 * k)));
    for (int k = 0; k < 12; ++k) d.push_back(uint8_t("function_nam"[k]));
    for (int k = 0; k < 8; ++k) d.push_back(uint8_t(i * 31 + k));
  }
  if (rng() % 2) d.insert(d.begin() + long(d.size() / 2), 40, uint8_t(rng()));
  return d;
}

// Content that compresses no better than machine code: random bytes with an address field every
// 24 bytes; the addresses of entries from `movedFrom` on move by `shift`.
Bytes CodeLike(uint32_t fillerSeed, size_t entries, uint32_t shift, size_t movedFrom) {
  std::mt19937 filler(fillerSeed);
  Bytes d;
  for (size_t entry = 0; entry < entries; ++entry) {
    const uint32_t address = 0x401000 + uint32_t(entry) * 24 + (entry >= movedFrom ? shift : 0);
    for (int k = 0; k < 4; ++k) d.push_back(uint8_t(address >> (8 * k)));
    for (int k = 0; k < 20; ++k) d.push_back(uint8_t(filler()));
  }
  return d;
}

Bytes Apply(const CFilePatch& patch, const Bytes& old) {
  Bytes out(patch.m_nNewSize, 0xEE);
  for (const COldPatch& p : patch.m_arrOldPatches) {
    std::copy_n(old.begin() + p.m_nOldOffset, p.m_nLength, out.begin() + p.m_nNewOffset);
  }
  for (const CNewPatch& p : patch.m_arrNewPatches) {
    std::copy_n(patch.m_pNewData.begin() + p.m_nNewOffset, p.m_nLength,
                out.begin() + p.m_nNewOffset);
  }
  return out;
}

size_t Compressed(const CFilePatch& patch) {
  std::vector<uint32_t> old;
  for (const COldPatch& p : patch.m_arrOldPatches)
    old.insert(old.end(), {p.m_nOldOffset, p.m_nNewOffset, p.m_nLength});
  std::vector<FinePiece> now;
  for (const CNewPatch& p : patch.m_arrNewPatches) now.push_back({p.m_nNewOffset, p.m_nLength});
  return CompressedPieceBytes(old, now, patch.m_pNewData.data());
}

// Lays the pieces out as the applier does (old pieces first, then new pieces over them) and checks
// that they rebuild `now`, with no empty and no overlapping new piece.
void ExpectRebuilds(const FinePieces& fine, const Bytes& old, const Bytes& now) {
  Bytes out(now.size(), 0xEE);
  std::vector<bool> written(now.size(), false);
  for (size_t i = 0; i + 2 < fine.oldPieces.size(); i += 3) {
    const uint32_t o = fine.oldPieces[i], n = fine.oldPieces[i + 1], len = fine.oldPieces[i + 2];
    ASSERT_GT(len, 0u);
    ASSERT_LE(size_t(o) + len, old.size());
    ASSERT_LE(size_t(n) + len, now.size());
    std::copy_n(old.begin() + o, len, out.begin() + n);
    std::fill_n(written.begin() + n, len, true);
  }
  std::vector<bool> byNew(now.size(), false);
  for (const FinePiece& p : fine.newPieces) {
    ASSERT_GT(p.length, 0u);
    ASSERT_LE(size_t(p.offset) + p.length, now.size());
    for (size_t k = p.offset; k < p.offset + p.length; ++k) {
      ASSERT_FALSE(byNew[k]) << "new pieces overlap at " << k;
      byNew[k] = written[k] = true;
      out[k] = now[k];
    }
  }
  EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](bool b) { return b; }));
  EXPECT_EQ(out, now);
}

TEST(FineBuilder, PiecesRebuildTheFileWithoutEmptyOrOverlappingNewPieces) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Even seeds: a compressible table; odd ones: content that compresses like machine code,
    // where pieces grow across changed bytes.
    const size_t entries = 50 + rng() % 3000;
    const Bytes old = seed % 2 == 0 ? Table(rng, entries, 0) : CodeLike(seed, entries, 0, 0);
    Bytes now = seed % 2 == 0
                    ? Table(rng, 50 + rng() % 3000, 1 + rng() % 40)
                    : CodeLike(seed, entries + rng() % 50, 1 + rng() % 40, rng() % entries);
    for (int edits = int(rng() % 6); edits > 0; --edits) now[rng() % now.size()] ^= 0x10;
    if (seed % 4 == 1)
      now.insert(now.begin() + long(rng() % now.size()), rng() % 100, uint8_t(seed));
    ExpectRebuilds(BuildFinePieces(old.data(), old.size(), now.data(), now.size()), old, now);
  }
}

// Two thirds of the addresses move by a few bytes, so one field changes every 24 bytes and no run
// of equal bytes is long enough to start a piece there: the piece that starts before them must
// grow across them, sending only the changed address bytes.
TEST(FineBuilder, APieceGrowsAcrossBytesThatChangeEveryFewDozen) {
  const Bytes old = CodeLike(7, 3000, 0, 0);
  const Bytes now = CodeLike(7, 3000, 8, 1000);
  ASSERT_EQ(old.size(), now.size());
  size_t differing = 0;
  for (size_t k = 0; k < old.size(); ++k) differing += old[k] != now[k];
  const FinePieces fine = BuildFinePieces(old.data(), old.size(), now.data(), now.size());
  ExpectRebuilds(fine, old, now);
  EXPECT_EQ(fine.oldPieces.size(), 3u);
  size_t literal = 0;
  for (const FinePiece& p : fine.newPieces) literal += p.length;
  EXPECT_GE(literal, differing);
  EXPECT_LE(literal, 2 * differing);
  EXPECT_TRUE(
      std::is_sorted(fine.newPieces.begin(), fine.newPieces.end(),
                     [](const FinePiece& a, const FinePiece& b) { return a.offset < b.offset; }));
}

// Large contents are searched in two halves at once; the pieces of both halves together rebuild
// the file, and the stretch that crosses the middle costs no more than a piece or two.
TEST(FineBuilder, TheHalvesOfALargeFileTogetherRebuildIt) {
  const size_t entries = (9 << 20) / 24;
  const Bytes old = CodeLike(3, entries, 0, 0);
  Bytes now = CodeLike(3, entries, 8, entries / 4);
  now.insert(now.begin() + long(now.size() / 3), 100, 0x5A);
  const FinePieces fine = BuildFinePieces(old.data(), old.size(), now.data(), now.size());
  ExpectRebuilds(fine, old, now);
  EXPECT_LE(fine.oldPieces.size(), 3u * 6);
}

// A large record is measured a megabyte at a time, never laid out whole: its size stays within a
// hair of one deflate of the whole layout (each chunk misses only the matches back over its start).
TEST(FineBuilder, ALargeRecordIsMeasuredInChunksToAboutItsWholeSize) {
  const Bytes data = CodeLike(5, (3 << 20) / 24, 0, 0);
  const std::vector<FinePiece> one{{0, uint32_t(data.size())}};
  Bytes laidOut(16, 0);
  std::copy_n("newptch", 7, laidOut.begin());
  laidOut[12] = uint8_t(data.size());
  laidOut[13] = uint8_t(data.size() >> 8);
  laidOut[14] = uint8_t(data.size() >> 16);
  laidOut.insert(laidOut.end(), data.begin(), data.end());
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  ASSERT_NE(c, nullptr);
  Bytes out(libdeflate_deflate_compress_bound(c, laidOut.size()));
  const size_t whole =
      libdeflate_deflate_compress(c, laidOut.data(), laidOut.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  const size_t chunked = CompressedPieceBytes({}, one, data.data());
  EXPECT_GE(chunked * 1000, whole * 995);
  EXPECT_LE(chunked * 1000, whole * 1010);
}

// A record's size is that of its layout (old pieces, then new pieces with their bytes) deflated
// a MiB at a time, exactly, where pieces' heads and bytes straddle the MiBs; and the choice of the
// smaller record does not depend on how many workers deflate the MiBs.
TEST(FineBuilder, ARecordIsMeasuredAsItsLayoutDeflatedAMegabyteAtATime) {
  std::mt19937 rng(21);
  const Bytes data = CodeLike(9, (3 << 20) / 24, 0, 0);
  std::vector<uint32_t> old;
  for (uint32_t i = 0; i < 60000; ++i) old.insert(old.end(), {i * 7, i * 9, 1 + i % 300});
  std::vector<FinePiece> now;
  for (uint32_t at = 0; at < data.size();) {
    const uint32_t n = std::min<uint32_t>(1 + rng() % 5000, uint32_t(data.size()) - at);
    now.push_back({at, n});
    at += n + rng() % 3;
  }
  Bytes laidOut;
  auto u32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) laidOut.push_back(uint8_t(v >> (8 * k)));
  };
  auto tag = [&](const char* text) { laidOut.insert(laidOut.end(), text, text + 8); };
  for (size_t i = 0; i < old.size(); i += 3) {
    tag("oldptch");
    u32(old[i]);
    u32(old[i + 1]);
    u32(old[i + 2]);
  }
  for (const FinePiece& p : now) {
    tag("newptch");
    u32(p.offset);
    u32(p.length);
    laidOut.insert(laidOut.end(), data.begin() + p.offset, data.begin() + p.offset + p.length);
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  ASSERT_NE(c, nullptr);
  Bytes out(libdeflate_deflate_compress_bound(c, 1 << 20));
  size_t want = 0;
  for (size_t at = 0; at < laidOut.size(); at += 1 << 20) {
    const size_t n = std::min<size_t>(1 << 20, laidOut.size() - at);
    want += libdeflate_deflate_compress(c, laidOut.data() + at, n, out.data(), out.size());
  }
  libdeflate_free_compressor(c);
  EXPECT_EQ(CompressedPieceBytes(old, now, data.data()), want);

  const FinePieces fine{{0, 0, uint32_t(data.size())}, {}};
  for (unsigned workers : {1u, 2u, 5u}) {
    EXPECT_TRUE(FinerRecordIsSmaller(fine, old, now, data.data(), workers)) << workers;
  }
}

TEST(FineBuilder, ABuildKeepsTheSmallerRecordAndRebuildsTheFile) {
  test::TempFolder folder;
  test::ScriptedPrompt prompt;
  test::ScriptedSink sink;
  LogFile log;
  RunContext ctx{prompt, log};
  size_t classicTotal = 0, fineTotal = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const Bytes old = Table(rng, 500 + rng() % 4000, 0);
    const Bytes now =
        seed % 4 == 0 ? Bytes(5000, uint8_t(seed)) : Table(rng, 500 + rng() % 4000, 8);
    folder.Write("old/f", old);
    folder.Write("new/f", now);
    CFilePatch classic(ctx), fine(ctx);
    fine.m_bFineBuilder = true;
    for (CFilePatch* p : {&classic, &fine}) {
      ASSERT_EQ(p->Build((folder / "old/f").string(), (folder / "new/f").string(),
                         (folder / "new").string(), sink),
                1);
      EXPECT_EQ(Apply(*p, old), now);
    }
    EXPECT_LE(Compressed(fine), Compressed(classic));
    // The record the fine build keeps is one the record reader takes back.
    {
      auto work = File::Open(RealFileSystem(), folder / "work", OpenMode::kCreate);
      ASSERT_TRUE(work);
      ASSERT_EQ(RecordWriter(*work, ctx).Write(fine), 1);
      ASSERT_TRUE(work->Close().ok());
      auto in = File::Open(RealFileSystem(), folder / "work", OpenMode::kRead);
      ASSERT_TRUE(in);
      CFilePatch read(ctx);
      EXPECT_EQ(RecordReader(*in, 1, ctx).Next(read), 1);
    }
    classicTotal += Compressed(classic);
    fineTotal += Compressed(fine);
  }
  EXPECT_LE(fineTotal, classicTotal);
  EXPECT_TRUE(prompt.shown().empty());
}

}  // namespace
}  // namespace tlm
