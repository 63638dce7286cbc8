// The second patch format through the build and apply runs: seeded random trees round-trip byte
// for byte (moved and renamed files, shifted addresses, truncations, empty files, machine code
// with new calls), an apply cut
// short is completed by the next one, damage is refused before anything changes, and a reader of
// the first format refuses such a patch.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "container/gzip_member.h"
#include "container/patch_format.h"
#include "platform/gzip_member.h"
#include "tree_fixture.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

// Content that looks like an executable: runs of code-like bytes with 4-byte addresses in them.
std::string Executable(std::mt19937& rng, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(rng() % 40 + (i % 64 < 8 ? 0 : 60));
  return out;
}

// The new version of an executable: every address moved by a small amount, a stretch inserted
// and one removed.
std::string Shifted(std::mt19937& rng, std::string old) {
  const uint32_t shift = rng() % 200 + 1;
  for (size_t i = 0; i + 4 <= old.size(); i += 64) {
    uint32_t v;
    std::memcpy(&v, &old[i], 4);
    v += shift;
    std::memcpy(&old[i], &v, 4);
  }
  if (old.size() > 100) {
    old.insert(old.size() / 3, Executable(rng, rng() % 500));
    old.erase(old.size() / 2, rng() % 50);
  }
  return old;
}

// Machine code as a compiler leaves it: calls (E8 and a displacement) to a few hundred
// functions among other bytes.
std::string Code(std::mt19937& rng, size_t size) {
  std::string out = Executable(rng, size);
  for (size_t i = rng() % 16; i + 5 <= size; i += 5 + rng() % 12) {
    out[i] = static_cast<char>(0xE8);
    const int32_t target = static_cast<int32_t>(rng() % 300) * 1024;
    const int32_t v = target - static_cast<int32_t>(i + 5);
    std::memcpy(&out[i + 1], &v, 4);
  }
  return out;
}

// An x86-64 ELF file: its header, `code` as its one executable section at 0x1000, then the
// section headers (none, the code).
std::string Elf(const std::string& code) {
  std::string out(0x1000, '\0');
  out.replace(0, 7,
              std::string("\x7F"
                          "ELF\x02\x01\x01",
                          7));
  auto put = [&](size_t at, uint64_t v, size_t bytes) {
    for (size_t k = 0; k < bytes; ++k) out[at + k] = static_cast<char>(v >> (8 * k));
  };
  put(18, 62, 2);
  put(0x28, 0x1000 + code.size(), 8);
  put(0x3A, 64, 2);
  put(0x3C, 2, 2);
  out += code;
  std::string headers(128, '\0');
  out += headers;
  const size_t h = 0x1000 + code.size() + 64;
  put(h + 4, 1, 4);  // program bits
  put(h + 8, 6, 8);  // allocated, executable
  put(h + 0x18, 0x1000, 8);
  put(h + 0x20, code.size(), 8);
  return out;
}

// Lines of text as a man page has them.
std::string Page(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {".TH",     "openssl", "the", "file", "of",  "\\fB", "key",
                                       "version", "option",  "see", "also", ".SH", "\n"};
  std::string out;
  while (out.size() < size) out += std::string(kWords[rng() % std::size(kWords)]) + " ";
  return out;
}

// A gzip file as `gzip -n` writes it at `level`.
std::string GzipOf(const std::string& content, int level) {
  std::vector<uint8_t> out;
  const std::string head("\x1f\x8b\x08\0\0\0\0\0\x02\x03", 10);
  RebuildGzipFile(head, level, reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                  out);
  return {out.begin(), out.end()};
}

