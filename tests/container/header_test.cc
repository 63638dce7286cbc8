// The patch document header: where the fields lie, what the writer refuses or cuts, and how the
// reader takes a golden header laid out by the test and rejects damaged ones.

#include <ctime>

#include "container/patch_format.h"
#include "container_fixture.h"
#include "platform/gbk_text.h"

namespace tlm::test {
namespace {

// Checks the writer by reading the raw bytes WriteHeader leaves in the work file, and the reader
// by opening gzip-wrapped documents that DocumentBytes lays out, so neither side is judged by the
// other. Each case makes a fresh CPatchDoc on the fixture's prompt and folder and sets its path
// before writing or opening. Outcomes are told apart by the return value together with the prompts
// shown: a cut dialog text still returns 1 but warns, a damaged header returns 0 with one error,
// and a wrong magic returns 0 silently. Cases that fail or close a document also check that no
// files stay behind.
class HeaderTest : public ContainerTest {};

// Reads the file by its path while the document is still open, so the callers' checks hold only if
// WriteHeader has already got its bytes out to the file.
std::string WorkBytes(CPatchDoc& doc) {
  return ReadText(doc.WorkPath());
}

TEST_F(HeaderTest, FieldsLieAtTheirOffsetsAndTheFileWaitsAtTheBody) {
  struct Case {
    std::vector<std::string> names;
    // The names start at 726 and take 260 bytes each; the record count (2) and the stored offset
    // (4) follow them. No names give 726 + 6 = 732, three give 726 + 780 + 6 = 1512.
    uint32_t bodyOffset;
  };
  const Case cases[] = {
      {{}, 732},
      {{"sub\\old.dll", "D:\\app2\\x.dll", "readme.txt"}, 1512},
  };
  for (const Case& c : cases) {
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    PatchHeader header;
    header.defaultFolder = "D:\\app";
    header.deleteNames = c.names;
    ASSERT_EQ(doc.WriteHeader(header), 1);
    std::string bytes = WorkBytes(doc);
    ASSERT_EQ(bytes.size(), c.bodyOffset);
    EXPECT_EQ(bytes.substr(0, 64), std::string("Trelmont_Version1abc.13") + std::string(41, '\0'));
    // Bytes 64 to 67 are skipped here because they hold the date stamp, which depends on the day
    // of the run.
    EXPECT_EQ(bytes.substr(68, 136), std::string(136, '\0'));
    EXPECT_EQ(bytes.substr(204, 260), std::string("D:\\app") + std::string(254, '\0'));
    EXPECT_EQ(U16At(bytes, 724), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      std::string field = bytes.substr(726 + 260 * i, 260);
      EXPECT_EQ(field, c.names[i] + std::string(260 - c.names[i].size(), '\0'));
    }
    // The last six header bytes move with the number of names, so they are addressed back from the
    // body: count at -6, offset at -4. The count is 0 because no record has been added.
    EXPECT_EQ(U16At(bytes, c.bodyOffset - 6), 0);
    EXPECT_EQ(U32At(bytes, c.bodyOffset - 4), c.bodyOffset);
    // The file position must be left at the end of the header, so that whatever is written next
    // becomes the start of the body.
    EXPECT_EQ(*doc.PatchFile().Tell(), c.bodyOffset);
    EXPECT_TRUE(m_prompt.shown().empty());
  }
}

TEST_F(HeaderTest, DateStampIsYearPlusMonthPlusDayOfTheLocalDate) {
  std::tm jan4{};
  jan4.tm_year = 2003 - 1900;
  jan4.tm_mon = 0;
  jan4.tm_mday = 4;
  // tm_year counts from 1900 and tm_mon from 0, so this is 2003 + 1 + 4. The sum does not identify
  // a day: 3 February 2003 also gives 2008.
  EXPECT_EQ(patch_format::DateStampOf(jan4), 2008u);

  auto stampNow = [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return patch_format::DateStampOf(local);
  };
  // The stamp is taken on both sides of the write, so a run that crosses midnight still matches
  // one of the two.
  uint32_t before = stampNow();
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.WriteHeader(PatchHeader()), 1);
  uint32_t written = U32At(WorkBytes(doc), 64);
  uint32_t after = stampNow();
  EXPECT_TRUE(written == before || written == after) << written;
}

TEST_F(HeaderTest, DialogTextGetsCrLfAndIsCutAtACharacterBoundaryWithAWarning) {
  struct Case {
    std::string text;    // UTF-8 as the build settings hold it
    std::string stored;  // GBK bytes of the field's text
    bool warned;
  };
  const std::string a255(255, 'a');
  // The 256-byte limit applies to the GBK text after line ends are converted. In the last case 255
  // letters, CR, LF and z make 258 bytes; the cut at 256 would keep the CR, so 255 remain.
  const Case cases[] = {
      {"line1\nline2", "line1\r\nline2", false},
      {"line1\r\nline2", "line1\r\nline2", false},
      {std::string(256, 'x'), std::string(256, 'x'), false},
      {std::string(300, 'x'), std::string(256, 'x'), true},
      // "中" takes bytes 256 and 257: the cut falls before it, not in its middle.
      {a255 + "中", a255, true},
      // A cut between CR and LF drops the lone CR.
      {a255 + "\nz", a255, true},
  };
  for (const Case& c : cases) {
    // The prompt belongs to the fixture and gathers messages over the whole test, so the counts
    // below need it emptied for each case.
    m_prompt.Clear();
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    PatchHeader header;
    header.dialogText = c.text;
    ASSERT_EQ(doc.WriteHeader(header), 1);
    std::string field = WorkBytes(doc).substr(464, 260);
    // Comparing all 260 bytes also proves that nothing of the removed text lingers behind the kept
    // part.
    EXPECT_EQ(field, c.stored + std::string(260 - c.stored.size(), '\0')) << c.text;
    if (c.warned) {
      ASSERT_EQ(m_prompt.shown().size(), 1u);
      EXPECT_EQ(m_prompt.shown()[0].caption, "");
      EXPECT_EQ(m_prompt.shown()[0].icon, PromptIcon::kWarning);
      EXPECT_NE(m_prompt.shown()[0].text.find("256"), std::string::npos);
    } else {
      EXPECT_TRUE(m_prompt.shown().empty()) << c.text;
    }
  }
}

// Unlike an overlong dialog text, which is cut, an overlong name or folder is refused: a shortened
// path would mean a different file. Text without a CP936 form is refused in the dialog as well.
TEST_F(HeaderTest, FieldsTheFormatCannotHoldAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    PatchHeader header;
    int result;
  };
  PatchHeader tooMany;
  // The count is stored in 16 bits, where 65,536 would wrap to 0; 65,535 is the largest that fits.
  tooMany.deleteNames.assign(65536, "a");
  PatchHeader maxNames;
  maxNames.deleteNames.assign(65535, "a");
  PatchHeader longName;
  longName.deleteNames = {"ok.txt", std::string(257, 'n')};
  PatchHeader fullName;
  fullName.deleteNames = {std::string(256, 'n')};
  PatchHeader longFolder;
  longFolder.defaultFolder = std::string(255, 'f') + "中";  // 257 GBK bytes
  PatchHeader noGbkDialog;
  noGbkDialog.dialogText = "smile \xF0\x9F\x98\x80";
  PatchHeader noGbkName;
  noGbkName.deleteNames = {"caf\xC3\xA9\xCC\x81.txt"};  // combining accent: no CP936 form
  const Case cases[] = {
      {"65,536 names", tooMany, 0},        {"65,535 names", maxNames, 1},
      {"257-byte name", longName, 0},      {"256-byte name", fullName, 1},
      {"257-byte folder", longFolder, 0},  {"dialog not in CP936", noGbkDialog, 0},
      {"name not in CP936", noGbkName, 0},
  };
  for (const Case& c : cases) {
    m_prompt.Clear();
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    // Set to a value the error prompt must carry, which shows that the document passes its owner
    // on.
    doc.SetOwner(PromptOwner::kProgress);
    EXPECT_EQ(doc.WriteHeader(c.header), c.result) << c.what;
    if (c.result == 0) {
      ASSERT_EQ(m_prompt.shown().size(), 1u) << c.what;
      EXPECT_EQ(m_prompt.shown()[0].caption, "Trelmont 错误");
      EXPECT_EQ(m_prompt.shown()[0].icon, PromptIcon::kError);
      EXPECT_EQ(m_prompt.shown()[0].owner, PromptOwner::kProgress);
      EXPECT_TRUE(doc.WorkPath().empty());
      // Accepted cases come between the refused ones, so this also shows that an unfinished
      // document leaves nothing in the folder once destroyed.
      EXPECT_TRUE(FolderEntries().empty()) << c.what;
    } else {
      EXPECT_TRUE(m_prompt.shown().empty()) << c.what;
    }
  }
}

