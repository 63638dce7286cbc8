// Finding the outer block behind a stub: decoy markers, foreign stubs, our own ELF program in
// front, split first files, and files that carry no payload at all.

#include "container/payload_finder.h"

#include "container_fixture.h"
#include "platform/path_rules.h"

namespace tlm::test {
namespace {

// Joins stubs, decoys and a genuine gzipped document into files and checks at which offset the
// outer block is reported, or that none is. The search tests go through Find, which writes the
// bytes to probe.exe and searches that file; expected offsets follow from the lengths of the
// pieces. Together the cases fix what must follow a marker for it to count: a block whose numbers
// fit the file and, when unsplit, a gzip stream that unpacks to a patch document.
const std::string kMarker = "@Zodur@Uvoz@oduvi@";

std::string Block(uint32_t count, uint32_t size) {
  return PlainForm("", count, size);
}

class PayloadFinderTest : public ContainerTest {
 protected:
  std::string m_stream = GzipInMemory(DocumentBytes("opt/app", "dialog", {}, 1, "body"));

  // Empty means no payload; an error also returns empty but fails the test, so the two stay apart.
  // plainToo selects LocateOuterBlock, which accepts a block at offset 0 as well. probe.exe stays
  // in the folder for the caller to open.
  std::optional<OuterBlockLocation> Find(const std::string& bytes, bool plainToo = false) {
    m_folder.Write("probe.exe", bytes);
    auto file = File::Open(m_folder / "probe.exe", OpenMode::kRead);
    EXPECT_TRUE(file.ok());
    auto found = plainToo ? LocateOuterBlock(*file) : FindSelfExtractPayload(*file);
    EXPECT_TRUE(found.ok()) << found.message();
    return found.ok() ? *found : std::nullopt;
  }
};

std::string OwnProgram() {
  auto bytes = ReadWholeFile("/proc/self/exe");
  return std::string(bytes->begin(), bytes->end());
}

TEST_F(PayloadFinderTest, FindsTheRealMarkerBehindAnyStub) {
  const std::string self = OwnProgram();
  // Without the marker inside the program, the ELF cases below would pass without having met that
  // decoy.
  ASSERT_NE(self.find(kMarker), std::string::npos) << "the program holds the marker text";
  const std::string junkGzip = GzipInMemory("not a patch document at all");
  struct Case {
    const char* what;
    std::string stub;
  };
  // The decoys break down at different points: at the block, in the data behind a right gzip
  // magic, or only in the unpacked content. In the boundary case the marker starts at 1,048,571,
  // so 5 of its 18 bytes lie before 1 MiB and 13 after.
  const Case cases[] = {
      {"no stub", ""},
      {"random bytes", RandomBytes(5000, 1)},
      {"decoy marker, then junk", RandomBytes(300, 2) + kMarker + RandomBytes(300, 3)},
      {"decoy marker, block and gzip magic, then junk",
       RandomBytes(300, 4) + kMarker + Block(0, 0) + "\x1f\x8b\x08" + RandomBytes(300, 5)},
      {"decoy marker before another program's gzip stream",
       kMarker + Block(0, 0) + junkGzip + RandomBytes(100, 6)},
      {"decoy marker at the end of the stub", RandomBytes(100, 7) + kMarker},
      {"marker across the scan's 1 MiB boundary", RandomBytes((1 << 20) - 5, 8)},
      {"this test program (ELF, holds the marker text)", self},
      {"this test program with a decoy behind it",
       self + kMarker + Block(0, 0) + "\x1f\x8b\x08" + RandomBytes(40, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.stub + kMarker + Block(0, 0) + m_stream;
    auto found = Find(file);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->blockOffset, c.stub.size() + kMarker.size());
    EXPECT_TRUE(found->selfExtracting);
    EXPECT_EQ(found->partCount, 0u);

    // The container reads it like a plain patch.
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath("probe.exe"));
    ASSERT_EQ(doc.OpenPatch(), 1) << testing::PrintToString(m_prompt.texts());
    EXPECT_EQ(doc.Header().defaultFolder, "opt/app");
    EXPECT_EQ(doc.GetFileRecords(), 1);
    doc.ClosePatch();
  }
}

TEST_F(PayloadFinderTest, SplitFirstFileMustBeExactlyOnePart) {
  const std::string stub = RandomBytes(2000, 11);
  const std::string head = stub + kMarker;
  // The first file holds 40 bytes of the stream, or only 2 (the gzip magic cut in half).
  for (size_t streamBytes : {size_t(40), size_t(2)}) {
    SCOPED_TRACE(streamBytes);
    // The block states the length of this very file: 2,000 + 18 + 8 + 40 = 2,066, or 2,028 with
    // two stream bytes, from which nothing can be unpacked to confirm it.
    const uint32_t p = static_cast<uint32_t>(head.size() + 8 + streamBytes);
    std::string first = head + Block(3, p) + m_stream.substr(0, streamBytes);
    auto found = Find(first);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->blockOffset, head.size());
    EXPECT_EQ(found->partCount, 3u);
    EXPECT_EQ(found->partSize, p);
    // The same block in a file that is not one part long does not hold up.
    EXPECT_FALSE(Find(first + "x").has_value());
  }
}

TEST_F(PayloadFinderTest, FilesWithoutPayloadGiveNothing) {
  const std::string self = OwnProgram();
  // A bare gzip magic is not enough in an unsplit file. The block naming 7 parts of 1,234 bytes is
  // refused although a genuine document follows, because the file is longer than one part.
  const std::string cases[] = {
      "",
      RandomBytes(70000, 21),
      self,
      self + kMarker,
      self + kMarker + Block(0, 0),
      self + kMarker + Block(0, 0) + "\x1f\x8b",
      self + kMarker + Block(7, 1234) + m_stream,
      self + kMarker + Block(0, 0) + GzipInMemory("something else"),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(Find(cases[i]).has_value()) << "case " << i;
  }
}

TEST_F(PayloadFinderTest, PlainPatchIsAtTheStart) {
  auto plain = Find(PlainForm(m_stream), true);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->blockOffset, 0u);
  EXPECT_FALSE(plain->selfExtracting);
  // The ten random bytes in front must not pass for a plain block; the real one lies at 10 + 18 =
  // 28.
  auto sfx = Find(RandomBytes(10, 31) + kMarker + Block(0, 0) + m_stream, true);
  ASSERT_TRUE(sfx.has_value());
  EXPECT_EQ(sfx->blockOffset, 10 + kMarker.size());
}

TEST_F(PayloadFinderTest, ElfImageEndIsWhereTheProgramStops) {
  const std::string self = OwnProgram();
  m_folder.Write("prog", self + "appended data");
  auto file = File::Open(m_folder / "prog", OpenMode::kRead);
  ASSERT_TRUE(file.ok());
  // Appended data does not count towards the image, and a file that is not ELF gives 0.
  EXPECT_EQ(ElfImageEnd(*file), self.size());
  m_folder.Write("text", "#!/bin/sh\n");
  auto text = File::Open(m_folder / "text", OpenMode::kRead);
  EXPECT_EQ(ElfImageEnd(*text), 0u);
}

}  // namespace
}  // namespace tlm::test
