// The outer forms: the 8-byte block, the self-extracting program (stub, marker, block, stream)
// and the split into a first file and numbered parts, checked against the table of sizes the format
// gives.

#include <sys/stat.h>

#include "container_fixture.h"
#include "platform/path_rules.h"

namespace tlm::test {
namespace {

// Builds patches in their outer forms from streams of known length and compares the files left on
// disk with bytes joined by hand. Prepare brings a CPatchDoc to the point where its packed stream
// exists, so SplitPatch or MakeSelfExtracting can be called directly; one test goes through
// FinishPatch instead. Results are read from the patch folder, and refusals from the boxes
// recorded in m_prompt. Prepare takes the patch path from m_docName, so a test that wants another
// name sets it first.
class OuterFormTest : public ContainerTest {
 protected:
  // Gives `doc` a private folder and `stream` as its gzip stream, as CompressPatch leaves it.
  void Prepare(CPatchDoc& doc, const std::string& stream, uint16_t splitSize) {
    doc.SetPathName(PatchPath(m_docName));
    doc.SetSplitSize(splitSize);
    // Has to come before the write below, which puts the test's own bytes at PackedPath in the
    // private folder; the stream length is then exactly the one asked for.
    ASSERT_EQ(doc.WriteHeader(PatchHeader()), 1);
    ASSERT_TRUE(WriteWholeFile(doc.PackedPath(), stream.data(), stream.size()));
  }
  std::string m_docName = "fix.tlm";
};

std::string Block(uint32_t count, uint32_t size) {
  return PlainForm("", count, size);
}

// 18 bytes, which with the 8-byte block make the 26 in the self-extracting sizes: 1,000 +
// 2,000,000 + 26 = 2,001,026.
const std::string kMarker = "@Zodur@Uvoz@oduvi@";

TEST_F(OuterFormTest, SizesFollowTheTableForPlainAndSelfExtractingForms) {
  struct Case {
    const char* what;
    bool selfExtract;
    size_t s, g;
    uint16_t splitSize;
    uint32_t count;      // block's part count (0: not split)
    size_t firstLength;  // bytes at the patch path
    std::vector<size_t> parts;
  };
  // The block is cut along with the stream: 1,000,000 + 8 bytes at P = 720,000 give 720,000 and
  // 280,008. Whether to split is judged without the added 8 or 26 bytes, and the forms differ at
  // the limit: a plain stream of exactly P is split, leaving 8 bytes for the part, while stub plus
  // stream of exactly P stays whole at 720,026. A split count includes the first file, so parts
  // has one entry fewer.
  const Case cases[] = {
      {"plain 1,000,000", false, 0, 1000000, 720, 2, 720000, {280008}},
      {"plain 720,000", false, 0, 720000, 720, 2, 720000, {8}},
      {"plain 719,999", false, 0, 719999, 720, 0, 720007, {}},
      {"plain, split size 0", false, 0, 3000000, 0, 0, 3000008, {}},
      {"self-extracting 100,000 + 650,000", true, 100000, 650000, 720, 2, 720000, {30026}},
      {"self-extracting s + g = P", true, 100000, 620000, 720, 0, 720026, {}},
      {"self-extracting, split size 0", true, 1000, 2000000, 0, 0, 2001026, {}},
      {"plain, three parts", false, 0, 2100000, 720, 3, 720000, {720000, 660008}},
  };
  uint32_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stub = RandomBytes(c.s, seed++);
    std::string stream = RandomBytes(c.g, seed++);
    m_docName = c.selfExtract ? "fix.exe" : "fix.tlm";
    {
      CPatchDoc doc(m_ctx);
      Prepare(doc, stream, c.splitSize);
      int r = 0;
      if (c.selfExtract) {
        m_folder.Write("stub/TlApply.exe", stub);
        doc.SetStubPath(m_folder / "stub/TlApply.exe");
        r = doc.MakeSelfExtracting();
      } else {
        r = doc.SplitPatch();
      }
      ASSERT_EQ(r, 1);
      // The finished files must outlast this call and the document itself, since they are read
      // only afterwards.
      doc.AbandonPatch();
    }
    std::string first = ReadText(PatchPath(m_docName));
    EXPECT_EQ(first.size(), c.firstLength);
    // The files joined are the unsplit byte stream with the block's fields filled in.
    uint32_t partSize = c.count == 0 ? 0 : c.splitSize * 1000;
    std::string expected = c.selfExtract ? stub + kMarker : "";
    expected += Block(c.count, partSize) + stream;
    std::string joined = first;
    for (size_t k = 1; k <= c.parts.size(); ++k) {
      std::string part = ReadText(PartPath(PatchPath(m_docName), k));
      EXPECT_EQ(part.size(), c.parts[k - 1]);
      joined += part;
    }
    // Compared as a bool, so a mismatch does not print megabytes of random bytes.
    EXPECT_EQ(joined == expected, true);
    EXPECT_FALSE(std::filesystem::exists(PartPath(PatchPath(m_docName), c.parts.size() + 1)));
    std::vector<std::string> entries = FolderEntries();
    EXPECT_EQ(entries.size(), 1 + c.parts.size() + (c.selfExtract ? 1 : 0));  // + "stub"
    // The next case counts the entries again and needs an empty folder; remove_all because "stub"
    // is a folder.
    for (const std::string& name : entries) std::filesystem::remove_all(m_folder / name);
  }
  EXPECT_TRUE(m_prompt.shown().empty());
}

TEST_F(OuterFormTest, PartsAreNumberedWithAtLeastThreeDigitsAndJoinBackTogether) {
  const std::string stream = RandomBytes(100000, 42);  // 101 parts of 1000 bytes
  {
    CPatchDoc doc(m_ctx);
    Prepare(doc, stream, 1);
    ASSERT_EQ(doc.SplitPatch(), 1);
  }
  for (const char* name : {"fix.tl001", "fix.tl010", "fix.tl099", "fix.tl100"}) {
    EXPECT_TRUE(std::filesystem::exists(m_folder / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(m_folder / "fix.tl101"));
  // 100,000 + 8 bytes at P = 1,000 fill 100 files and leave 8 bytes for one more: the first file
  // and parts 001 to 100.
  EXPECT_EQ(FolderEntries().size(), 101u);
  EXPECT_EQ(PartPath("/out/fix.tlm", 1000), "/out/fix.tl1000");
  // The dot in the folder name starts no extension, so the part suffix is added to "fix".
  EXPECT_EQ(PartPath("/v1.0/fix", 7), "/v1.0/fix.tl007");

  // A fresh document knows only the path: it takes the part count from the block in the first file
  // and leaves that block out of the assembly.
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.AssembleParts(), 1);
  EXPECT_EQ(ReadText(doc.AssemblyPath()) == stream, true);
}

// A numbered part is renamed into place like the first file, which would replace a part its
// owner may not write: the split stops with that part's message and publishes nothing.
TEST_F(OuterFormTest, AWriteProtectedPartIsNotReplaced) {
  // 3,000 + 8 bytes at P = 1,000 need parts 001 to 003, so the protected one lies in the middle; a
  // split that published files as it went would leave fix.tl001 behind.
  m_folder.Write("fix.tl002", std::string("keep"));
  ASSERT_EQ(::chmod((m_folder / "fix.tl002").c_str(), 0444), 0);
  {
    CPatchDoc doc(m_ctx);
    Prepare(doc, RandomBytes(3000, 7), 1);
    EXPECT_EQ(doc.SplitPatch(), 0);
  }
  ASSERT_EQ(m_prompt.shown().size(), 1u);
  EXPECT_NE(m_prompt.shown()[0].text.find((m_folder / "fix.tl002").string()), std::string::npos)
      << m_prompt.shown()[0].text;
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"fix.tl002"});
  ::chmod((m_folder / "fix.tl002").c_str(), 0644);
  EXPECT_EQ(ReadText(m_folder / "fix.tl002"), "keep");
}