// A pair of trees from `seed`.
void MakeTrees(uint32_t seed, Tree& oldTree, Tree& newTree, std::vector<std::string>& deleted) {
  std::mt19937 rng(seed);
  const int files = 12 + static_cast<int>(rng() % 10);
  for (int i = 0; i < files; ++i) {
    const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
    const std::string old = Executable(rng, rng() % 40000);
    oldTree[name] = old;
    switch (rng() % 8) {
      case 0:  // unchanged
        newTree[name] = old;
        break;
      case 1:  // truncated
        newTree[name] = old.substr(0, old.size() / 2);
        break;
      case 2:  // emptied
        newTree[name] = "";
        break;
      case 3:  // moved to another folder, old name gone
        newTree["moved/" + name] = old;
        deleted.push_back(name);
        break;
      case 4:  // renamed with a new version number and changed
        newTree["d" + std::to_string(i % 3) + "/f" + std::to_string(i + 100) + ".bin"] =
            Shifted(rng, old);
        deleted.push_back(name);
        break;
      default:  // changed in place
        newTree[name] = Shifted(rng, old);
        break;
    }
  }
  // One larger than the apply's window over an old file (which it maps instead).
  const std::string big = Executable(rng, 150000 + rng() % 100000);
  oldTree["lib/big.so"] = big;
  newTree["lib/big.so"] = Shifted(rng, big);
  // An executable whose new code (literal bytes full of calls, longer than the apply's buffer)
  // is inserted among the old.
  const std::string code = Code(rng, 60000 + rng() % 20000);
  oldTree["bin/tool"] = Elf(code);
  newTree["bin/tool"] =
      Elf(code.substr(0, 30000) + Code(rng, 300000 + rng() % 1000) + code.substr(30000));
  newTree["fresh/empty.txt"] = "";
  newTree["fresh/new.bin"] = Executable(rng, 3000);
  // Compressed pages: rebuilt from their inflated content where this program's deflate makes
  // them again, matched as stored where it does not (another deflate, bytes after the member).
  const std::string page = Page(rng, 30000 + rng() % 30000);
  std::string changed = page;
  changed.insert(changed.size() / 2, "a new paragraph, version " + std::to_string(seed) + "\n");
  changed.replace(100, 4, std::to_string(seed + 2000));
  oldTree["man/page.1.gz"] = GzipOf(page, 9);
  newTree["man/page.1.gz"] = GzipOf(changed, 9);
  oldTree["man/level6.1.gz"] = GzipOf(page, 6);
  newTree["man/level6.1.gz"] = GzipOf(changed, 9);
  oldTree["man/zlib1.1.gz"] = test::ZlibDeflate(page, 1, 31);
  newTree["man/zlib1.1.gz"] = test::ZlibDeflate(changed, 1, 31);
  oldTree["man/trailing.gz"] = GzipOf(page, 9) + "x";
  newTree["man/trailing.gz"] = GzipOf(changed, 9) + "x";
  oldTree["man/was-plain.1"] = page;
  newTree["man/was-plain.1"] = GzipOf(changed, 9);
  newTree["man/fresh.1.gz"] = GzipOf(Page(rng, 5000), 9);
  oldTree["stays.txt"] = "only in the old tree";
}

class Patch2Test : public test::TreeTest {
 protected:
  std::string appDir = (tmp / "app").string();

  void WriteTree(const std::string& root, const Tree& tree) {
    for (const auto& [name, content] : tree) {
      tmp.Write(fs::relative(fs::path(root) / name, tmp.path()).string(), content);
    }
  }

  PatchProject SecondFormatProject(const std::string& name = "fix.tlm") {
    PatchProject project = Project(name);
    project.m_nFormat = 2;
    return project;
  }

  BuildOutcome BuildVerified(PatchProject project) {
    EXPECT_FALSE(CheckBuildSettings(project));
    BuildExtras extras;
    extras.verify = true;
    return RunBuild(project, dirDiff, ctx, sink, {}, extras);
  }

  void FreshApp() {
    fs::remove_all(appDir);
    fs::copy(oldDir, appDir, fs::copy_options::recursive);
  }

  // Every file of the app folder, by name.
  Tree ReadApp() {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(appDir)) {
      if (entry.is_regular_file()) {
        tree[fs::relative(entry.path(), appDir).string()] = test::ReadText(entry.path());
      }
    }
    return tree;
  }
};

