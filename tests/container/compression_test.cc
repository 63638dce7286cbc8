// Compression of the patch document and the build/apply life cycle around it: what a build
// leaves at the patch path, what an apply reads back, and that no working file survives.

#include <sys/stat.h>

#include "container_fixture.h"
#include "gzip_member.h"

namespace tlm::test {
namespace {

class CompressionTest : public ContainerTest {};

// Inflates a standard gzip stream with zlib directly.
std::string Gunzip(const std::string& stream) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char buffer[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// Builds a patch with `records` records and `body` as the record stream.
int BuildPatch(RunContext& ctx, const std::string& path, const std::string& body, int records,
               const PatchHeader& header = PatchHeader()) {
  CPatchDoc doc(ctx);
  doc.SetPathName(path);
  if (doc.WriteHeader(header) != 1) return -2;
  if (!doc.PatchFile().WriteAll(body.data(), body.size())) return -3;
  for (int i = 0; i < records; ++i) doc.AddFileRecord();
  return doc.FinishPatch(false);
}

TEST_F(CompressionTest, ABuiltPatchIsBlockPlusGzipAndReadsBackByteForByte) {
  PatchHeader header;
  header.defaultFolder = "C:\\程序";
  header.dialogText = "欢迎\n第二行";
  header.deleteNames = {"old\\gone.dll"};
  uint32_t seed = 1;
  for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(200001)}) {
    std::string body = RecordsBody(3, size, seed++);
    ASSERT_EQ(BuildPatch(m_ctx, PatchPath(), body, 3, header), 1);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"fix.tlm"});
    std::string patch = ReadText(PatchPath());
    ASSERT_GT(patch.size(), 10u);
    EXPECT_EQ(patch.substr(0, 8), std::string(8, '\0'));
    std::string document = Gunzip(patch.substr(8));
    ASSERT_EQ(document.size(), 992 + body.size());
    EXPECT_EQ(U16At(document, 986), 3);
    EXPECT_EQ(document.substr(992), body);

    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    ASSERT_EQ(doc.OpenPatch(), 1);
    EXPECT_EQ(ReadText(doc.WorkPath()), document);
    EXPECT_EQ(doc.GetFileRecords(), 3);
    EXPECT_EQ(doc.Header().defaultFolder, header.defaultFolder);
    EXPECT_EQ(doc.Header().dialogText, header.dialogText);
    EXPECT_EQ(doc.Header().deleteNames, header.deleteNames);
    std::string tmp = doc.WorkPath();
    doc.ClosePatch();
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_TRUE(TmpDirEmpty());
  }
  EXPECT_TRUE(m_prompt.shown().empty());
}

TEST_F(CompressionTest, NoWorkingFileRemainsAfterCancelAbandonOrDestruction) {
  m_folder.Write("fix.tlm", std::string("an older patch"));
  enum End { kCancel, kAbandon, kDestroy };
  for (End end : {kCancel, kAbandon, kDestroy}) {
    {
      CPatchDoc doc(m_ctx);
      doc.SetPathName(PatchPath());
      ASSERT_EQ(doc.WriteHeader(PatchHeader()), 1);
      doc.AddFileRecord();
      EXPECT_EQ(FolderEntries().size(), 2u);  // the patch and the private folder
      if (end == kCancel) {
        EXPECT_EQ(doc.FinishPatch(true), 1);
      } else if (end == kAbandon) {
        doc.AbandonPatch();
      }
    }
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"fix.tlm"});
    EXPECT_EQ(ReadText(PatchPath()), "an older patch");
  }
}

TEST_F(CompressionTest, AWorkFileThatCannotBeMadeFailsWithoutAMessage) {
  CPatchDoc doc(m_ctx);
  doc.SetPathName((m_folder / "missing/fix.tlm").string());
  EXPECT_EQ(doc.WriteHeader(PatchHeader()), 0);
  EXPECT_TRUE(m_prompt.shown().empty());
  EXPECT_TRUE(doc.WorkPath().empty());
  EXPECT_EQ(doc.FinishPatch(true), 1);
}