TEST_F(HeaderTest, TheReaderTakesAGoldenHeaderAndStartsTheBodyAtTheHeaderEnd) {
  struct Case {
    std::vector<std::string> gbkNames;
    std::vector<std::string> names;
    int64_t storedOffset;  // -1: the right value
    uint32_t bodyStart;
  };
  // The second byte of 乗 is 0x5C, the code of a backslash. Only a reader that decodes whole GBK
  // characters keeps it apart from the real separator after it.
  const Case cases[] = {
      {{"sub\\old.dll", "\x81\x5C\\x.txt", "\xD6\xD0\xCE\xC4.ini"},
       {"sub\\old.dll", "乗\\x.txt", "中文.ini"},
       -1,
       1512},
      // A body offset field that disagrees with the header length is not relied on.
      {{}, {}, 9999, 732},
  };
  for (const Case& c : cases) {
    // Not a valid record stream, yet OpenPatch must succeed: opening reads the header and its
    // record count without parsing the records.
    const std::string body = "RECORDS-GO-HERE";
    std::string doc1 = DocumentBytes("D:\\\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4\r\nline2",
                                     c.gbkNames, 2, body, 2008, c.storedOffset);
    m_folder.Write("fix.tlm", PlainForm(GzipInMemory(doc1)));
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    ASSERT_EQ(doc.OpenPatch(), 1);
    EXPECT_TRUE(m_prompt.shown().empty());
    const PatchHeader& h = doc.Header();
    EXPECT_EQ(h.dateStamp, 2008u);
    EXPECT_EQ(h.defaultFolder, "D:\\中文");
    EXPECT_EQ(h.dialogText, "中文\nline2");
    EXPECT_EQ(h.deleteNames, c.names);
    EXPECT_EQ(doc.GetFileRecords(), 2);
    // The header reports the stored field unchanged, 9999 in the second case, while SeekToBody
    // below must still land at 732, the end of the header as read.
    EXPECT_EQ(h.bodyOffset, c.storedOffset < 0 ? c.bodyStart : uint32_t(c.storedOffset));
    ASSERT_EQ(doc.SeekToBody(), 1);
    std::string read(body.size(), '\0');
    ASSERT_TRUE(doc.PatchFile().ReadExact(read.data(), read.size()));
    EXPECT_EQ(read, body);
    // Closed explicitly, because the folder check comes while the document is still in scope and
    // its destructor has not run.
    doc.ClosePatch();
    EXPECT_TRUE(TmpDirEmpty());
  }
}

