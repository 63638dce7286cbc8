// The gzip inflater, built once against each implementation (inflater_isal_tests,
// inflater_zlib_tests): both must take and refuse the same members at the same bytes, whatever
// pieces the input and the output come in.

#include "container/gzip_inflater.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "container/gzip_member.h"

namespace tlm::test {
namespace {

enum class Outcome { kMemberEnd, kDamaged, kCutShort };

struct Decoded {
  Outcome outcome;
  std::string out;
  size_t rest = 0;  // input bytes left after the member
};

// Decodes the member at the start of `stream`, handing the input in pieces of `inStep` bytes and
// taking the output in pieces of `outSize` bytes.
Decoded DecodeMember(const std::string& stream, size_t inStep, size_t outSize) {
  GzipInflater inflater;
  EXPECT_TRUE(inflater.ready());
  inflater.StartMember();
  std::vector<uint8_t> out(outSize);
  Decoded d{Outcome::kCutShort, {}};
  size_t pos = 0;
  bool outputFull = false;  // then the inflater is asked again before the input counts as ended
  for (;;) {
    if (inflater.AvailIn() == 0 && !outputFull) {
      if (pos == stream.size()) return d;
      const size_t n = std::min(inStep, stream.size() - pos);
      inflater.SetInput(reinterpret_cast<const uint8_t*>(stream.data()) + pos, n);
      pos += n;
    }
    size_t made = 0;
    const GzipInflater::Step step = inflater.Inflate(out.data(), out.size(), &made);
    d.out.append(reinterpret_cast<const char*>(out.data()), made);
    outputFull = step == GzipInflater::Step::kMore && made == out.size();
    if (step == GzipInflater::Step::kDamaged) {
      EXPECT_EQ(made, 0u);
      d.outcome = Outcome::kDamaged;
      return d;
    }
    if (step == GzipInflater::Step::kMemberEnd) {
      d.outcome = Outcome::kMemberEnd;
      d.rest = inflater.AvailIn() + (stream.size() - pos);
      return d;
    }
  }
}

// Content whose matches reach back across the 32 KiB window and across the output pieces.
std::string Content(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < n) {
    if (out.size() > 40000 && rng() % 3 == 0) {
      out += out.substr(out.size() - 1 - rng() % 32000, 1 + rng() % 300);
    } else {
      for (int i = 0; i < 50; ++i) out += static_cast<char>('a' + rng() % 20);
    }
  }
  out.resize(n);
  return out;
}

TEST(GzipInflaterTest, EveryHeaderFieldAndEverySplitOfInputAndOutputGiveTheSameMember) {
  SCOPED_TRACE(GzipInflater::Implementation());
  const std::string data = Content(120000, 1);
  GzipHeader all;
  all.extra = std::string("\x01\x02\0ab", 5);
  all.name = "文件.tlm";
  all.comment = "a comment";
  all.headerCrc = true;
  GzipHeader crcOnly;
  crcOnly.headerCrc = true;
  GzipHeader emptyExtra;
  emptyExtra.extra = "";
  GzipHeader text;
  text.flags = 0x01;  // FTEXT, no meaning to the decoder
  const std::string next = GzipMember("the next member");
  for (const GzipHeader& h : {GzipHeader(), all, crcOnly, emptyExtra, text}) {
    for (int level : {Z_DEFAULT_COMPRESSION, Z_NO_COMPRESSION}) {
      const std::string member = GzipMember(data, h, level);
      // Input and output in pieces of (in, out) bytes.
      const std::pair<size_t, size_t> pieces[] = {
          {1, 1 << 20}, {3, 65536}, {7, 5}, {4096, 3}, {member.size(), 1}, {member.size(), 65536}};
      for (auto [inStep, outSize] : pieces) {
        {
          SCOPED_TRACE(testing::Message() << "flags " << int(GzipHeaderBytes(h)[3]) << " level "
                                          << level << " in " << inStep << " out " << outSize);
          Decoded d = DecodeMember(member + next, inStep, outSize);
          ASSERT_EQ(d.outcome, Outcome::kMemberEnd);
          EXPECT_TRUE(d.out == data);
          EXPECT_EQ(d.rest, next.size());
          // The member as the input's last bytes: the decoder may have read them all ahead while
          // its output is still to come.
          d = DecodeMember(member, inStep, outSize);
          ASSERT_EQ(d.outcome, Outcome::kMemberEnd);
          EXPECT_TRUE(d.out == data);
        }
      }
    }
  }
  // An empty member.
  Decoded d = DecodeMember(GzipMember(""), 1, 1);
  EXPECT_EQ(d.outcome, Outcome::kMemberEnd);
  EXPECT_TRUE(d.out.empty());
}

// zlib's rules for the header, at the byte where zlib applies them: the magic once both bytes are
// there, method and flags together, the header CRC over every byte before it.
TEST(GzipInflaterTest, HeadersAreRefusedAsZlibRefusesThemAtTheSameByte) {
  SCOPED_TRACE(GzipInflater::Implementation());
  const std::string member = GzipMember(Content(5000, 2));
  GzipHeader reserved20;
  reserved20.flags = 0x20;
  GzipHeader reserved80;
  reserved80.flags = 0x80;
  GzipHeader method7;
  method7.method = 7;
  GzipHeader badCrc;
  badCrc.name = "x";
  badCrc.headerCrc = true;
  badCrc.headerCrcFlip = 0x0100;
  const std::string body = member.substr(10);
  struct Case {
    const char* what;
    std::string stream;
    Outcome outcome;
  };
  const Case cases[] = {
      {"reserved flag 0x20", GzipHeaderBytes(reserved20) + body, Outcome::kDamaged},
      {"reserved flag 0x80", GzipHeaderBytes(reserved80) + body, Outcome::kDamaged},
      {"method 7", GzipHeaderBytes(method7) + body, Outcome::kDamaged},
      {"wrong header CRC", GzipHeaderBytes(badCrc) + body, Outcome::kDamaged},
      {"second magic byte wrong", "\x1f\x8c" + member.substr(2), Outcome::kDamaged},
      {"the magic alone", member.substr(0, 2), Outcome::kCutShort},
      {"method 7, no flags byte", GzipHeaderBytes(method7).substr(0, 3), Outcome::kCutShort},
      {"reserved flag, nothing after it", GzipHeaderBytes(reserved20).substr(0, 4),
       Outcome::kDamaged},
      {"a name without its end", GzipHeaderBytes(badCrc).substr(0, 11), Outcome::kCutShort},
  };
  for (const Case& c : cases) {
    for (size_t inStep : {size_t(1), size_t(2), c.stream.size()}) {
      SCOPED_TRACE(testing::Message() << c.what << ", in " << inStep);
      EXPECT_EQ(DecodeMember(c.stream, inStep, 65536).outcome, c.outcome);
    }
  }
}

// A trailer that disagrees with the content is damaged; a member cut anywhere never ends, and a
// member whose deflate data is corrupted never ends with other content than it was made from.
TEST(GzipInflaterTest, ABadTrailerIsDamagedAndACutOrCorruptedMemberNeverEndsWrongly) {
  SCOPED_TRACE(GzipInflater::Implementation());
  const std::string data = Content(3000, 3);
  GzipHeader named;
  named.name = "n";
  named.headerCrc = true;
  const std::string member = GzipMember(data, named);
  for (size_t i = member.size() - 8; i < member.size(); ++i) {
    std::string bad = member;
    bad[i] ^= 0x10;  // the CRC-32, then the length
    SCOPED_TRACE(testing::Message() << "trailer byte " << i - (member.size() - 8));
    EXPECT_EQ(DecodeMember(bad, 1, 1000).outcome, Outcome::kDamaged);
    EXPECT_EQ(DecodeMember(bad, bad.size(), 65536).outcome, Outcome::kDamaged);
  }
  // zlib refuses a wrong CRC-32 as soon as its four bytes are there, before the length; also when
  // the decoder has read the whole input ahead and its output is still to come.
  for (const std::string& content : {data, data.substr(0, 100)}) {
    std::string badCrc = GzipMember(content, named);
    badCrc[badCrc.size() - 8] ^= 0x01;
    for (size_t cut = badCrc.size() - 4; cut < badCrc.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "wrong CRC-32, cut at " << cut);
      EXPECT_EQ(DecodeMember(badCrc.substr(0, cut), 3, 1000).outcome, Outcome::kDamaged);
      EXPECT_EQ(DecodeMember(badCrc.substr(0, cut), cut, 7).outcome, Outcome::kDamaged);
    }
  }
  for (size_t cut = 0; cut < member.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    const std::string part = member.substr(0, cut);
    EXPECT_EQ(DecodeMember(part, part.size() + 1, 65536).outcome, Outcome::kCutShort);
    EXPECT_EQ(DecodeMember(part, 5, 7).outcome, Outcome::kCutShort);
  }
  std::mt19937 rng(4);
  int damaged = 0;
  for (size_t i = 14; i < member.size() - 8; ++i) {
    std::string bad = member;
    bad[i] ^= static_cast<char>(1 + rng() % 255);
    SCOPED_TRACE(testing::Message() << "byte " << i);
    Decoded d = DecodeMember(bad, 1 + rng() % 2000, 1 + rng() % 70000);
    if (d.outcome == Outcome::kMemberEnd) {
      EXPECT_TRUE(d.out == data);
    }
    damaged += d.outcome == Outcome::kDamaged;
  }
  EXPECT_GT(damaged, 0);
}

}  // namespace
}  // namespace tlm::test
