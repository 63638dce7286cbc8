// The deflate of gzip made again: files written by the gzip program at every lazy level come out
// of RebuildGzipFile byte for byte (content that ends several blocks, slides the window, has
// stored blocks and long runs), and only a whole single member is taken apart.

#include "platform/gzip_member.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

std::string Words(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {"the", "patch",   "file",    "openssl", "of",
                                       "a",   "version", "changed", "\n",      ".TH",
                                       "-",   "man",     "page",    "1.2.3",   " "};
  std::string out;
  while (out.size() < size) {
    out += kWords[rng() % std::size(kWords)];
    out += rng() % 7 ? " " : "\n";
  }
  return out.substr(0, size);
}

// Copies of one random stretch, each with one byte changed further on than the last, so that
// the matches against the copies before end at every length from 3 to beyond 258 bytes.
std::string NearRepeats(std::mt19937& rng) {
  std::string stretch(300, '\0');
  for (char& c : stretch) c = static_cast<char>('a' + rng() % 4);
  std::string out;
  for (size_t at = 0; at < stretch.size(); ++at) {
    std::string copy = stretch;
    copy[at] = static_cast<char>(copy[at] + 8);
    out += copy;
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(GzipMemberTest, FilesTheGzipProgramWritesAreMadeAgainByteForByte) {
  test::TempFolder tmp;
  std::mt19937 rng(7);
  std::string noise(50000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::pair<const char*, std::string> contents[] = {
      {"empty", ""},
      {"short", "hello hello hello\n"},
      {"page", Words(rng, 20000)},
      {"changelog", Words(rng, 300000)},  // many blocks, the window slid several times
      {"noise", noise},                   // stored blocks
      {"run", std::string(100000, 'x') + Words(rng, 5000)},
      {"mixed", Words(rng, 70000) + noise + Words(rng, 70000)},
      {"near repeats", NearRepeats(rng)},  // matches that end at every length up to 258
  };
  for (const auto& [name, content] : contents) {
    const std::filesystem::path file = tmp.Write(name, content);
    for (int level = kMinGzipLevel; level <= kMaxGzipLevel; ++level) {
      SCOPED_TRACE(std::string(name) + " at level " + std::to_string(level));
      auto run = test::RunProgram("gzip", {"-" + std::to_string(level), "-n", "-c", file.string()},
                                  tmp.path());
      ASSERT_EQ(run.status, 0) << run.err;
      const std::vector<uint8_t> stored = Bytes(run.out);
      GzipParts parts;
      ASSERT_TRUE(InflateGzipFile(stored.data(), stored.size(), 1 << 20, &parts));
      EXPECT_EQ(parts.content, Bytes(content));
      EXPECT_EQ(parts.head.size(), 10u);
      // The level found is the one gzip used, or one that makes the same bytes.
      const int found = FindGzipRebuild(stored.data(), stored.size(), parts);
      ASSERT_NE(found, 0);
      std::vector<uint8_t> made;
      RebuildGzipFile(parts.head, level, parts.content.data(), parts.content.size(), made);
      EXPECT_EQ(made, stored);
    }
  }
}

TEST(GzipMemberTest, OnlyOneWholeMemberIsTakenApart) {
  std::vector<uint8_t> good;
  const std::string text = "a line of text\na line of text\n";
  RebuildGzipFile(std::string("\x1f\x8b\x08\x08\0\0\0\0\x02\x03name\0", 15), 9,
                  reinterpret_cast<const uint8_t*>(text.data()), text.size(), good);
  GzipParts parts;
  ASSERT_TRUE(InflateGzipFile(good.data(), good.size(), 1000, &parts));
  EXPECT_EQ(parts.head.size(), 15u);  // the name is part of the head
  EXPECT_EQ(FindGzipRebuild(good.data(), good.size(), parts), 9);

  auto refused = [&](std::vector<uint8_t> bytes, uint64_t limit = 1000) {
    GzipParts p;
    return !InflateGzipFile(bytes.data(), bytes.size(), limit, &p);
  };
  std::vector<uint8_t> twoMembers = good;
  twoMembers.insert(twoMembers.end(), good.begin(), good.end());
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> badCrc = good;
  badCrc[badCrc.size() - 8] ^= 1;
  std::vector<uint8_t> badSize = good;
  badSize[badSize.size() - 4] ^= 1;
  std::vector<uint8_t> notGzip = Bytes("plain text, no gzip at all");
  EXPECT_TRUE(refused(twoMembers));
  EXPECT_TRUE(refused(trailing));
  EXPECT_TRUE(refused(badCrc));
  EXPECT_TRUE(refused(badSize));
  EXPECT_TRUE(refused(notGzip));
  EXPECT_TRUE(refused(good, text.size() - 1));  // more content than allowed
  EXPECT_TRUE(refused({good.begin(), good.begin() + 12}));
}

}  // namespace
}  // namespace tlm