// The work file goes on a thread of its own; whoever ends the run (a wait, ClosePatch, the
// destructor) finds it gone and the private folder removed after it, never left behind.
TEST_F(HeaderTest, AReleasedWorkFileIsGoneByTheEndOfTheRunAndTheHeaderStays) {
  enum class End { kWait, kClose, kDestroy };
  m_folder.Write("fix.tlm", PlainForm(GzipInMemory(DocumentBytes("", "", {"old.txt"}, 1, "b"))));
  for (End end : {End::kWait, End::kClose, End::kDestroy}) {
    {
      CPatchDoc doc(m_ctx);
      doc.SetPathName(PatchPath());
      ASSERT_EQ(doc.OpenPatch(), 1);
      // Kept as a copy so the file can still be looked for after the release.
      const std::string work = doc.WorkPath();
      ASSERT_TRUE(std::filesystem::exists(work));
      doc.ReleaseWorkFile();
      // The header must stay readable straight after the release, whether or not the removal has
      // finished.
      EXPECT_EQ(doc.Header().deleteNames, std::vector<std::string>{"old.txt"});
      if (end == End::kWait) {
        doc.WaitWorkFileReleased();
        EXPECT_FALSE(std::filesystem::exists(work));
        EXPECT_FALSE(doc.PatchFile().IsOpen());
      }
      if (end != End::kDestroy) doc.ClosePatch();
    }
    // Stands outside the inner block so that the destructor has run by now; for kDestroy it is the
    // only thing that ends the run.
    EXPECT_TRUE(TmpDirEmpty());
  }
}

TEST_F(HeaderTest, ATextCutInsideACharacterByAnotherWriterIsReadWithoutItsHalfCharacter) {
  std::string dialog = std::string(255, 'a') + "\xD6";  // lead byte of 中 without its trail
  m_folder.Write("fix.tlm", PlainForm(GzipInMemory(DocumentBytes("", dialog, {}, 1, ""))));
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.OpenPatch(), 1);
  EXPECT_EQ(doc.Header().dialogText, std::string(255, 'a'));
}

