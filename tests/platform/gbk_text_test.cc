#include "platform/gbk_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <vector>

namespace tlm {
namespace {

TEST(GbkText, RoundTripsChineseText) {
  auto gbk = ToGbk("补丁\\文件.txt");
  ASSERT_TRUE(gbk.ok());
  EXPECT_EQ(gbk->size(), 2u * 4 + 1 + 4);
  auto back = FromGbk(*gbk);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "补丁\\文件.txt");
}

TEST(GbkText, RefusesTextWithoutGbkForm) {
  auto gbk = ToGbk("emoji 😀");
  EXPECT_FALSE(gbk.ok());
  EXPECT_NE(gbk.message().find("emoji"), std::string::npos);
}

TEST(GbkText, CutKeepsDoubleByteCharactersWhole) {
  // "表" is 0xB1 0xED; "\x95\x5C" is a character whose trail byte is a backslash.
  std::string gbk =
      "a\x95\x5C"
      "b";
  EXPECT_EQ(CutGbkAtCharBoundary(gbk, 2), "a");
  EXPECT_EQ(CutGbkAtCharBoundary(gbk, 3), "a\x95\x5C");
  bool cut = false;
  auto text = CutUtf8ToGbkBytes("补丁文件", 5, &cut);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(cut);
  EXPECT_EQ(*text, "补丁");
}

}  // namespace
}  // namespace tlm

// --- the built-in table against iconv ---------------------------------------------------------

namespace tlm {
namespace {

// iconv's answer for one whole input: the output, or nothing when it refuses any of it.
std::optional<std::string> IconvConvert(iconv_t cd, std::string_view input) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* out = buffer;
  size_t outLeft = sizeof buffer;
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
    return std::nullopt;
  }
  if (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  return std::string(buffer, out);
}

std::string Utf8Of(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    s += {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
  } else {
    s += {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)),
          char(0x80 | (cp & 0x3F))};
  }
  return s;
}

class Cp936TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toGbk = iconv_open("CP936", "UTF-8");
    fromGbk = iconv_open("UTF-8", "CP936");
    if (toGbk == reinterpret_cast<iconv_t>(-1) || fromGbk == reinterpret_cast<iconv_t>(-1)) {
      GTEST_SKIP() << "iconv has no CP936 here";
    }
  }
  void TearDown() override {
    if (toGbk != reinterpret_cast<iconv_t>(-1)) iconv_close(toGbk);
    if (fromGbk != reinterpret_cast<iconv_t>(-1)) iconv_close(fromGbk);
  }
  iconv_t toGbk = reinterpret_cast<iconv_t>(-1);
  iconv_t fromGbk = reinterpret_cast<iconv_t>(-1);
};

// Every single byte and every lead byte with every possible second byte decodes as iconv does,
// and every decoded character encodes back to the same bytes.
TEST_F(Cp936TableTest, DecodesEveryByteSequenceAsIconv) {
  int mismatches = 0;
  std::vector<std::string> inputs;
  for (int b = 0; b < 256; ++b) inputs.push_back(std::string(1, char(b)));
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail < 256; ++trail) inputs.push_back({char(lead), char(trail)});
  }
  for (const std::string& in : inputs) {
    auto expected = IconvConvert(fromGbk, in);
    auto got = FromGbk(in);
    bool same = expected ? got.ok() && *got == *expected : !got.ok();
    if (!same && ++mismatches <= 5) ADD_FAILURE() << "bytes " << testing::PrintToString(in);
    if (got.ok()) {
      auto back = ToGbk(*got);
      if ((!back.ok() || *back != in) && ++mismatches <= 5) {
        ADD_FAILURE() << "no round trip for " << testing::PrintToString(in);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Every code point encodes as iconv does. The one intended difference: characters that iconv
// drops without a trace (it writes nothing for them) are refused, so a name never loses them.
TEST_F(Cp936TableTest, EncodesEveryCodePointAsIconv) {
  int mismatches = 0, dropped = 0;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string in = Utf8Of(cp);
    auto expected = IconvConvert(toGbk, in);
    auto got = ToGbk(in);
    if (expected && expected->empty() && cp != 0) {
      ++dropped;
      EXPECT_FALSE(got.ok()) << std::hex << cp;
      continue;
    }
    bool same = expected ? got.ok() && *got == *expected : !got.ok();
    if (!same && ++mismatches <= 5) ADD_FAILURE() << "code point " << std::hex << cp;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_LE(dropped, 128);
}

TEST_F(Cp936TableTest, RefusesWhatIsNotStrictUtf8LikeIconv) {
  for (std::string bad :
       {std::string("\xC0\xAF"), std::string("\xE0\x80\xAF"), std::string("\xED\xA0\x80"),
        std::string("\xF4\x90\x80\x80"), std::string("\xF5\x80\x80\x80"), std::string("a\xE4\xB8"),
        std::string("\x80"), std::string("\xE4\x41\x41")}) {
    EXPECT_FALSE(IconvConvert(toGbk, bad).has_value()) << testing::PrintToString(bad);
    auto got = ToGbk(bad);
    EXPECT_FALSE(got.ok()) << testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace tlm
