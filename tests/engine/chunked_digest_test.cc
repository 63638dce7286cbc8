// The chunked digest: every way of working it out (one thread, bytes in memory on several
// threads, chunks handed to helper threads, a file read on several threads) gives the digest
// worked out by hand, at the sizes around a chunk's boundaries.

#include "engine/chunked_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/file_patch.h"
#include "platform/file_io.h"
#include "support/chunked_reference.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

std::string Content(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

uint32_t Sum(const std::string& s) {
  return CFilePatch::ByteSum(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Sizes: empty, one byte, a chunk less one, a chunk, a chunk and one, and several chunks with a
// short last one.
const size_t kSizes[] = {0,
                         1,
                         kDigestChunk - 1,
                         kDigestChunk,
                         kDigestChunk + 1,
                         2 * kDigestChunk,
                         3 * kDigestChunk + 12345};

TEST(ChunkedDigestTest, EveryWayGivesTheDigestWorkedOutByHand) {
  test::TempFolder tmp;
  for (size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string content = Content(size, static_cast<unsigned>(size));
    const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
    const Sha256Digest expected = test::ChunkedDigestByHand(content);
    if (!SpansChunks(size)) {
      EXPECT_EQ(expected, Sha256::Of(bytes, size));
    }

    // One thread, the bytes in pieces that straddle the chunks' boundaries.
    ChunkedSha256 serial;
    for (size_t at = 0; at < size; at += 300007) {
      serial.Update(bytes + at, std::min<size_t>(300007, size - at));
    }
    EXPECT_EQ(serial.Final(), expected);
    serial.Update(bytes, size);  // starts afresh after Final()
    EXPECT_EQ(serial.Final(), expected);

    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      EXPECT_EQ(ChunkedSha256Of(bytes, size, threads), expected);

      ChunkHasher hasher(threads);
      for (size_t at = 0; at < size; at += kDigestChunk) {
        hasher.Add(bytes + at, std::min(kDigestChunk, size - at));
      }
      ChunkedMeasure handed = hasher.Final();
      EXPECT_EQ(handed.size, size);
      EXPECT_EQ(handed.sum, Sum(content));
      EXPECT_EQ(handed.hash, expected);

      // As a check reads a file: one byte more than expected, which the file does not have.
      auto file = File::Open(tmp.Write("f.bin", content), OpenMode::kRead);
      ASSERT_TRUE(file.ok());
      ChunkedMeasure read;
      ASSERT_TRUE(MeasureChunksAt(*file, uint64_t(size) + 1, threads, &read).ok());
      EXPECT_EQ(read.size, size);
      EXPECT_EQ(read.sum, Sum(content));
      EXPECT_EQ(read.hash, expected);
    }
  }
}

TEST(ChunkedDigestTest, AFileReadUpToALimitIsMeasuredUpToIt) {
  // What a check of a file that grew sees: its first `limit` bytes, whatever follows.
  test::TempFolder tmp;
  const std::string content = Content(4 * kDigestChunk, 7);
  auto file = File::Open(tmp.Write("f.bin", content), OpenMode::kRead);
  ASSERT_TRUE(file.ok());
  const size_t limit = 2 * kDigestChunk + 1;
  ChunkedMeasure read;
  ASSERT_TRUE(MeasureChunksAt(*file, limit, 4, &read).ok());
  EXPECT_EQ(read.size, limit);
  EXPECT_EQ(read.hash, test::ChunkedDigestByHand(content.substr(0, limit)));
}

TEST(ChunkedDigestTest, TheSharedBudgetOfBuffersIsHandedOutOnceAndGivenBack) {
  {
    const ChunkBudget all(kSharedChunkBuffers + 5);
    EXPECT_EQ(all.Granted(), kSharedChunkBuffers);
    const ChunkBudget none(3);
    EXPECT_EQ(none.Granted(), 0u);

    // With the budget spent a file is still read whole, on the caller's thread alone.
    test::TempFolder tmp;
    const std::string content = Content(3 * kDigestChunk + 5, 9);
    auto file = File::Open(tmp.Write("f.bin", content), OpenMode::kRead);
    ASSERT_TRUE(file.ok());
    ChunkedMeasure read;
    ASSERT_TRUE(MeasureChunksAt(*file, content.size() + 1, 8, &read).ok());
    EXPECT_EQ(read.size, content.size());
    EXPECT_EQ(read.hash, test::ChunkedDigestByHand(content));
  }
  const ChunkBudget again(kSharedChunkBuffers);
  EXPECT_EQ(again.Granted(), kSharedChunkBuffers);
}

}  // namespace
}  // namespace tlm