TEST_F(Patch2Test, RandomTreesRoundTripByteForByte) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fs::remove_all(oldDir);
    fs::remove_all(newDir);
    fs::create_directories(oldDir);
    fs::create_directories(newDir);
    Tree oldTree, newTree;
    std::vector<std::string> deleted;
    MakeTrees(seed, oldTree, newTree, deleted);
    WriteTree(oldDir, oldTree);
    WriteTree(newDir, newTree);
    dirDiff.ClearDeleteList();
    for (const std::string& name : deleted) dirDiff.AddDeleteName(oldDir + "/" + name);

    BuildOutcome built = BuildVerified(SecondFormatProject());
    ASSERT_EQ(built.result, 1) << built.text;
    Tree expected = newTree;
    expected["stays.txt"] = oldTree["stays.txt"];
    // One thread rebuilds every record from the streams; several rebuild records held in memory
    // at the same time.
    for (unsigned workers : {1u, 4u}) {
      SCOPED_TRACE("workers " + std::to_string(workers));
      ctx.workers = workers;
      FreshApp();
      ASSERT_EQ(Apply(appDir, outDir + "/fix.tlm").result, 1);
      EXPECT_EQ(ReadApp(), expected);
    }
  }
}

// A file of several MiB is written and hashed on threads of its own, buffer after buffer, while
// its pieces are put together: calls whose bytes straddle two buffers, copies, differences and
// literals all come out in order, with one worker and with several.
TEST_F(Patch2Test, ALargeExecutableComesOutWholeFromBuffersWrittenBesideItsDigest) {
  std::mt19937 rng(5);
  const std::string code = Code(rng, 3 << 20);
  tmp.Write("old/lib/big.so", Elf(code));
  const std::string changed =
      Shifted(rng, code.substr(0, 2 << 20)) + Code(rng, 3 << 20) + code.substr(2 << 20);
  tmp.Write("new/lib/big.so", Elf(changed));
  ASSERT_EQ(BuildVerified(SecondFormatProject()).result, 1);
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    ctx.workers = workers;
    FreshApp();
    ASSERT_EQ(Apply(appDir, outDir + "/fix.tlm").result, 1);
    EXPECT_TRUE(test::ReadText(appDir + "/lib/big.so") == test::ReadText(newDir + "/lib/big.so"));
  }
}

TEST_F(Patch2Test, ACompressedPageIsMatchedInflatedAndDeflatedAgain) {
  std::mt19937 rng(11);
  const std::string page = Page(rng, 200000);
  const std::string changed = page.substr(0, 1000) + "a new line\n" + page.substr(1000);
  tmp.Write("old/page.1.gz", GzipOf(page, 9));
  const std::string stored = GzipOf(changed, 9);
  tmp.Write("new/page.1.gz", stored);
  ASSERT_EQ(BuildVerified(SecondFormatProject()).result, 1);
  // Matched as stored, everything after the new line would be literal.
  EXPECT_LT(fs::file_size(outDir + "/fix.tlm"), 1000u);
  FreshApp();
  ASSERT_EQ(Apply(appDir, outDir + "/fix.tlm").result, 1);
  EXPECT_EQ(test::ReadText(appDir + "/page.1.gz"), stored);
}