// A patch name whose file its owner may not write is not replaced (rename ignores the mode, and
// root may write anything): the build fails with the creation message of its gzip file.
TEST_F(CompressionTest, AWriteProtectedPatchNameIsNotReplaced) {
  for (uint16_t split : {uint16_t(0), uint16_t(1)}) {
    m_prompt.Clear();
    m_folder.Write("fix.tlm", "keep");
    ASSERT_EQ(::chmod(PatchPath().c_str(), 0444), 0);
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    doc.SetSplitSize(split);
    ASSERT_EQ(doc.WriteHeader(PatchHeader()), 1);
    doc.AddFileRecord();
    EXPECT_EQ(doc.FinishPatch(false), 0);
    ASSERT_EQ(m_prompt.shown().size(), 1u);
    EXPECT_EQ(m_prompt.shown()[0].text,
              "创建此文件出现错误：\n" + PatchPath() + "\n它用于数据压缩。");
    EXPECT_EQ(m_prompt.shown()[0].caption, "Trelmont 错误");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"fix.tlm"});
    ::chmod(PatchPath().c_str(), 0644);
    EXPECT_EQ(ReadText(PatchPath()), "keep");
  }
}

TEST_F(CompressionTest, ZeroRecordsShowTheMessageAndLeaveNoPatch) {
  EXPECT_EQ(BuildPatch(m_ctx, PatchPath(), "", 0), 0);
  ASSERT_EQ(m_prompt.shown().size(), 1u);
  const ShownBox& box = m_prompt.shown()[0];
  EXPECT_EQ(box.text, "旧文件所在文件夹与新文件所在文件夹完全相同。\nTrelmont 补丁文件未被创建。");
  EXPECT_EQ(box.caption, "");
  EXPECT_EQ(box.icon, PromptIcon::kError);
  EXPECT_EQ(box.owner, PromptOwner::kMainWindow);
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(CompressionTest, ACutOrCorruptedStreamIsRefusedWithAMessage) {
  std::string stream = GzipInMemory(DocumentBytes("", "", {}, 1, RecordsBody(1, 5000, 7)));
  std::string corrupted = stream;
  corrupted[stream.size() / 2] ^= 0x55;
  std::string badCheck = stream;
  badCheck[stream.size() - 6] ^= 0x01;  // CRC of the trailer
  for (const std::string& bytes : {stream.substr(0, stream.size() - 4),
                                   stream.substr(0, stream.size() / 2), corrupted, badCheck}) {
    m_prompt.Clear();
    m_folder.Write("fix.tlm", PlainForm(bytes));
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    EXPECT_EQ(doc.OpenPatch(), 0);
    ASSERT_EQ(m_prompt.shown().size(), 1u);
    EXPECT_EQ(m_prompt.shown()[0].text.rfind("补丁文件已损坏，无法解压缩：\n" + PatchPath(), 0), 0u)
        << m_prompt.shown()[0].text;
    EXPECT_EQ(m_prompt.shown()[0].caption, "Trelmont 错误");
    EXPECT_TRUE(TmpDirEmpty());
  }
}

TEST_F(CompressionTest, DataAfterTheBlockThatIsNoGzipIsReadAsItStands) {
  // gzip's transparent reading: garbage fails the magic check without a message, an uncompressed
  // patch document is read as it is.
  m_folder.Write("fix.tlm", PlainForm(RandomBytes(3000, 3)));
  {
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    EXPECT_EQ(doc.OpenPatch(), 0);
    EXPECT_TRUE(m_prompt.shown().empty());
    EXPECT_TRUE(TmpDirEmpty());
  }
  m_folder.Write("fix.tlm", PlainForm(DocumentBytes("", "", {"x.txt"}, 4, "body")));
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.OpenPatch(), 1);
  EXPECT_EQ(doc.GetFileRecords(), 4);
  EXPECT_EQ(doc.Header().deleteNames, std::vector<std::string>{"x.txt"});
}