TEST_F(OuterFormTest, ASelfExtractingPatchGetsItsExecuteBits) {
  // Fixed for the build, so that the expected 0755 (0777 without 022) does not depend on the
  // environment.
  mode_t old = umask(022);
  m_folder.Write("TlApply.exe", std::string("#!stub"));
  {
    CPatchDoc doc(m_ctx);
    m_docName = "fix.exe";
    Prepare(doc, "stream", 0);
    doc.SetStubPath(m_folder / "TlApply.exe");
    ASSERT_EQ(doc.MakeSelfExtracting(), 1);
  }
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(PatchPath("fix.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadText(PatchPath("fix.exe")), "#!stub" + kMarker + Block(0, 0) + "stream");
}

TEST_F(OuterFormTest, AMissingStubOrATooSmallPartIsRefusedAndTheOldPatchStays) {
  struct Case {
    const char* what;
    bool stubExists;
    size_t s;
    uint16_t splitSize;
    const char* textStart;
  };
  // The missing stub has to be the first case: the second writes TlApply.exe, and nothing in the
  // loop removes it.
  const Case cases[] = {
      {"stub missing", false, 0, 0, "在 Trelmont 文件夹中无法找到文件“TlApply.exe”。\n"},
      // P = 1,000,000 <= s + 26 = 1,000,001: the first file cannot hold stub and marker.
      {"part too small", true, 999975, 1000, "分割大小太小"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompt.Clear();
    m_folder.Write("fix.exe", std::string("previous patch"));
    if (c.stubExists) m_folder.Write("TlApply.exe", RandomBytes(c.s, 5));
    {
      CPatchDoc doc(m_ctx);
      m_docName = "fix.exe";
      Prepare(doc, RandomBytes(1000, 6), c.splitSize);
      doc.SetStubPath(m_folder / "TlApply.exe");
      doc.SetOwner(PromptOwner::kProgress);
      EXPECT_EQ(doc.MakeSelfExtracting(), 0);
    }
    ASSERT_EQ(m_prompt.shown().size(), 1u);
    // rfind limited to position 0 tests for a prefix; the rest of the text is left open.
    EXPECT_EQ(m_prompt.shown()[0].text.rfind(c.textStart, 0), 0u) << m_prompt.shown()[0].text;
    EXPECT_EQ(m_prompt.shown()[0].caption, "Trelmont 错误");
    EXPECT_EQ(m_prompt.shown()[0].icon, PromptIcon::kError);
    EXPECT_EQ(m_prompt.shown()[0].owner, PromptOwner::kProgress);
    EXPECT_EQ(ReadText(PatchPath("fix.exe")), "previous patch");
    EXPECT_FALSE(std::filesystem::exists(m_folder / "fix.tl001"));
  }
  // One byte more of part size and the split works: the first file holds one byte of the stream.
  m_folder.Write("TlApply.exe", RandomBytes(999973, 5));
  CPatchDoc doc(m_ctx);
  // m_docName is still "fix.exe" and the previous patch is still there, so this build also has to
  // replace it. 999,973 + 26 bytes leave room for one of the 1,000 stream bytes; the other 999 go
  // to part 001.
  Prepare(doc, RandomBytes(1000, 6), 1000);
  doc.SetStubPath(m_folder / "TlApply.exe");
  ASSERT_EQ(doc.MakeSelfExtracting(), 1);
  EXPECT_EQ(ReadText(PatchPath("fix.exe")).size(), 1000000u);
  EXPECT_EQ(ReadText(m_folder / "fix.tl001").size(), 999u);
}

TEST_F(OuterFormTest, AFullSelfExtractingBuildEndsWithTheDocumentBehindTheMarker) {
  m_folder.Write("TlApply.exe", std::string("STUB"));
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath("fix.EXE"));
  // With this set, FinishPatch itself puts stub, marker and block before the stream;
  // MakeSelfExtracting is not called here.
  doc.SetSelfExtract(true);
  doc.SetStubPath(m_folder / "TlApply.exe");
  ASSERT_EQ(doc.WriteHeader(PatchHeader()), 1);
  ASSERT_TRUE(doc.PatchFile().WriteAll("rec", 3));
  doc.AddFileRecord();
  ASSERT_EQ(doc.FinishPatch(false), 1);
  std::string program = ReadText(PatchPath("fix.EXE"));
  // 4 + 18 + 8 = 30 bytes come before the stream, so the gzip magic has to start at offset 30.
  ASSERT_EQ(program.substr(0, 30), "STUB" + kMarker + Block(0, 0));
  EXPECT_EQ(program.substr(30, 2), "\x1f\x8b");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"TlApply.exe", "fix.EXE"}));
}

// Letter case does not matter, the extension must match in full, and a folder named like a program
// does not count.
TEST_F(OuterFormTest, OnlyAnExeExtensionMakesASelfExtractingName) {
  const std::pair<const char*, bool> cases[] = {
      {"fix.exe", true},      {"/out/FIX.EXE", true},  {"a/fix.Exe", true},
      {"fix.exe.tlm", false}, {"/dir.exe/fix", false}, {"fix", false},
      {"fixexe", false},      {"fix.exe2", false},     {"/out.exe/fix.tlm", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(HasExeExtension(path), expected) << path;
}

}  // namespace
}  // namespace tlm::test