TEST_F(Patch2Test, MovedAndRenamedContentIsCopiedFromTheOldFileByIndex) {
  std::mt19937 rng(7);
  const std::string library = Executable(rng, 200000);
  tmp.Write("old/lib/libthing-1.2.so", library);
  tmp.Write("new/lib/libthing-1.3.so", Shifted(rng, library));
  tmp.Write("old/a/doc.bin", Executable(rng, 100000));
  fs::create_directories(newDir + "/b");
  fs::copy_file(oldDir + "/a/doc.bin", newDir + "/b/doc.bin");
  ASSERT_EQ(BuildVerified(SecondFormatProject()).result, 1);
  // Both files are made from the old files that no longer carry their names.
  EXPECT_LT(fs::file_size(outDir + "/fix.tlm"), 20000u);
  FreshApp();
  ASSERT_EQ(Apply(appDir, outDir + "/fix.tlm").result, 1);
  EXPECT_EQ(test::ReadText(appDir + "/lib/libthing-1.3.so"),
            test::ReadText(newDir + "/lib/libthing-1.3.so"));
  EXPECT_EQ(test::ReadText(appDir + "/b/doc.bin"), test::ReadText(newDir + "/b/doc.bin"));

  // The pre-check needs the old file copied from: without it nothing changes.
  FreshApp();
  fs::remove(appDir + "/lib/libthing-1.2.so");
  EXPECT_EQ(Apply(appDir, outDir + "/fix.tlm").result, 0);
  ASSERT_FALSE(lastProblems.empty());
  EXPECT_NE(lastProblems[0].find("libthing-1.2.so"), std::string::npos) << lastProblems[0];
  EXPECT_FALSE(fs::exists(appDir + "/b/doc.bin"));
}

TEST_F(Patch2Test, AnApplyCutShortIsCompletedByTheNextAndTimesAndBackupsAreKept) {
  std::mt19937 rng(11);
  for (int i = 0; i < 6; ++i) {
    const std::string old = Executable(rng, 30000);
    tmp.Write("old/f" + std::to_string(i), old);
    tmp.Write("new/f" + std::to_string(i), Shifted(rng, old));
    SetWriteTime(newDir + "/f" + std::to_string(i), 130000000000000000 + i);
  }
  ASSERT_EQ(BuildVerified(SecondFormatProject()).result, 1);
  FreshApp();
  // Half of the files already new, as an interrupted run leaves them.
  for (int i = 0; i < 3; ++i) {
    fs::copy_file(newDir + "/f" + std::to_string(i), appDir + "/f" + std::to_string(i),
                  fs::copy_options::overwrite_existing);
  }
  ASSERT_EQ(Apply(appDir, outDir + "/fix.tlm", false, /*backup=*/true).result, 1);
  EXPECT_EQ(lastCounts.upToDateNames.size(), 3u);
  EXPECT_EQ(lastCounts.updatedFiles, 3);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "/f" + std::to_string(i);
    EXPECT_EQ(test::ReadText(appDir + name), test::ReadText(newDir + name)) << name;
    if (i < 3) continue;  // left alone: already the new file
    auto times = ReadFileTimes(appDir + name);
    ASSERT_TRUE(times.ok());
    EXPECT_EQ(times->write, FileTime{130000000000000000u + i});
  }
  EXPECT_EQ(test::ReadText(appDir + "/f5.bak"), test::ReadText(oldDir + "/f5"));
}

TEST_F(Patch2Test, DamageAnywhereNeverLeavesAWrongFile) {
  std::mt19937 rng(3);
  const std::string old = Executable(rng, 50000);
  tmp.Write("old/a.bin", old);
  tmp.Write("new/a.bin", Shifted(rng, old));
  tmp.Write("new/b.bin", Executable(rng, 5000));
  ASSERT_EQ(Build(SecondFormatProject()).result, 1);
  const std::string good = test::ReadText(outDir + "/fix.tlm");
  // Places across the head, the sections and the end; and a cut.
  std::vector<size_t> places = {9, 30, 70, 100, good.size() / 3, good.size() / 2, good.size() - 10};
  for (size_t place : places) {
    SCOPED_TRACE("byte " + std::to_string(place));
    std::string bad = good;
    bad[place] = static_cast<char>(bad[place] ^ 0x41);
    tmp.Write("out/bad.tlm", bad);
    FreshApp();
    // Damage is found before a file is replaced: the run refuses the patch, or asks about the
    // record (the prompt answers "skip") and leaves its file alone. A byte the decoders never
    // use (an xz stream's padding) may change nothing; either way no file is ever wrong.
    (void)Apply(appDir, outDir + "/bad.tlm");
    const std::string a = test::ReadText(appDir + "/a.bin");
    EXPECT_TRUE(a == old || a == test::ReadText(newDir + "/a.bin"));
    if (fs::exists(appDir + "/b.bin")) {
      EXPECT_EQ(test::ReadText(appDir + "/b.bin"), test::ReadText(newDir + "/b.bin"));
    }
  }
  tmp.Write("out/cut.tlm", good.substr(0, good.size() - 7));
  FreshApp();
  EXPECT_NE(Apply(appDir, outDir + "/cut.tlm").result, 1);
  EXPECT_EQ(test::ReadText(appDir + "/a.bin"), old);
}

