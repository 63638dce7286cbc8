// The xz packing of the second format's streams: several streams packed at once in blocks read
// back as what went in, through the one-thread and the threaded decoder; the bytes do not
// depend on the thread count or the memory budget; an empty stream is a valid one.

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/xz_stream.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

constexpr uint64_t kBlock = 256 * 1024;

// Mostly zeros with a few small values (as difference bytes are), then text-like bytes.
std::string Stream(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    if (i < size / 2) {
      if (random() % 9 == 0) out[i] = static_cast<char>(1 + random() % 4);
    } else {
      out[i] = static_cast<char>('a' + random() % 6);
    }
  }
  return out;
}

struct Packed {
  std::vector<std::string> streams;  // the packed bytes of each job
  Status status = Status::Ok();
  uint64_t peak = 0;  // the most the blocks took of the gate at once
};

Packed PackAll(const test::TempFolder& tmp, const std::vector<std::string>& contents,
               const std::vector<XzContent>& kinds, uint64_t blockBytes, unsigned threads,
               uint64_t budget, const std::string& tag) {
  std::vector<File> raws, outs;
  std::vector<XzStreamJob> jobs(contents.size());
  for (size_t k = 0; k < contents.size(); ++k) {
    tmp.Write(tag + std::to_string(k) + ".raw", contents[k]);
    auto raw = File::Open(tmp / (tag + std::to_string(k) + ".raw"), OpenMode::kRead);
    auto out = File::Open(tmp / (tag + std::to_string(k) + ".xz"), OpenMode::kCreateReadWrite);
    EXPECT_TRUE(raw && out);
    raws.push_back(std::move(*raw));
    outs.push_back(std::move(*out));
  }
  for (size_t k = 0; k < contents.size(); ++k) {
    jobs[k].raw = &raws[k];
    jobs[k].size = contents[k].size();
    jobs[k].out = &outs[k];
    jobs[k].blockBytes = blockBytes;
    jobs[k].content = kinds[k];
  }
  Packed packed;
  MemoryGate gate(budget);
  packed.status = XzPackStreams(jobs, threads, gate);
  packed.peak = gate.Peak();
  EXPECT_EQ(gate.Taken(), 0u);  // every share given back
  for (size_t k = 0; k < contents.size(); ++k) {
    EXPECT_TRUE(jobs[k].status);
    EXPECT_TRUE(outs[k].Close());
    packed.streams.push_back(test::ReadText(tmp / (tag + std::to_string(k) + ".xz")));
  }
  return packed;
}

std::string Unpack(const test::TempFolder& tmp, const std::string& packed, unsigned threads) {
  tmp.Write("unpack.xz", packed);
  auto file = File::Open(tmp / "unpack.xz", OpenMode::kRead);
  EXPECT_TRUE(file);
  XzReader reader;
  EXPECT_TRUE(reader.Open(*file, 0, packed.size(), threads));
  std::string out;
  std::vector<char> buffer(100000);
  for (;;) {
    size_t got = 0;
    Status st = reader.Read(buffer.data(), buffer.size(), &got);
    EXPECT_TRUE(st) << st.message();
    if (!st || got == 0) break;
    out.append(buffer.data(), got);
  }
  return out;
}

// The number of blocks the stored stream's index lists.
uint64_t BlockCount(const std::string& packed) {
  lzma_stream_flags footer{};
  const auto* end = reinterpret_cast<const uint8_t*>(packed.data()) + packed.size();
  EXPECT_EQ(lzma_stream_footer_decode(&footer, end - LZMA_STREAM_HEADER_SIZE), LZMA_OK);
  lzma_index* index = nullptr;
  uint64_t memlimit = UINT64_MAX;
  size_t at = 0;
  const auto* start = end - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  EXPECT_EQ(lzma_index_buffer_decode(&index, &memlimit, nullptr, start, &at,
                                     static_cast<size_t>(footer.backward_size)),
            LZMA_OK);
  const uint64_t blocks = lzma_index_block_count(index);
  lzma_index_end(index, nullptr);
  return blocks;
}

TEST(XzPackTest, StreamsPackedAtOnceInBlocksReadBackTheSameWhateverTheThreads) {
  test::TempFolder tmp;
  // 3 blocks and a part, one short block, an empty stream, and 2 blocks of literals.
  const std::vector<std::string> contents = {Stream(3 * kBlock + 12345, 1), Stream(70000, 2), "",
                                             Stream(2 * kBlock, 4)};
  const std::vector<XzContent> kinds = {XzContent::kDifferences, XzContent::kGeneral,
                                        XzContent::kGeneral, XzContent::kLiterals};
  // One thread, any budget; four threads with room for all; four threads with room for one;
  // four threads with room for about two encoders of the larger kind.
  const Packed one = PackAll(tmp, contents, kinds, kBlock, 1, 0, "a");
  const Packed wide = PackAll(tmp, contents, kinds, kBlock, 4, uint64_t{1} << 32, "b");
  const Packed tight = PackAll(tmp, contents, kinds, kBlock, 4, 1, "c");
  const uint64_t two = uint64_t{30} << 20;
  const Packed some = PackAll(tmp, contents, kinds, kBlock, 4, two, "d");
  ASSERT_TRUE(one.status && wide.status && tight.status && some.status);
  // A share larger than the budget is taken alone, never beside another.
  EXPECT_GT(wide.peak, two);
  EXPECT_LE(some.peak, two);
  EXPECT_EQ(tight.peak, one.peak);
  const uint64_t blocks[] = {4, 1, 0, 2};
  for (size_t k = 0; k < contents.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(wide.streams[k], one.streams[k]);
    EXPECT_EQ(tight.streams[k], one.streams[k]);
    EXPECT_EQ(some.streams[k], one.streams[k]);
    EXPECT_EQ(BlockCount(one.streams[k]), blocks[k]);
    EXPECT_EQ(Unpack(tmp, one.streams[k], 1), contents[k]);
    EXPECT_EQ(Unpack(tmp, one.streams[k], 4), contents[k]);
  }
}

TEST(XzPackTest, ACompressedFileIsOneBlock) {
  test::TempFolder tmp;
  const std::string content = Stream(300000, 3);
  tmp.Write("raw", content);
  auto raw = File::Open(tmp / "raw", OpenMode::kRead);
  auto out = File::Open(tmp / "best.xz", OpenMode::kCreateReadWrite);
  ASSERT_TRUE(raw && out);
  ASSERT_TRUE(XzCompressFile(*raw, content.size(), *out, XzContent::kBest));
  ASSERT_TRUE(out->Close());
  const std::string packed = test::ReadText(tmp / "best.xz");
  EXPECT_EQ(BlockCount(packed), 1u);
  EXPECT_EQ(Unpack(tmp, packed, 2), content);
}

}  // namespace
}  // namespace tlm
