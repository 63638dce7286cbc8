// A gzip member inflated in pieces on workers gives the bytes and the outcome the serial inflater
// gives: for our chunked members (taken in pieces), for members with markers that are no seams or
// seams with history behind them (decoded again), for members without markers (not taken), and
// for damaged and cut members (refused alike).

#include "container/parallel_inflate.h"

#include "container/chunked_gzip.h"
#include "container/gzip_inflater.h"
#include "container_fixture.h"

namespace tlm::test {
namespace {

enum class Outcome { kDone, kDamaged, kCutShort };

struct Decoded {
  Outcome outcome = Outcome::kDone;
  std::string bytes;
  size_t parallel = 0, redone = 0;
};

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The serial inflater over one member.
Decoded Serial(const std::string& stream) {
  Decoded d;
  GzipInflater inflater;
  inflater.StartMember();
  inflater.SetInput(Bytes(stream), stream.size());
  std::string out(1 << 16, '\0');
  for (;;) {
    size_t made = 0;
    const GzipInflater::Step step =
        inflater.Inflate(reinterpret_cast<uint8_t*>(out.data()), out.size(), &made);
    if (step == GzipInflater::Step::kDamaged) {
      d.outcome = Outcome::kDamaged;
      return d;
    }
    d.bytes.append(out.data(), made);
    if (step == GzipInflater::Step::kMemberEnd) return d;
    if (made < out.size() && inflater.AvailIn() == 0) {
      d.outcome = Outcome::kCutShort;
      return d;
    }
  }
}

Decoded InPieces(const std::string& stream, unsigned workers) {
  Decoded d;
  const PieceInflateResult r =
      InflateMemberInPieces(Bytes(stream), stream.size(), workers, [&](const uint8_t* p, size_t n) {
        d.bytes.append(reinterpret_cast<const char*>(p), n);
        return true;
      });
  EXPECT_NE(r.kind, PieceInflateResult::kUnsuitable);
  EXPECT_NE(r.kind, PieceInflateResult::kStopped);
  if (r.kind == PieceInflateResult::kDone) {
    EXPECT_EQ(r.memberEnd, stream.size());
  }
  d.outcome = r.kind == PieceInflateResult::kDamaged    ? Outcome::kDamaged
              : r.kind == PieceInflateResult::kCutShort ? Outcome::kCutShort
                                                        : Outcome::kDone;
  d.parallel = r.piecesInParallel;
  d.redone = r.piecesRedone;
  return d;
}

std::string Mixed(size_t size, uint32_t seed) {
  std::string data;
  while (data.size() < size) {
    data += "record " + std::to_string(seed % 9973) + " ";
    data += std::string(seed % 200 + 1, char(seed));
    data += RandomBytes(seed % 3000, seed);
    seed = seed * 1103515245 + 12345;
  }
  data.resize(size);
  return data;
}

std::string Chunked(const std::string& data, size_t chunkSize) {
  ChunkedGzipPlan plan;
  plan.chunkSize = chunkSize;
  plan.workers = 4;
  std::string out(ChunkedGzipBound(data.size(), plan), '\0');
  out.resize(ChunkedGzip(Bytes(data), data.size(), plan, reinterpret_cast<uint8_t*>(out.data()),
                         out.size()));
  return out;
}

// zlib's gzip writer, with a sync flush every `flushEvery` bytes (0: none). A sync flush leaves
// the marker on a true seam, but the blocks after it refer back across it.
std::string ZlibGzip(const std::string& data, size_t flushEvery) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, uLong(data.size())) + data.size() / 100 + 1024, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  const size_t step = flushEvery ? flushEvery : data.size();
  for (size_t at = 0; at < data.size() || at == 0;) {
    const size_t n = std::min(step, data.size() - at);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    zs.avail_in = uInt(n);
    at += n;
    const bool last = at >= data.size();
    EXPECT_EQ(deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    if (last) break;
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(ParallelInflateTest, ChunkedMembersDecodeInPiecesToTheirBytes) {
  for (size_t size : {size_t(300000), size_t(1 << 20) + 7, size_t(5 << 20) + 333}) {
    const std::string data = Mixed(size, uint32_t(size));
    const std::string stream = Chunked(data, 256 * 1024);
    for (unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(workers) + " workers");
      const Decoded d = InPieces(stream, workers);
      EXPECT_EQ(d.outcome, Outcome::kDone);
      EXPECT_TRUE(d.bytes == data);
      EXPECT_GE(d.parallel, 2u);
      EXPECT_EQ(d.redone, 0u);
    }
  }
}

// Random bytes go into stored blocks as they are: markers planted in them are no seams.
TEST(ParallelInflateTest, AMarkerInsideABlockIsDecodedAgainFromTheSeamBefore) {
  std::string noise = RandomBytes(1 << 20, 7);
  for (size_t at : {size_t(100000), size_t(400000), size_t(900000)}) {
    noise.replace(at, 4, std::string("\0\0\xff\xff", 4));
  }
  const std::string data = Mixed(1 << 20, 3) + noise + Mixed(1 << 20, 4);
  const std::string stream = Chunked(data, 256 * 1024);
  for (unsigned workers : {1u, 3u}) {
    const Decoded d = InPieces(stream, workers);
    EXPECT_EQ(d.outcome, Outcome::kDone);
    EXPECT_TRUE(d.bytes == data);
    EXPECT_GT(d.redone, 0u);
    EXPECT_GT(d.parallel, 0u);
  }
}

TEST(ParallelInflateTest, MembersOfOtherWritersDecodeAsTheSerialInflaterDecodesThem) {
  const std::string data = Mixed(3 << 20, 11);
  // Without markers the member is not taken (the serial inflater reads it).
  const std::string plain = ZlibGzip(data, 0);
  if (plain.find(std::string("\0\0\xff\xff", 4)) == std::string::npos) {
    EXPECT_EQ(InflateMemberInPieces(Bytes(plain), plain.size(), 4,
                                    [](const uint8_t*, size_t) { return true; })
                  .kind,
              PieceInflateResult::kUnsuitable);
  }
  // Sync flushes keep the history: the pieces after them refer back and are decoded again.
  const std::string flushed = ZlibGzip(data, 200000);
  const Decoded d = InPieces(flushed, 4);
  EXPECT_EQ(d.outcome, Outcome::kDone);
  EXPECT_TRUE(d.bytes == data);
  EXPECT_GT(d.redone, 0u);
}

TEST(ParallelInflateTest, DamagedAndCutMembersAreRefusedAsTheSerialInflaterRefusesThem) {
  const std::string data = Mixed(3 << 20, 5);
  const std::string good = Chunked(data, 256 * 1024);
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  };
  const Case cases[] = {
      {"a byte of a middle piece",
       [](std::string s) {
         s[s.size() / 2] ^= 0x55;
         return s;
       }},
      {"a byte of the first piece",
       [](std::string s) {
         s[40] ^= 0x10;
         return s;
       }},
      {"a byte of the last piece",
       [](std::string s) {
         s[s.size() - 200] ^= 0x01;
         return s;
       }},
      {"cut in a middle piece", [](std::string s) { return s.substr(0, s.size() / 2); }},
      {"cut in the trailer", [](std::string s) { return s.substr(0, s.size() - 5); }},
      {"wrong CRC-32",
       [](std::string s) {
         s[s.size() - 8] ^= 1;
         return s;
       }},
      {"wrong length",
       [](std::string s) {
         s[s.size() - 1] ^= 1;
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = c.damage(good);
    const Decoded serial = Serial(stream);
    ASSERT_NE(serial.outcome, Outcome::kDone);
    for (unsigned workers : {1u, 4u}) {
      EXPECT_EQ(InPieces(stream, workers).outcome, serial.outcome) << workers;
    }
  }
}

}  // namespace
}  // namespace tlm::test