// The stream is one gzip member that zlib's gzip file interface reads back byte for byte, and no
// larger than what that interface writes at its default level; the reader decodes members that
// follow each other, as that interface does.
TEST_F(CompressionTest, TheStreamIsOneMemberGzreadReadsAndMembersFollowingEachOtherAreRead) {
  for (size_t size : {size_t(0), size_t(70000), size_t(300007)}) {
    std::string body = RandomBytes(size, 11) + std::string(size / 2, 'a');
    for (size_t i = 0; i < size; i += 7) body += "record " + std::to_string(i % 977) + "\n";
    ASSERT_EQ(BuildPatch(m_ctx, PatchPath(), body, 1), 1);
    std::string ours = ReadText(PatchPath()).substr(8);

    const std::string expected = Gunzip(ours);
    ASSERT_GE(expected.size(), body.size());
    EXPECT_EQ(expected.substr(expected.size() - body.size()), body);
    // One member: inflate ends its stream exactly at the last byte.
    z_stream zs{};
    ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(ours.data());
    zs.avail_in = static_cast<uInt>(ours.size());
    std::string inflated(expected.size() + 1, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(inflated.data());
    zs.avail_out = static_cast<uInt>(inflated.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << size;
    EXPECT_EQ(zs.avail_in, 0u) << size;
    inflateEnd(&zs);

    std::string stream = (m_folder / "stream.gz").string();
    m_folder.Write("stream.gz", ours);
    gzFile in = gzopen(stream.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string document(expected.size() + 100, '\0');
    int got = gzread(in, document.data(), static_cast<unsigned>(document.size()));
    ASSERT_EQ(gzclose(in), Z_OK);
    ASSERT_EQ(got, static_cast<int>(expected.size())) << size;
    document.resize(static_cast<size_t>(got));
    EXPECT_EQ(document, expected);

    std::string reference = (m_folder / "ref.gz").string();
    gzFile gz = gzopen(reference.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, document.data(), static_cast<unsigned>(document.size())),
              static_cast<int>(document.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);
    EXPECT_LE(ours.size(), ReadText(reference).size()) << size;
    std::filesystem::remove(reference);
    std::filesystem::remove(stream);
  }

  std::string document = DocumentBytes("", "", {}, 2, RecordsBody(2, 9000, 5));
  std::string split = GzipInMemory(document.substr(0, 4000)) + GzipInMemory(document.substr(4000));
  m_folder.Write("fix.tlm", PlainForm(split + "trailing bytes that are no member"));
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.OpenPatch(), 1);
  EXPECT_EQ(ReadText(doc.WorkPath()), document);
  EXPECT_TRUE(m_prompt.shown().empty());
}

// The stream is read in pieces of 64 KiB: a member may end, and the next one's magic bytes, header
// (with a name and a header CRC) or the trailer may fall on either side of a read's end. The
// first member is padded with an extra field to end where each case wants.
TEST_F(CompressionTest, MembersSplitByTheReadsAtAnyByteAreReadWhole) {
  const std::string document = DocumentBytes("", "", {}, 2, RecordsBody(2, 9000, 5));
  GzipHeader second;
  second.name = "第二个.tlm";
  second.headerCrc = true;
  const std::string head = document.substr(0, 4000);
  const std::string rest = GzipMember(document.substr(4000), second);
  const std::string deflated = RawDeflate(head);
  for (int end : {-14, -6, -2, -1, 0, 1, 5}) {
    SCOPED_TRACE(testing::Message() << "first member ends at 65536 + " << end);
    GzipHeader padded;
    padded.extra = std::string(65536 + end - 20 - deflated.size(), 'x');
    const std::string first = GzipMember(head, padded);
    ASSERT_EQ(first.size(), size_t(65536 + end));
    m_folder.Write("fix.tlm", PlainForm(first + rest));
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    ASSERT_EQ(doc.OpenPatch(), 1);
    EXPECT_TRUE(ReadText(doc.WorkPath()) == document);
    EXPECT_TRUE(m_prompt.shown().empty());
  }
  // One member that ends one byte before a read's end, then a lone first magic byte: no member.
  GzipHeader padded;
  padded.extra = std::string(65535 - 20 - RawDeflate(document).size(), 'x');
  m_folder.Write("fix.tlm", PlainForm(GzipMember(document, padded) + "\x1f"));
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.OpenPatch(), 1);
  EXPECT_TRUE(ReadText(doc.WorkPath()) == document);
}

// The document's own sizes bound what decompressing writes: a stream that inflates on after its
// last record is damaged; decompressing stops where a record is damaged (the reader says so
// there); and before the work file grows by what the document announces, the free space of the
// temporary folder is looked at. 20 MB of zeros compress to about 20 KB.
TEST_F(CompressionTest, TheDocumentsSizesBoundWhatDecompressingWrites) {
  const std::string zeros(20 << 20, '\0');
  const std::string records = RecordsBody(2, 3000, 9);
  struct Case {
    const char* what;
    std::string document;
    uint64_t freeSpace;
    const char* messageStart;  // null: opens, and the work file stays small
  };
  ByteBuilder announcing;  // a record whose one new piece announces 20 MB
  announcing.Field("file", 8).U16(6).Field("z.bin", 6);
  announcing.U32(1).U32(0).U32(0).U32(0).U32(20 << 20).U64(0).U64(0).U64(0).U32(0).U32(1);
  announcing.Field("newptch", 8).U32(0).U32(20 << 20).Bytes(zeros);
  const Case cases[] = {
      {"records followed by megabytes", DocumentBytes("", "", {}, 2, records + zeros), UINT64_MAX,
       "补丁文件已损坏，无法解压缩："},
      {"no records followed by megabytes", DocumentBytes("", "", {}, 0, zeros), UINT64_MAX,
       "补丁文件已损坏，无法解压缩："},
      {"a damaged record followed by megabytes", DocumentBytes("", "", {}, 2, "fi1e" + zeros),
       UINT64_MAX, nullptr},
      {"20 MB announced, 1 MB free", DocumentBytes("", "", {}, 1, announcing.str()), 1 << 20,
       "磁盘空间不足，无法解压缩补丁文件："},
      {"20 MB announced and free", DocumentBytes("", "", {}, 1, announcing.str()), 40 << 20,
       "opens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompt.Clear();
    m_folder.Write("fix.tlm", PlainForm(GzipInMemory(c.document)));
    FaultyFileSystem files;
    files.LimitFreeSpace(c.freeSpace);
    RunContext ctx{m_prompt, m_log, files};
    CPatchDoc doc(ctx);
    doc.SetPathName(PatchPath());
    if (c.messageStart == nullptr || std::string(c.messageStart) == "opens") {
      ASSERT_EQ(doc.OpenPatch(), 1);
      EXPECT_TRUE(m_prompt.shown().empty());
      const uint64_t size = std::filesystem::file_size(doc.WorkPath());
      if (c.messageStart == nullptr) {
        EXPECT_LT(size, 1u << 20) << "decompressing stopped at the damaged record";
      } else {
        EXPECT_EQ(size, c.document.size());
      }
      continue;
    }
    EXPECT_EQ(doc.OpenPatch(), 0);
    ASSERT_EQ(m_prompt.shown().size(), 1u);
    EXPECT_EQ(m_prompt.shown()[0].text.rfind(c.messageStart, 0), 0u) << m_prompt.shown()[0].text;
    EXPECT_EQ(m_prompt.shown()[0].caption, "Trelmont 错误");
    EXPECT_TRUE(TmpDirEmpty());
  }
}

}  // namespace
}  // namespace tlm::test
