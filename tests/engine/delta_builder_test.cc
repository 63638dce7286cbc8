/*
 * Checks how a patch for one file is made: an anchor byte is chosen, contents are cut into blocks
 * in front of it, equal blocks are looked up, and matches become old pieces to copy while the rest
 * becomes new pieces to send. The fixture tests write a file pair into temporary folders, run
 * Build on it and compare pieces, sums, times, log lines and prompts. In them Build returns 1 when
 * the object is built, 0 when a file is refused and -1 when the user cancels. Several tests also
 * apply the pieces to the old content and expect the new content back. The last test takes the
 * object through a work file with the record writer and reader before rebuilding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/anchor_byte.h"
#include "engine/block_index.h"
#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/format_limits.h"
#include "platform/gbk_text.h"
#include "platform/sha256.h"
#include "support/chunked_reference.h"
#include "support/scripted_prompt.h"
#include "support/scripted_sink.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::ScriptedPrompt;
using test::ScriptedSink;
using test::TempFolder;

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Text of lines 20 to 70 characters long (letters and blanks), so that the line feed is the
// byte that occurs most evenly.
std::string TextLines(size_t minSize, uint32_t seed) {
  // The sequence of the engine is fixed by the standard but that of the distributions is not, so
  // the text for a seed may differ between libraries. Callers therefore derive expected offsets
  // from the text they got.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lineLength(20, 70);
  std::uniform_int_distribution<int> letter(0, 26);
  std::string text;
  // The size is checked between whole lines, so the text ends in a line feed and can pass minSize
  // by up to 70 bytes: at minSize - 1, a line of 70 characters and its line feed are still added.
  while (text.size() < minSize) {
    int n = lineLength(rng);
    for (int i = 0; i < n; ++i) {
      int c = letter(rng);
      text += c == 26 ? ' ' : char('a' + c);
    }
    text += '\n';
  }
  return text;
}

// Applies the pieces of a built object by hand: old pieces from `oldData`, new pieces from the
// object's copy of the new content.
Bytes RebuildFromPieces(const CFilePatch& patch, const Bytes& oldData) {
  // Starts zero-filled, so a range that no piece covers stays 0 and shows up when the caller
  // compares the result with the new content.
  Bytes out(patch.m_nNewSize, 0);
  for (const COldPatch& p : patch.m_arrOldPatches) {
    // The addition is done in 64 bits, so a large offset plus a length cannot wrap round at 32
    // bits and slip under the bound.
    EXPECT_LE(uint64_t(p.m_nOldOffset) + p.m_nLength, oldData.size());
    EXPECT_LE(uint64_t(p.m_nNewOffset) + p.m_nLength, out.size());
    std::copy_n(oldData.begin() + p.m_nOldOffset, p.m_nLength, out.begin() + p.m_nNewOffset);
  }
  for (const CNewPatch& p : patch.m_arrNewPatches) {
    // m_pNewData holds the new content in full, not just the sent parts, so one offset serves as
    // both source and destination.
    std::copy_n(patch.m_pNewData.begin() + p.m_nNewOffset, p.m_nLength,
                out.begin() + p.m_nNewOffset);
  }
  return out;
}

TEST(ChooseAnchorByte, PicksAnEvenlySpreadByteOrZero) {
  std::string lowVariety;
  // Taking the remainder of the raw engine output, without a distribution, gives the same text
  // with each standard library. With twelve letters a value recurs about every 12 bytes.
  std::mt19937 rng(7);
  while (lowVariety.size() < 20000) lowVariety += "abcdefghijkl"[rng() % 12];
  std::string eighty;
  // The line feed at each third index makes 27 of them among 80 bytes; even so, content this short
  // is expected to give 0.
  for (int i = 0; i < 80; ++i) eighty += char(i % 3 == 0 ? '\n' : 'a' + i % 26);
  struct Case {
    const char* what;
    std::string data;
    uint8_t anchor;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"80 bytes", eighty, 0},
      {"every value more often than every 20 bytes", lowVariety, 0},
      {"lines of 20 to 70 characters", TextLines(20000, 1), '\n'},
      {"one 64-byte pattern repeated",
       [] {
         std::string s;
         // The values run from 64 to 127, so they fit a signed char and the cast to uint8_t in the
         // check below leaves them unchanged.
         for (int i = 0; i < 64 * 100; ++i) s += char(64 + i % 64);
         return s;
       }(),
       // Every value recurs every 64 bytes; only the first and the last gap differ. They are
       // most even (32 and 33, or 33 and 32) for pattern bytes 31 and 32: the tie goes to 31.
       64 + 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseAnchorByte(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()),
              c.anchor);
  }
}

// Cuts the whole text by repeated calls. Cut has to move `position` past the block it took and
// return 0 at the end, or the loop would not finish; empty data gives an empty list.
std::vector<size_t> CutLengths(const std::string& data, uint8_t anchor) {
  std::vector<size_t> lengths;
  auto* position = reinterpret_cast<const uint8_t*>(data.data());
  auto* end = position + data.size();
  CBlockNode node;
  while (node.Cut(position, end, anchor)) lengths.push_back(node.m_nLength);
  return lengths;
}

TEST(CutBlock, CutsBeforeTheLastAnchorOfARunAtIndex50OrLater) {
  std::string runOfThree(200, 'x');
  runOfThree[10] = 'A';  // too early to end a block
  // The cut goes in front of index 62, the last of the run, so the first block holds bytes 0 to 61
  // and the second, 138 bytes long, begins with an anchor. The anchor at 10 lies below index 50
  // and is passed over.
  runOfThree[60] = runOfThree[61] = runOfThree[62] = 'A';
  std::string endsInAnchor(51, 'x');
  // With 51 bytes the anchor at index 50 is the last byte, and it is still split off as a block of
  // its own: 50 and 1.
  endsInAnchor[50] = 'A';
  std::string anchorAt50(120, 'x');
  anchorAt50[50] = 'A';
  struct Case {
    const char* what;
    std::string data;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"50 bytes or less is one block", std::string(50, 'A'), {50}},
      {"no anchor", std::string(500, 'x'), {500}},
      {"run of anchors", runOfThree, {62, 138}},
      {"anchor as last byte", endsInAnchor, {50, 1}},
      {"anchor at index 50", anchorAt50, {50, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CutLengths(c.data, 'A'), c.lengths);
  }
  auto* data = reinterpret_cast<const uint8_t*>(runOfThree.data());
  CBlockNode node;
  ASSERT_EQ(node.Cut(data, data + runOfThree.size(), 'A'), 1);
  // The sum covers the 62 bytes of the block itself and leaves out the anchor at index 62, which
  // belongs to the next block.
  EXPECT_EQ(node.m_nSum, CFilePatch::ByteSum(node.m_pData, 62));
}

TEST(CutBlock, TheCutterWalksTheSameBlocksAsTheCut) {
  // Runs of anchors across the cutter's 64-byte steps, anchors in the last bytes, no anchor at
  // all, and blocks taken from arbitrary starts (as the piece search does after a piece).
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // The first ten rounds use sizes 0, 13, 26 up to 117, which surround the 50-byte minimum and
    // the 64-byte step; later rounds go up to 4999 bytes.
    const size_t size = round < 10 ? size_t(round) * 13 : rng() % 5000;
    const unsigned spread = 1 + rng() % 300;  // about one anchor in `spread` bytes
    Bytes data(size);
    // The filler is 'a' to 't' and cannot collide with the anchor 'A'. A spread of 1 makes the
    // whole content anchors.
    for (uint8_t& b : data) b = rng() % spread == 0 ? 'A' : uint8_t('a' + rng() % 20);
    for (int runs = int(rng() % 6); runs > 0 && size > 0; --runs) {
      const size_t at = rng() % size;
      // A run is 1 to 90 bytes long, so it can span more than one 64-byte step, and it is clipped
      // at the end of the data.
      std::fill_n(data.begin() + long(at), std::min<size_t>(size - at, 1 + rng() % 90), 'A');
    }
    const uint8_t* begin = data.data();
    const uint8_t* end = begin + size;
    BlockCutter cutter(begin, size, 'A');
    for (size_t at = 0; at < size;) {
      const size_t want = CutLength(begin + at, end, 'A');
      ASSERT_EQ(cutter.LengthAt(at), want) << "at " << at;
      // Three times in four the walk moves on by the block just cut; otherwise it jumps 1 to want
      // + 60 bytes, landing inside the block or beyond it. Offsets only rise, so the cutter is not
      // asked to go back.
      at += rng() % 4 == 0 ? 1 + rng() % (want + 60) : want;
    }
  }
}

TEST(BlockIndex, FindsTheEarliestOfEqualBlocks) {
  // Blocks cut at 'A': [P*60] [A q*59] [A r*59] [A q*59] [A s*59]; the second and fourth are equal.
  const std::string old = std::string(60, 'P') + "A" + std::string(59, 'q') + "A" +
                          std::string(59, 'r') + "A" + std::string(59, 'q') + "A" +
                          std::string(59, 's');
  auto* data = reinterpret_cast<const uint8_t*>(old.data());
  BlockIndex index;
  index.Build(data, old.size(), 'A');
  // The five blocks start at 0, 60, 120, 180 and 240; those at 60 and 180 are equal and count
  // once.
  EXPECT_EQ(index.DistinctBlocks(), 4u);

  const std::string wanted = "A" + std::string(59, 'q');
  auto* wantedData = reinterpret_cast<const uint8_t*>(wanted.data());
  CBlockNode probe;
  // The anchor at index 0 is too early to end a block, so the probe takes all 60 bytes and can
  // equal the blocks cut from `old`.
  ASSERT_EQ(probe.Cut(wantedData, wantedData + wanted.size(), 'A'), 1);
  const uint8_t* found = index.Find(probe);
  ASSERT_NE(found, nullptr);
  // Both 60 and 180 hold these bytes; the lower offset has to win whatever order the index was
  // filled in.
  EXPECT_EQ(found - data, 60);

  // Same sum and length, other bytes: not found.
  const std::string swapped = "q" + std::string(58, 'q') + "A";
  auto* swappedData = reinterpret_cast<const uint8_t*>(swapped.data());
  ASSERT_EQ(probe.Cut(swappedData, swappedData + swapped.size(), 'A'), 1);
  EXPECT_EQ(index.Find(probe), nullptr);
}

// Shared setup for building one file pair. GoogleTest makes a new fixture for each test, so
// folders, prompt, sink and log start fresh per test, but within a test they keep their state from
// one build to the next unless reset.
class DeltaBuilderTest : public ::testing::Test {
 protected:
  // Writes the old (unless nullptr) and the new file "sub/f.txt" and builds.
  int Build(const Bytes* oldData, const Bytes& newData, CFilePatch& patch) {
    // With nullptr nothing is written and nothing is removed, so the old file is missing only if
    // the test has not written it before.
    if (oldData != nullptr) oldFolder_.Write("sub/f.txt", *oldData);
    newFolder_.Write("sub/f.txt", newData);
    return patch.Build(OldPath(), NewPath(), newFolder_.str(), sink_);
  }
  std::string OldPath() const { return (oldFolder_ / "sub/f.txt").string(); }
  std::string NewPath() const { return (newFolder_ / "sub/f.txt").string(); }

  // Switches the log on; LogLines reads it back.
  void EnableLog() {
    // Assigned after ctx_ was initialised, so the builder sees the enabled log only because ctx_
    // refers to log_ itself. Call it before the build whose lines are wanted.
    log_ = LogFile(logFolder_ / "log.txt", &prompt_);
    log_.SetEnabled(true);
  }
  std::vector<std::string> LogLines() {
    Bytes raw = ReadBytes(logFolder_ / "log.txt");
    // The log is stored as GBK, so it is converted before being compared with the literals in the
    // tests.
    auto text = FromGbk(std::string(raw.begin(), raw.end()));
    EXPECT_TRUE(text.ok());
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects lines that end in CR LF; a rest without that ending is dropped, so "a\r\nb" gives
    // just "a".
    for (size_t end; (end = text->find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text->substr(start, end - start));
    }
    return lines;
  }

  TempFolder oldFolder_, newFolder_, logFolder_;
  ScriptedPrompt prompt_;
  ScriptedSink sink_;
  LogFile log_;
  // Declared after prompt_ and log_ because members are initialised in order of declaration and
  // this one is built from both.
  RunContext ctx_{prompt_, log_};
};

TEST_F(DeltaBuilderTest, OneChangedByteGivesTwoOldPiecesAndOneNewByte) {
  EnableLog();
  const std::string text = TextLines(8000, 2);
  // Moving off line feeds keeps the anchors in place, and letter for letter leaves the block cuts
  // alike in both files, so nothing but the block around k differs.
  size_t k = text.size() / 2;
  while (text[k] == '\n' || text[k] == ' ') ++k;
  std::string changed = text;
  // Picks a letter that surely differs from the one it replaces, also when that is already 'z'.
  changed[k] = text[k] == 'z' ? 'y' : 'z';
  const Bytes oldData = ToBytes(text), newData = ToBytes(changed);

  CFilePatch patch(ctx_);
  ASSERT_EQ(Build(&oldData, newData, patch), 1);
  ASSERT_EQ(patch.m_arrOldPatches.size(), 2u);
  const COldPatch& first = patch.m_arrOldPatches[0];
  const COldPatch& second = patch.m_arrOldPatches[1];
  EXPECT_EQ(first.m_nOldOffset, 0u);
  EXPECT_EQ(first.m_nNewOffset, 0u);
  // The piece ends at the changed byte and not at a block boundary: matches grow byte by byte
  // beyond the blocks they started from.
  EXPECT_EQ(first.m_nLength, k);
  EXPECT_EQ(second.m_nOldOffset, k + 1);
  EXPECT_EQ(second.m_nNewOffset, k + 1);
  EXPECT_EQ(second.m_nLength, text.size() - k - 1);
  ASSERT_EQ(patch.m_arrNewPatches.size(), 1u);
  EXPECT_EQ(patch.m_arrNewPatches[0].m_nNewOffset, k);
  EXPECT_EQ(patch.m_arrNewPatches[0].m_nLength, 1u);
  EXPECT_EQ(RebuildFromPieces(patch, oldData), newData);
  EXPECT_FALSE(patch.m_bNewFile);
  EXPECT_EQ(patch.m_strName, "sub\\f.txt");
  EXPECT_EQ(patch.m_nOldSum, CFilePatch::ByteSum(oldData.data(), oldData.size()));
  EXPECT_TRUE(patch.NeedsRecord());
  // The piece search counts for 90 of the 100 percent, reported after each old piece. With 8000
  // bytes and k = 4000 that would be 45 after the first piece and 90 after the second, which
  // reaches the end.
  EXPECT_EQ(sink_.filePercents, (std::vector<int>{int(k * 90 / text.size()), 90}));
  EXPECT_EQ(prompt_.waitDepth(), 0);

  const std::vector<std::string> lines = LogLines();
  const std::string plus(66, '+');
  // Old pieces are logged first with their total of text.size() - 1 bytes, which is k plus
  // text.size() - k - 1, then the new piece. The old file appears by its host path and the new one
  // by its stored name.
  const std::vector<std::string> expected = {
      "废弃补贴起始于旧文件的位置 ( " + OldPath() + " ): 0",
      "废弃补贴起始于新文件的位置 ( sub\\f.txt ): 0",
      "废弃补贴的大小：" + std::to_string(k),
      "废弃补贴起始于旧文件的位置 ( " + OldPath() + " ): " + std::to_string(k + 1),
      "废弃补贴起始于新文件的位置 ( sub\\f.txt ): " + std::to_string(k + 1),
      "废弃补贴的大小：" + std::to_string(text.size() - k - 1),
      plus,
      "合计补贴数目：2，总计大小：" + std::to_string(text.size() - 1),
      plus,
      "+++++++++++++++++++ 正在从新文件中创建补贴对象 +++++++++++++++++++",
      plus,
      plus,
      "更新补贴起始于新文件的位置 ( sub\\f.txt ): " + std::to_string(k),
      "更新补贴的大小：1",
      plus,
      "合计补贴数目：1，总计大小：1",
      plus,
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(DeltaBuilderTest, InsertionAtTheStartIsOneNewPieceBeforeTheOldContent) {
  const std::string text = TextLines(6000, 3);
  // These 41 bytes hold no line feed and are shorter than the 50 a block needs, so the first new
  // block mixes them with old text and has no equal. The match must start at a later block and
  // grow back to new offset 41.
  const std::string inserted = "INSERTED HEADER LINE WITHOUT A LINE FEED ";
  const Bytes oldData = ToBytes(text), newData = ToBytes(inserted + text);
  CFilePatch patch(ctx_);
  ASSERT_EQ(Build(&oldData, newData, patch), 1);
  // Backward growth reaches offset 0 of the old file and stops there, although the new file goes
  // on before the match.
  ASSERT_EQ(patch.m_arrOldPatches.size(), 1u);
  EXPECT_EQ(patch.m_arrOldPatches[0].m_nOldOffset, 0u);
  EXPECT_EQ(patch.m_arrOldPatches[0].m_nNewOffset, inserted.size());
  EXPECT_EQ(patch.m_arrOldPatches[0].m_nLength, text.size());
  ASSERT_EQ(patch.m_arrNewPatches.size(), 1u);
  EXPECT_EQ(patch.m_arrNewPatches[0].m_nNewOffset, 0u);
  EXPECT_EQ(patch.m_arrNewPatches[0].m_nLength, inserted.size());
  EXPECT_EQ(RebuildFromPieces(patch, oldData), newData);
}

TEST_F(DeltaBuilderTest, ContentWithoutAnchorIsOneBlock) {
  // Twelve letters only: no value qualifies, the anchor is byte 0, which never occurs, so each
  // file is a single block and any change sends the whole new file.
  std::string text;
  std::mt19937 rng(11);
  while (text.size() < 3000) text += "abcdefghijkl"[rng() % 12];
  std::string changed = text;
  changed[1500] = changed[1500] == 'a' ? 'b' : 'a';
  const Bytes oldData = ToBytes(text), newData = ToBytes(changed);
  CFilePatch patch(ctx_);
  ASSERT_EQ(Build(&oldData, newData, patch), 1);
  // A piece grows from a matched block, so without one even the 1500 equal bytes before the change
  // are sent again.
  EXPECT_TRUE(patch.m_arrOldPatches.empty());
  ASSERT_EQ(patch.m_arrNewPatches.size(), 1u);
  EXPECT_EQ(patch.m_arrNewPatches[0].m_nLength, changed.size());
}

TEST_F(DeltaBuilderTest, FileWithoutOldCounterpartTravelsWhole) {
  struct Case {
    const char* what;
    std::string content;
    size_t newPieces;
  };
  const Case cases[] = {{"five bytes", "hello", 1}, {"empty", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFilePatch patch(ctx_);
    ASSERT_EQ(Build(nullptr, ToBytes(c.content), patch), 1);
    EXPECT_TRUE(patch.m_bNewFile);
    EXPECT_EQ(patch.m_nOldSize, 0u);
    EXPECT_EQ(patch.m_nOldSum, 0u);
    EXPECT_EQ(patch.m_nNewSize, c.content.size());
    EXPECT_TRUE(patch.m_arrOldPatches.empty());
    ASSERT_EQ(patch.m_arrNewPatches.size(), c.newPieces);
    if (c.newPieces == 1) {
      EXPECT_EQ(patch.m_arrNewPatches[0].m_nLength, c.content.size());
    }
    // The empty file has no pieces, yet it needs a record, or nothing would tell that the file
    // exists.
    EXPECT_TRUE(patch.NeedsRecord());
  }
}

TEST_F(DeltaBuilderTest, LogsTheWholeNewFilePiece) {
  EnableLog();
  CFilePatch patch(ctx_);
  ASSERT_EQ(Build(nullptr, ToBytes("hello"), patch), 1);
  const std::string plus(66, '+');
  // The totals of the old pieces are logged even when there are none. Unlike the new piece found
  // by a search, the whole-file piece also gets a line with the size of the object.
  const std::vector<std::string> expected = {
      plus,
      "合计补贴数目：0，总计大小：0",
      plus,
      "+++++++++++++++++++ 正在从新文件中创建补贴对象 +++++++++++++++++++",
      plus,
      plus,
      "更新补贴起始于新文件的位置 ( sub\\f.txt ): 0",
      "更新补贴的大小：5",
      "补贴对象的大小：140",
      plus,
      "合计补贴数目：1，总计大小：5",
      plus,
  };
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(DeltaBuilderTest, RecordDecisionFollowsContentAndTimes) {
  const FileTimes same{
      .creation = 130000000000000000, .access = 130000000010000000, .write = 130000000020000000};
  FileTimes laterWrite = same;
  laterWrite.write += 10000000;
  FileTimes laterAccess = same;
  laterAccess.access += 10000000;
  struct Case {
    const char* what;
    std::string oldContent, newContent;
    FileTimes newTimes;
    bool needsRecord;
    // Follows equal content and not the record decision: with another write time the skip line is
    // logged and a record is needed all the same.
    bool skipLogged;
  };
  // "ab" and "ba" both sum to 195, so only comparing the bytes tells them apart. "a" followed by a
  // zero byte sums to 97 like "a" alone; the explicit length 2 keeps that zero byte in the string.
  const Case cases[] = {
      {"same content, same times", "same content", "same content", same, false, true},
      {"same content, other write time", "same content", "same content", laterWrite, true, true},
      // Reading a file moves its access time on Linux: it does not make a record.
      {"same content, other access time", "same content", "same content", laterAccess, false, true},
      // The byte sums and both times agree, but the bytes do not: the change must travel.
      {"bytes swapped, same sum and times", "ab", "ba", same, true, false},
      {"same sum, other size", std::string("a\0", 2), "a", same, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnableLog();
    // Removes the lines of the previous case, so that lines[0] belongs to this build. In the first
    // case there is no file, which fs::remove accepts.
    fs::remove(logFolder_ / "log.txt");
    oldFolder_.Write("sub/f.txt", c.oldContent);
    newFolder_.Write("sub/f.txt", c.newContent);
    // The times are set after both files are written, because writing would move them again.
    ASSERT_TRUE(SetFileTimes(OldPath(), same).ok());
    ASSERT_TRUE(SetFileTimes(NewPath(), c.newTimes).ok());
    CFilePatch patch(ctx_);
    ASSERT_EQ(patch.Build(OldPath(), NewPath(), newFolder_.str(), sink_), 1);
    EXPECT_EQ(patch.NeedsRecord(), c.needsRecord);
    EXPECT_EQ(patch.m_ftNewWrite, c.newTimes.write);
    // Expects the access time set above although Build itself reads the old file.
    EXPECT_EQ(patch.m_ftOldAccess, same.access);
    const auto lines = LogLines();
    const bool skipped = !lines.empty() && lines[0] == "正在跳过文件：f.txt。没有必要进行补丁！";
    EXPECT_EQ(skipped, c.skipLogged);
    if (c.skipLogged) {
      EXPECT_TRUE(patch.m_arrOldPatches.empty());
      EXPECT_TRUE(patch.m_arrNewPatches.empty());
      EXPECT_EQ(lines.size(), 1u);
    } else {
      EXPECT_EQ(RebuildFromPieces(patch, ToBytes(c.oldContent)), ToBytes(c.newContent));
    }
  }
}

TEST_F(DeltaBuilderTest, CancelDuringThePieceSearchAsksAndObeys) {
  const std::string text = TextLines(8000, 4);
  std::string changed = text;
  size_t k = text.size() / 2;
  while (changed[k] == '\n') ++k;
  // TextLines yields letters, blanks and line feeds, so '#' is sure to be a change and matches
  // nothing in the old file.
  changed[k] = '#';
  const Bytes oldData = ToBytes(text), newData = ToBytes(changed);
  const std::string question =
      "如果你取消了 Trelmont 补丁构造进程，补丁文件 \n将不会被创建！请三思而行。\n\n"
      "你真的想要取消此进程吗？";

  {
    SCOPED_TRACE("Yes");
    sink_ = ScriptedSink();
    // The first poll comes once a piece is found but before it is stored or its percentage
    // reported, which is why both lists are empty below.
    sink_.CancelAtPoll(1);
    prompt_.QueueAnswer(true);
    CFilePatch patch(ctx_);
    EXPECT_EQ(Build(&oldData, newData, patch), -1);
    ASSERT_EQ(prompt_.shown().size(), 1u);
    EXPECT_EQ(prompt_.shown()[0].kind, test::ShownBox::kYesNo);
    EXPECT_EQ(prompt_.shown()[0].text, question);
    EXPECT_EQ(prompt_.shown()[0].caption, "");
    EXPECT_EQ(prompt_.shown()[0].owner, PromptOwner::kProgress);
    EXPECT_TRUE(patch.m_arrOldPatches.empty()) << "the piece asked about is discarded";
    EXPECT_TRUE(patch.m_pNewData.empty());
    EXPECT_TRUE(sink_.filePercents.empty());
  }
  {
    SCOPED_TRACE("No");
    prompt_.Clear();
    // A fresh sink restarts the count of polls, so the cancel at poll 1 and the total below refer
    // to this build.
    sink_ = ScriptedSink();
    sink_.CancelAtPoll(1);
    prompt_.QueueAnswer(false);
    CFilePatch patch(ctx_);
    EXPECT_EQ(Build(&oldData, newData, patch), 1);
    EXPECT_EQ(prompt_.shown().size(), 1u);
    EXPECT_EQ(patch.m_arrOldPatches.size(), 2u);
    // One poll for each of the two old pieces: after "No" the search goes on from where it asked,
    // keeps the piece and asks no second time.
    EXPECT_EQ(sink_.polls, 2);
    EXPECT_EQ(RebuildFromPieces(patch, oldData), newData);
  }
}

TEST_F(DeltaBuilderTest, LargeContentsGetTheirSumsAndDigestsBesideThePieceSearch) {
  // Above ContentDigests::kThreadFrom the sums and digests come from other threads (one for both
  // contents with two workers, one each with more, none with one): changed, equal and cancelled
  // builds all take them (or give them up) before the contents go.
  std::mt19937 rng(5);
  // That is 1572864 bytes; `changed` gets 77 more, so the two come to 3145805 bytes, which the
  // assertion below holds against the threshold.
  Bytes oldData(size_t(3) << 19);
  for (uint8_t& b : oldData) b = uint8_t(rng() % 7 == 0 ? '\n' : 'a' + rng() % 26);
  Bytes changed = oldData;
  // Flipping a bit changes the byte whatever it was. The insertion that follows lies before it and
  // moves the change from offset 524288 to 524365.
  changed[changed.size() / 3] ^= 0x40;
  changed.insert(changed.begin() + 1000, 77, uint8_t('#'));
  ASSERT_GE(oldData.size() + changed.size(), ContentDigests::kThreadFrom);
  // Equal contents are measured once for both; with equal write times the file needs no record,
  // and goes without digests.
  const struct {
    const char* what;
    bool same;
    bool newerWrite;
  } cases[] = {{"changed", false, false},
               {"same content, newer write time", true, true},
               {"same content, same times", true, false}};
  for (const auto& c : cases) {
    for (unsigned workers : {1u, 2u, 4u}) {
      SCOPED_TRACE(c.what + std::string(", workers: ") + std::to_string(workers));
      ctx_.workers = workers;
      const Bytes& newData = c.same ? oldData : changed;
      oldFolder_.Write("sub/f.txt", oldData);
      newFolder_.Write("sub/f.txt", newData);
      // The three times are creation, access and write; `newer` differs from `older` in the write
      // time alone, and only in the case that asks for it.
      constexpr FileTime kTime = 130000000000000000;
      const FileTimes older{kTime, kTime, kTime};
      const FileTimes newer{kTime, kTime, c.newerWrite ? kTime + 10000000 : kTime};
      ASSERT_TRUE(SetFileTimes(OldPath(), older).ok());
      ASSERT_TRUE(SetFileTimes(NewPath(), newer).ok());
      CFilePatch patch(ctx_);
      // Asks for the digests and must be set before Build, which fills them in.
      patch.m_bHasHashes = true;
      ASSERT_EQ(patch.Build(OldPath(), NewPath(), newFolder_.str(), sink_), 1);
      EXPECT_EQ(patch.m_bSameContent, c.same);
      EXPECT_EQ(patch.NeedsRecord(), !c.same || c.newerWrite);
      EXPECT_EQ(patch.m_nOldSum, CFilePatch::ByteSum(oldData.data(), oldData.size()));
      EXPECT_EQ(patch.m_nNewSum, CFilePatch::ByteSum(newData.data(), newData.size()));
      if (patch.NeedsRecord()) {
        // Contents of more than one MiB: their chunked digests.
        EXPECT_EQ(patch.m_oldHash, test::ChunkedDigestByHand(oldData.data(), oldData.size()));
        EXPECT_EQ(patch.m_newHash, test::ChunkedDigestByHand(newData.data(), newData.size()));
      } else {
        // With no record to carry them the digests keep their initial value, although they were
        // asked for.
        EXPECT_EQ(patch.m_oldHash, Sha256Digest{});
        EXPECT_EQ(patch.m_newHash, Sha256Digest{});
      }
      if (!c.same) {
        EXPECT_EQ(RebuildFromPieces(patch, oldData), newData);
      }
    }
  }
  {
    SCOPED_TRACE("fine builder, its search beside the classic rules");
    // From here on ctx_.workers is still 4 from the last round above, so this build and the
    // cancelled one run with threads.
    CFilePatch patch(ctx_);
    patch.m_bFineBuilder = true;
    ASSERT_EQ(Build(&oldData, changed, patch), 1);
    EXPECT_EQ(RebuildFromPieces(patch, oldData), changed);
  }
  sink_ = ScriptedSink();
  sink_.CancelAtPoll(1);
  prompt_.QueueAnswer(true);
  CFilePatch cancelled(ctx_);
  cancelled.m_bHasHashes = true;
  EXPECT_EQ(Build(&oldData, changed, cancelled), -1);
  // The contents are released on cancel too, so the threads measuring them have to be done with
  // them by then.
  EXPECT_TRUE(cancelled.m_pOldData.empty());
}

TEST_F(DeltaBuilderTest, NameIsRelativeToTheNewFolderInStoredForm) {
  newFolder_.Write("sub/b.dll", "x");
  // A slash at the end of the folder must neither stay in the stored name nor cost it a character.
  for (const std::string& folder : {newFolder_.str(), newFolder_.str() + "/"}) {
    SCOPED_TRACE(folder);
    CFilePatch patch(ctx_);
    ASSERT_EQ(patch.Build(oldFolder_.str() + "/sub/b.dll", (newFolder_ / "sub/b.dll").string(),
                          folder, sink_),
              1);
    EXPECT_EQ(patch.m_strName, "sub\\b.dll");
  }
  // The old file does not exist here; that makes the file a new one and shows no message.
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(DeltaBuilderTest, RefusedFilesShowTheirMessageAndFail) {
  // A host that allows a backslash in a name would make this file look like "name.txt" in a folder
  // "odd" once stored, since stored names use the backslash as separator.
  const fs::path backslash = newFolder_.Write("odd\\name.txt", "x");
  const fs::path huge = newFolder_ / "huge.bin";
  { std::ofstream(huge).flush(); }
  // 4294967296 bytes is one more than 32 bits can hold. resize_file needs an existing file, hence
  // the empty one created before.
  fs::resize_file(huge, uint64_t(1) << 32);  // sparse: refused from its size, never read
  struct Case {
    const char* what;
    std::string newPath;
    std::string folder;
    std::string messageStart;
  };
  // The last case passes the file with the backslash again but expects the folder message, so the
  // folder check comes before the check of the name.
  const Case cases[] = {
      {"new file missing", (newFolder_ / "missing.txt").string(), newFolder_.str(),
       "无法打开这个文件：\n" + (newFolder_ / "missing.txt").string()},
      {"backslash in a host name", backslash.string(), newFolder_.str(), "文件名中含有反斜杠"},
      {"4 GiB", huge.string(), newFolder_.str(), std::string(format_limits::kFileTooLarge)},
      {"outside the new folder", backslash.string(), oldFolder_.str(), "下列文件不在新文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompt_.Clear();
    FaultyFileSystem files;  // counts the calls
    RunContext counted{prompt_, log_, files};
    CFilePatch patch(counted);
    EXPECT_EQ(patch.Build(oldFolder_.str() + "/x", c.newPath, c.folder, sink_), 0);
    ASSERT_EQ(prompt_.shown().size(), 1u);
    // rfind from position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(prompt_.shown()[0].text.rfind(c.messageStart, 0), 0u) << prompt_.shown()[0].text;
    EXPECT_EQ(prompt_.shown()[0].caption, kErrorCaption);
    EXPECT_TRUE(patch.m_pNewData.empty());
    EXPECT_EQ(files.Calls(FileOp::kRead) + files.Calls(FileOp::kMap), 0) << "nothing is read";
  }
}

TEST_F(DeltaBuilderTest, ManyIdenticalBlocksStayLinear) {
  // 20 MB of one 64-byte block: every block has the same sum. A tree keyed by sums alone would be
  // a chain of 300 000 nodes, walked once per insert; the index compares each block with a
  // handful of others at most.
  std::string block;
  for (int i = 0; i < 64; ++i) block += char(64 + i);
  Bytes oldData;
  oldData.reserve(20 << 20);
  while (oldData.size() < (20u << 20)) oldData.insert(oldData.end(), block.begin(), block.end());
  Bytes newData = oldData;
  // Seven bytes into a repetition, where the pattern holds 'G'; '!' is not in the pattern, so no
  // block covering k has an equal.
  const size_t k = newData.size() / 2 + 7;
  newData[k] = '!';

  CFilePatch patch(ctx_);
  ASSERT_EQ(Build(&oldData, newData, patch), 1);
  ASSERT_EQ(patch.m_arrOldPatches.size(), 2u);
  EXPECT_EQ(patch.m_arrOldPatches[0].m_nLength, k);
  // The match after the change is the earliest equal block, near the start of the old file.
  EXPECT_LT(patch.m_arrOldPatches[1].m_nOldOffset, 128u);
  EXPECT_EQ(RebuildFromPieces(patch, oldData), newData);
  ASSERT_NE(patch.m_pBlockTree, nullptr);
  // 20971520 / 50 gives 419430, an upper estimate of the block count, so the limit is 838860
  // comparisons. Walking a chain of 327680 equal sums per insert would take some 50 billion.
  const size_t blocks = oldData.size() / 50;  // no block is shorter than 50 bytes
  EXPECT_LE(patch.m_pBlockTree->Comparisons(), 2 * blocks);
}

// Builds, writes the record, reads it back and applies it by hand from the work file.
TEST_F(DeltaBuilderTest, SeededRoundTripRebuildsTheNewFile) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Old content: random runs of text and binary, so that the anchor and the blocks vary.
    Bytes oldData;
    const size_t size = 1000 + rng() % 200000;
    while (oldData.size() < size) {
      if (rng() % 2) {
        std::string lines = TextLines(200 + rng() % 3000, rng());
        oldData.insert(oldData.end(), lines.begin(), lines.end());
      } else {
        for (size_t n = rng() % 2000; n > 0; --n) oldData.push_back(uint8_t(rng()));
      }
    }
    // New content: the old one with insertions, deletions, replacements and moved ranges.
    Bytes newData = oldData;
    for (int edits = 1 + rng() % 20; edits > 0; --edits) {
      // Adding 1 lets an edit land at the very end and keeps the divisor above zero even if
      // deletions have emptied the content.
      const size_t at = rng() % (newData.size() + 1);
      switch (rng() % 4) {
        case 0:
          for (size_t n = 1 + rng() % 300; n > 0; --n) newData.insert(newData.begin() + at, rng());
          break;
        case 1:
          newData.erase(newData.begin() + at,
                        newData.begin() + std::min(newData.size(), at + rng() % 500));
          break;
        case 2: {
          const size_t end = std::min<size_t>(newData.size(), at + 1 + rng() % 50);
          // XOR with a value other than zero changes each byte in the range, so the replacement is
          // never a copy of what was there. If `at` is the end, the loop does nothing.
          for (size_t i = at; i < end; ++i) newData[i] ^= 0x5A;
          break;
        }
        default: {
          const size_t from = rng() % oldData.size();
          const size_t n = std::min<size_t>(oldData.size() - from, rng() % 4000);
          // The range comes from oldData, not newData, because a vector must not insert a range of
          // its own elements. oldData has at least 1000 bytes, so the remainder above is defined.
          newData.insert(newData.begin() + at, oldData.begin() + from, oldData.begin() + from + n);
        }
      }
    }

    CFilePatch built(ctx_);
    ASSERT_EQ(Build(&oldData, newData, built), 1);
    EXPECT_EQ(RebuildFromPieces(built, oldData), newData);
    auto work = File::Open(logFolder_ / "work.tlm", OpenMode::kCreateReadWrite);
    ASSERT_TRUE(work.ok());
    ASSERT_EQ(RecordWriter(*work, ctx_).Write(built), 1);
    // Writing leaves the position behind the record; reading has to start at its first byte.
    ASSERT_TRUE(work->Seek(0).ok());

    // The reader accepts what the builder writes (its checks of the pieces included).
    CFilePatch read(ctx_);
    RecordReader reader(*work, 1, ctx_);
    ASSERT_EQ(reader.Next(read), 1);
    // Reading one record must use up the work file to its last byte, which also rules out
    // leftovers from the previous seed under the same name.
    EXPECT_EQ(*work->Tell(), *work->Size());
    EXPECT_EQ(read.m_nNewSize, newData.size());
    EXPECT_EQ(read.m_nOldSum, CFilePatch::ByteSum(oldData.data(), oldData.size()));
    Bytes rebuilt(read.m_nNewSize, 0);
    PieceCursor pieces(read, *work);
    Status st = Status::Ok();
    for (COldPatch p; pieces.NextOld(p, &st);) {
      std::copy_n(oldData.begin() + p.m_nOldOffset, p.m_nLength, rebuilt.begin() + p.m_nNewOffset);
    }
    // The new pieces are gathered before their data is read, because the seeks below move the
    // position in the same file the cursor was given.
    std::vector<CNewPatch> newPieces;
    for (CNewPatch p; pieces.NextNew(p, &st);) newPieces.push_back(p);
    // Both loops also end when the cursor fails, so the status is checked before the pieces are
    // relied on.
    ASSERT_TRUE(st.ok()) << st.message();
    for (const CNewPatch& p : newPieces) {
      ASSERT_TRUE(work->Seek(p.m_nDataPos).ok());
      ASSERT_TRUE(work->ReadExact(rebuilt.data() + p.m_nNewOffset, p.m_nLength).ok());
    }
    EXPECT_EQ(rebuilt, newData);
    EXPECT_EQ(CFilePatch::ByteSum(rebuilt.data(), rebuilt.size()), read.m_nNewSum);
    EXPECT_TRUE(prompt_.shown().empty());
  }
}

}  // namespace
}  // namespace tlm
