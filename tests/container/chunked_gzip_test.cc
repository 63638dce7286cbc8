// The gzip member made of chunks deflated apart: one standard member that zlib reads back to the
// input, whatever the chunk seams, the content and the levels; and a patch compressed that way
// reads back through the container.

#include "container/chunked_gzip.h"

#include "container_fixture.h"

namespace tlm::test {
namespace {

// zlib's inflate of one gzip member that must end exactly at the stream's last byte.
std::string InflateOneMember(const std::string& stream, size_t expectedSize) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::string out(expectedSize + 1, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

std::string Content(int kind, size_t size, uint32_t seed) {
  std::string data;
  switch (kind) {
    case 0:  // incompressible: stored blocks
      return RandomBytes(size, seed);
    case 1:  // text
      for (size_t i = 0; data.size() < size; ++i) data += "line " + std::to_string(i * seed % 613);
      break;
    default:  // runs and random stretches by turns
      while (data.size() < size) {
        data += std::string(seed % 300 + 1, char(seed));
        data += RandomBytes(seed % 97, seed);
        seed = seed * 1103515245 + 12345;
      }
  }
  data.resize(size);
  return data;
}

std::string Compress(const std::string& data, const ChunkedGzipPlan& plan) {
  std::string out(ChunkedGzipBound(data.size(), plan), '\0');
  const size_t made = ChunkedGzip(reinterpret_cast<const uint8_t*>(data.data()), data.size(), plan,
                                  reinterpret_cast<uint8_t*>(out.data()), out.size());
  out.resize(made);
  return out;
}

TEST(ChunkedGzipTest, ChunksJoinIntoOneMemberThatReadsBackAtEverySeam) {
  struct Plan {
    int level;
    size_t slowBytes;
  };
  // A chunk's stream may end at any bit of a byte, so sizes run over a range at each chunk size;
  // the partly slow plans mix levels across the seams.
  for (const Plan p : {Plan{11, SIZE_MAX}, Plan{12, 3000}, Plan{9, 0}}) {
    for (size_t chunk : {size_t(1000), size_t(4096), size_t(70000)}) {
      for (int kind = 0; kind < 3; ++kind) {
        for (size_t size : {size_t(0), size_t(1), chunk - 1, chunk, chunk + 1, 3 * chunk + 17,
                            7 * chunk + chunk / 3}) {
          ChunkedGzipPlan plan;
          plan.level = p.level;
          plan.slowBytes = p.slowBytes;
          plan.chunkSize = chunk;
          const std::string data = Content(kind, size, uint32_t(size + chunk + kind));
          const std::string stream = Compress(data, plan);
          ASSERT_GT(stream.size(), 18u) << size << " " << chunk << " " << kind;
          EXPECT_EQ(InflateOneMember(stream, data.size()), data)
              << size << " " << chunk << " " << kind << " " << p.level;
        }
      }
    }
  }
}

// Which worker deflates which chunk never shows in the member.
TEST(ChunkedGzipTest, TheMemberDoesNotDependOnTheWorkers) {
  const std::string data = Content(2, 200000, 9);
  ChunkedGzipPlan plan;
  plan.level = 12;
  plan.slowBytes = 70000;
  plan.chunkSize = 16384;
  plan.workers = 1;
  const std::string one = Compress(data, plan);
  for (unsigned workers : {2u, 3u, 8u, 64u}) {
    plan.workers = workers;
    EXPECT_TRUE(Compress(data, plan) == one) << workers;
  }
  EXPECT_EQ(InflateOneMember(one, data.size()), data);
}

TEST(ChunkedGzipTest, AnOutputShorterThanTheBoundIsRefused) {
  ChunkedGzipPlan plan;
  plan.chunkSize = 1000;
  const std::string data = Content(1, 5000, 3);
  std::string out(ChunkedGzipBound(data.size(), plan) - 1, '\0');
  EXPECT_EQ(ChunkedGzip(reinterpret_cast<const uint8_t*>(data.data()), data.size(), plan,
                        reinterpret_cast<uint8_t*>(out.data()), out.size()),
            0u);
}

class ChunkedPatchTest : public ContainerTest {
 protected:
  void ReadsBackAtLevel(int level);
};

// A document of several chunks, compressed at the default level, at a slow level for a share of
// it or at the slowest level for all of it, is one member that gzread and the container's reader
// take back byte for byte.
TEST_F(ChunkedPatchTest, APatchOfEveryLevelReadsBackThroughGzreadAndTheContainer) {
  for (int level : {CPatchDoc::kDocumentLevel, 11, CPatchDoc::kBestLevel}) {
    SCOPED_TRACE(level);
    ReadsBackAtLevel(level);
  }
}

void ChunkedPatchTest::ReadsBackAtLevel(int level) {
  // Three new files: random bytes, text, and runs by turns with random stretches.
  ByteBuilder b;
  for (int kind = 0; kind < 3; ++kind) {
    const std::string data = Content(kind, 900000 + size_t(kind) * 1234, uint32_t(kind + 5));
    const uint32_t n = static_cast<uint32_t>(data.size());
    b.Field("file", 8).U16(6).Field("f" + std::to_string(kind) + ".bin", 6);
    b.U32(1).U32(0).U32(0).U32(0).U32(n).U64(0).U64(0).U64(0).U32(0).U32(1);
    b.Field("newptch", 8).U32(0).U32(n).Bytes(data);
  }
  const std::string body = b.str();
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  if (level != CPatchDoc::kDocumentLevel) {
    doc.SetCompressionLevel(level, level == CPatchDoc::kBestLevel ? UINT64_MAX : 1 << 20,
                            UINT64_MAX);
  }
  ASSERT_EQ(doc.WriteHeader(PatchHeader()), 1);
  ASSERT_TRUE(doc.PatchFile().WriteAll(body.data(), body.size()));
  for (int i = 0; i < 3; ++i) doc.AddFileRecord();
  ASSERT_EQ(doc.FinishPatch(false), 1);

  const std::string stream = ReadText(PatchPath()).substr(8);
  const std::string document = InflateOneMember(stream, 732 + body.size());
  ASSERT_EQ(document.size(), 732 + body.size());
  EXPECT_EQ(document.substr(732), body);

  m_folder.Write("stream.gz", stream);
  gzFile in = gzopen((m_folder / "stream.gz").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string read(document.size() + 100, '\0');
  const int got = gzread(in, read.data(), static_cast<unsigned>(read.size()));
  ASSERT_EQ(gzclose(in), Z_OK);
  ASSERT_EQ(got, static_cast<int>(document.size()));
  read.resize(size_t(got));
  EXPECT_EQ(read, document);
  std::filesystem::remove(m_folder / "stream.gz");

  CPatchDoc reader(m_ctx);
  reader.SetPathName(PatchPath());
  ASSERT_EQ(reader.OpenPatch(), 1);
  EXPECT_EQ(ReadText(reader.WorkPath()), document);
  EXPECT_EQ(reader.GetFileRecords(), 3);
  reader.ClosePatch();
  EXPECT_TRUE(m_prompt.shown().empty());
}

}  // namespace
}  // namespace tlm::test