TEST_F(HeaderTest, AWrongMagicIsRejectedSilentlyAndItsWorkFileRemoved) {
  std::string good = DocumentBytes("", "", {}, 1, "body");
  std::string otherVersion = good;
  // The magic text has 23 characters, so index 22 is its last one and .13 becomes .14.
  otherVersion[22] = '4';
  std::string lowerCase = good;
  lowerCase[0] = 't';
  std::string longerText = good;
  longerText[23] = 'x';  // the magic text must end with its zero byte
  for (const std::string& bytes : {otherVersion, lowerCase, longerText, std::string("short")}) {
    m_folder.Write("fix.tlm", PlainForm(GzipInMemory(bytes)));
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    EXPECT_EQ(doc.OpenPatch(), 0);
    EXPECT_TRUE(m_prompt.shown().empty());
    // OpenPatch returns 0 without a message here, so this confirms that the result is not put down
    // to a cancelled prompt.
    EXPECT_FALSE(doc.PartPromptCancelled());
    EXPECT_TRUE(TmpDirEmpty());
  }
}

TEST_F(HeaderTest, ADamagedHeaderIsAFailureWithAMessageNeverAnOutOfRangeRead) {
  std::string twoNames = DocumentBytes("", "", {"a.txt", "b.txt"}, 1, "");
  std::string countTooBig = twoNames;
  // Five names would need 726 + 1300 + 6 = 2032 bytes, but the document has 1252. The poke changes
  // the low byte of the little-endian count.
  countTooBig[724] = 5;  // five names claimed, two present
  std::string noZero = twoNames;
  for (size_t i = 726; i < 726 + 260; ++i) noZero[i] = 'n';
  std::string badGbk = DocumentBytes("", "", {"\xFF\xFF.txt"}, 1, "");
  // 0x81 opens a two-byte character, but 0x20 lies below the GBK trail byte range, which starts at
  // 0x40.
  std::string badFolder = DocumentBytes("\x81\x20", "", {}, 1, "");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // All of these keep the magic intact, which is what separates a damaged patch from a file that
  // is silently rejected. The second cut, at 1247 bytes, leaves one of the record count's two
  // bytes.
  const Case cases[] = {
      {"cut in the fixed fields", twoNames.substr(0, 700)},
      {"cut before the record count", twoNames.substr(0, 726 + 260 * 2 + 1)},
      {"delete count beyond the header", countTooBig},
      {"name without zero byte", noZero},
      {"name not GBK", badGbk},
      {"folder not GBK", badFolder},
  };
  for (const Case& c : cases) {
    m_prompt.Clear();
    m_folder.Write("fix.tlm", PlainForm(GzipInMemory(c.bytes)));
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    EXPECT_EQ(doc.OpenPatch(), 0) << c.what;
    ASSERT_EQ(m_prompt.shown().size(), 1u) << c.what;
    EXPECT_EQ(m_prompt.shown()[0].caption, "Trelmont 错误");
    // rfind with position 0 tests for a prefix: the message must begin with this text and the
    // path, and whatever follows is left open.
    EXPECT_EQ(m_prompt.shown()[0].text.rfind("补丁文件已损坏：\n" + PatchPath(), 0), 0u)
        << m_prompt.shown()[0].text;
    EXPECT_TRUE(TmpDirEmpty()) << c.what;
  }
}

TEST_F(HeaderTest, TheRecordCountStopsAt65535AndTheBuildIsThenRefused) {
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.WriteHeader(PatchHeader()), 1);
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(doc.AddFileRecord());
  EXPECT_FALSE(doc.AddFileRecord());
  // The refused call must leave the count at its limit instead of wrapping it to 0.
  EXPECT_EQ(doc.GetFileRecords(), 65535);
  ASSERT_EQ(m_prompt.shown().size(), 1u);
  EXPECT_EQ(m_prompt.shown()[0].icon, PromptIcon::kError);
  // The refusal sticks: finishing fails too, without a second message, and no patch file appears.
  EXPECT_EQ(doc.FinishPatch(false), 0);
  EXPECT_EQ(m_prompt.shown().size(), 1u);
  EXPECT_TRUE(FolderEntries().empty());
}

}  // namespace
}  // namespace tlm::test