// What a reader of the first format does with the stream behind the outer block: zlib's gzip
// reader (Trelmont on Windows) and ours both take bytes without the gzip magic as they stand,
// and the first 64 bytes' text up to their first zero is not the first format's magic.
TEST_F(Patch2Test, AFirstFormatReaderRefusesTheSecondFormatAsNoPatch) {
  tmp.Write("old/a.txt", "old");
  tmp.Write("new/a.txt", "new content");
  ASSERT_EQ(Build(SecondFormatProject()).result, 1);
  const std::string patch = outDir + "/fix.tlm";
  auto isFirstFormatMagic = [](const std::string& document) {
    std::string field = document.substr(0, patch_format::kMagicSize);
    return std::string(field.c_str()) == patch_format::kMagic;
  };
  // zlib's transparent read of what follows the 8-byte block.
  tmp.Write("out/stream.bin", test::ReadText(patch).substr(patch_format::kOuterBlockSize));
  gzFile gz = gzopen((outDir + "/stream.bin").c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  char head[64] = {};
  EXPECT_EQ(gzread(gz, head, sizeof head), 64);
  gzclose(gz);
  EXPECT_FALSE(isFirstFormatMagic(std::string(head, sizeof head)));
  // Our own first-format steps: the parts joined, the stream "decompressed" into the work file.
  CPatchDoc doc(ctx);
  doc.SetPathName(patch);
  ASSERT_EQ(doc.AssembleParts(), 1);
  ASSERT_EQ(doc.DecompressPatch(), 1);
  EXPECT_FALSE(isFirstFormatMagic(test::ReadText(doc.WorkPath())));
  doc.ClosePatch();
}

TEST_F(Patch2Test, SelfExtractingAndSplitFormsAreReadAlike) {
  std::mt19937 rng(5);
  tmp.Write("old/a.bin", Executable(rng, 10000));
  tmp.Write("new/a.bin", Executable(rng, 900000));
  PatchProject split = SecondFormatProject("split.tlm");
  split.m_nSplitSize = 200;
  ASSERT_EQ(Build(split).result, 1);
  EXPECT_TRUE(fs::exists(outDir + "/split.tl001"));
  FreshApp();
  ASSERT_EQ(Apply(appDir, outDir + "/split.tlm").result, 1);
  EXPECT_EQ(test::ReadText(appDir + "/a.bin"), test::ReadText(newDir + "/a.bin"));

  // The header the stub shows comes from the start of the second format's stream as well.
  PatchProject plain = SecondFormatProject("peek.tlm");
  plain.m_strDialogText = "你好\n世界";
  plain.m_strDefaultFolder = "D:\\app";
  plain.m_bDefaultEqualsNew = false;
  ASSERT_EQ(Build(plain).result, 1);
  CPatchDoc doc(ctx);
  doc.SetPathName(outDir + "/peek.tlm");
  ASSERT_EQ(doc.PeekHeader(), 1);
  EXPECT_EQ(doc.Header().dialogText, "你好\n世界");
  EXPECT_EQ(doc.Header().defaultFolder, "D:\\app");
}

}  // namespace
}  // namespace tlm
