#include "platform/gbk_text.h"

#include <gtest/gtest.h>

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
  std::string gbk = "a\x95\x5C" "b";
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
