/*
 * Feeds ProfileFile GBK bytes in the INI format and checks the UTF-8 values that come out, then
 * goes the other way with SetString and ToGbkBytes. FindValue tells a missing key from an empty
 * one, while GetString puts in a fallback and limits the length. The writing tests parse their own
 * output again, because quoting is right only if reading undoes it.
 */
#include "settings/profile_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/byte_builder.h"

namespace tlm {
namespace {

using test::ByteBuilder;

TEST(ProfileFile, ReadsWithThePlatformsMatchingRules) {
  // CR LF and LF ends mixed; "旧版" in GBK is BE C9 B0 E6.
  std::string bytes = ByteBuilder()
                          .Bytes("; a comment line\r\n")
                          .Bytes("Orphan=before any section\r\n")
                          .Bytes("  [ tReLmOnT ]  \r\n")
                          .Bytes("  oldfolder =  D:\\\xBE\xC9\xB0\xE6  \r\n")
                          .Bytes("OldFolder=second wins nothing\n")
                          .Bytes("Quoted=\"  kept blanks  \"\n")
                          .Bytes("Single='x'\n")
                          .Bytes("HalfQuote=\"open\n")
                          .Bytes("Semicolon=a ; not a comment\n")
                          .Bytes("Empty=\n")
                          .Bytes("NoEquals\n")
                          .Bytes("[Trelmont]\n")
                          .Bytes("OnlyInSecond=hidden\n")
                          .str();
  ProfileFile profile = ProfileFile::Parse(bytes);

  // Case is ignored for section and key, and blanks around the section name, the key and the value
  // are dropped. Of two equal keys the first one counts.
  EXPECT_EQ(profile.FindValue("TRELMONT", "OLDFOLDER"), "D:\\旧版");
  // One matching pair of quotes is removed, and the blanks inside it are kept.
  EXPECT_EQ(profile.FindValue("Trelmont", "Quoted"), "  kept blanks  ");
  EXPECT_EQ(profile.FindValue("Trelmont", "Single"), "x");
  // A quote without its partner is part of the value.
  EXPECT_EQ(profile.FindValue("Trelmont", "HalfQuote"), "\"open");
  EXPECT_EQ(profile.FindValue("Trelmont", "Semicolon"), "a ; not a comment");
  // "Empty=" is a key with an empty value, but "NoEquals" without the sign is no key at all.
  EXPECT_EQ(profile.FindValue("Trelmont", "Empty"), "");
  EXPECT_EQ(profile.FindValue("Trelmont", "NoEquals"), std::nullopt);
  EXPECT_EQ(profile.FindValue("Trelmont", "Orphan"), std::nullopt);
  // Only the first section of a name is searched.
  EXPECT_EQ(profile.FindValue("Trelmont", "OnlyInSecond"), std::nullopt);
  EXPECT_EQ(profile.GetString("Trelmont", "Missing", "fallback"), "fallback");
  EXPECT_EQ(profile.GetString("Other", "OldFolder", ""), "");
  EXPECT_TRUE(profile.undecodableLines().empty());
}

TEST(ProfileFile, SkipsLinesThatAreNotGbkAndReportsThem) {
  ProfileFile profile = ProfileFile::Parse("[S]\r\nBad=\x81\r\nGood=1\r\n");
  // Lines are counted from 1, so the bad line after "[S]" is number 2.
  EXPECT_EQ(profile.undecodableLines(), std::vector<size_t>{2});
  EXPECT_EQ(profile.FindValue("S", "Bad"), std::nullopt);
  EXPECT_EQ(profile.FindValue("S", "Good"), "1");
}

TEST(ProfileFile, GetStringCutsAt254BytesWithoutSplittingACharacter) {
  // 253 ASCII bytes then a double-byte character: 255 bytes, cut to 253.
  std::string value(253, 'a');
  // A cut at exactly 254 bytes would leave the first half of the last character behind, so the
  // whole character goes.
  ProfileFile profile = ProfileFile::Parse("[S]\nK=" + value + "\xB2\xB9\n");
  bool cut = false;
  EXPECT_EQ(profile.GetString("S", "K", "", &cut), value);
  EXPECT_TRUE(cut);
  ProfileFile exact = ProfileFile::Parse("[S]\nK=" + std::string(254, 'b') + "\n");
  // cut is still true from the call before; the false expected below shows that GetString also
  // resets it.
  EXPECT_EQ(exact.GetString("S", "K", "", &cut), std::string(254, 'b'));
  EXPECT_FALSE(cut);
}

TEST(ProfileFile, WritesCrLfGbkAndQuotesWhatReadingWouldChange) {
  ProfileFile profile;
  profile.SetString("S", "Plain", "补丁");
  profile.SetString("S", "Blanks", " a ");
  profile.SetString("S", "Quotes", "\"q\"");
  // The value ends at the first line break. Written whole, its second line would be read back as a
  // key of its own.
  profile.SetString("T", "Lines", "first\r\nOldFolder=injected");
  profile.SetString("s", "PLAIN", "replaced");  // same section and key, other case
  auto bytes = profile.ToGbkBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  // The replaced value keeps the place and spelling of the first "Plain". " a " gets quotes
  // because reading would trim it, and "q" gets a second pair because reading would remove the
  // first.
  EXPECT_EQ(*bytes, ByteBuilder()
                        .Bytes("[S]\r\nPlain=replaced\r\n")
                        .Bytes("Blanks=\" a \"\r\n")
                        .Bytes("Quotes=\"\"q\"\"\r\n")
                        .Bytes("[T]\r\nLines=first\r\n")
                        .str());

  ProfileFile back = ProfileFile::Parse(*bytes);
  EXPECT_EQ(back.FindValue("S", "Blanks"), " a ");
  EXPECT_EQ(back.FindValue("S", "Quotes"), "\"q\"");
  EXPECT_EQ(back.FindValue("T", "OldFolder"), std::nullopt);
}

TEST(ProfileFile, RefusesTextWithoutGbkFormNamingIt) {
  ProfileFile profile;
  // SetString accepts the text; the failure appears when the bytes are made.
  profile.SetString("S", "K", "smile 😀");
  auto bytes = profile.ToGbkBytes();
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.message().find("smile 😀"), std::string::npos);
}

}  // namespace
}  // namespace tlm
