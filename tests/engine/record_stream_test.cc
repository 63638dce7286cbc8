/*
 * Checks the record format of the work file from both ends: records laid out byte by byte are
 * compared with what the writer puts out, or are fed to the reader. A record's head, fixed fields
 * and pieces come from small builder helpers, so a test can get one field wrong and leave the
 * others right. The fixture's scripted prompt collects the messages, and most checks look at the
 * return value, the message and the place where the file stands afterwards. The reader leaves
 * pieces in the work file, so tests walk them with a cursor over the same open file. The last two
 * tests go on to rebuilding: whether a record read back gives the content its pieces describe, and
 * when that is done stretch by stretch.
 */
#include "engine/record_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/file_patch.h"
#include "engine/rebuild.h"
#include "platform/file_io.h"
#include "support/byte_builder.h"
#include "support/scripted_prompt.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

using test::ByteBuilder;
using test::ReadBytes;
using test::ScriptedPrompt;
using test::TempFolder;

// Compared as whole strings, so the wording is part of what is tested. The first stands for a
// fault of the record as a whole (head, counts, bytes no piece covers), the other two for a fault
// in a single old or new piece.
constexpr char kRecordDamaged[] = "Check block error occurred reading patch file!";
constexpr char kOldPieceDamaged[] = "OldPatch Error occurred reading patch file!";
constexpr char kNewPieceDamaged[] = "NewPatch Error occurred reading patch file!";

// Three different values with different halves, so times written or read in the wrong order, or
// with their 32-bit halves swapped, fail the comparison.
constexpr FileTime kCreation = 0x01C2B3B4'11223344;
constexpr FileTime kAccess = 0x01C2B3B5'55667788;
constexpr FileTime kWrite = 0x01C2B3B6'99AABBCC;

// The fixed fields of a record after its name, laid out from the table.
struct Tail {
  // Zero by default, so a test names just the fields it is about. With the five 4-byte fields,
  // three 8-byte times and two 4-byte counts, the tail takes 20 + 24 + 8 = 52 bytes.
  uint32_t newFile = 0, oldSum = 0, newSum = 0, oldSize = 0, newSize = 0;
  FileTime creation = kCreation, access = kAccess, write = kWrite;
  uint32_t oldCount = 0, newCount = 0;
};

// The length field counts the zero byte after the name: "a.txt" is stored with length 6. The name
// is taken as raw bytes, so callers pass it in GBK already. Tag, length and zero byte take 11
// bytes beside the name.
ByteBuilder& AddRecordHead(ByteBuilder& b, const std::string& nameBytes) {
  return b.Field("file", 8).U16(uint16_t(nameBytes.size() + 1)).Bytes(nameBytes).U8(0);
}

// The order of the calls is the order of the fields in the file; the reader finds a field by its
// place alone.
ByteBuilder& AddTail(ByteBuilder& b, const Tail& t) {
  return b.U32(t.newFile)
      .U32(t.oldSum)
      .U32(t.newSum)
      .U32(t.oldSize)
      .U32(t.newSize)
      .U64(t.creation)
      .U64(t.access)
      .U64(t.write)
      .U32(t.oldCount)
      .U32(t.newCount);
}

// An old piece is 20 bytes and carries no data, just where to copy from, where to and how much.
ByteBuilder& AddOldPiece(ByteBuilder& b, uint32_t oldOffset, uint32_t newOffset, uint32_t length) {
  return b.Field("oldptch", 8).U32(oldOffset).U32(newOffset).U32(length);
}

// A new piece is a 16-byte head followed directly by its bytes, so its data begins 16 bytes after
// the start of its tag.
ByteBuilder& AddNewPiece(ByteBuilder& b, uint32_t newOffset, const std::string& data) {
  return b.Field("newptch", 8).U32(newOffset).U32(uint32_t(data.size())).Bytes(data);
}

// The pieces of a record read from `work`, walked as the applier walks them.
struct Pieces {
  std::vector<COldPatch> olds;
  std::vector<CNewPatch> news;
};
// Old pieces must be walked to their end before the new ones, the order they have in the file. A
// loop also ends when reading fails, so the status is looked at after each loop; otherwise a read
// error would look like a short list.
Pieces ReadPieces(const CFilePatch& record, File& work) {
  Pieces out;
  PieceCursor cursor(record, work);
  Status st = Status::Ok();
  for (COldPatch p; cursor.NextOld(p, &st);) out.olds.push_back(p);
  EXPECT_TRUE(st.ok()) << st.message();
  for (CNewPatch p; cursor.NextNew(p, &st);) out.news.push_back(p);
  EXPECT_TRUE(st.ok()) << st.message();
  return out;
}

class RecordStreamTest : public ::testing::Test {
 protected:
  // A work file holding `bytes`, open for reading at its start.
  File OpenWith(const std::vector<uint8_t>& bytes) {
    // The same path that CreateWorkFile uses, so this replaces what a test wrote there before.
    auto path = folder_.Write("work.tlm", bytes);
    auto file = File::Open(path, OpenMode::kRead);
    EXPECT_TRUE(file.ok()) << file.message();
    return std::move(*file);
  }
  // Starts from an empty file even when an earlier round of a test left a record there; the
  // refused names in WriteRefusesNamesTheFormatCannotHold depend on that.
  File CreateWorkFile() {
    auto file = File::Open(folder_ / "work.tlm", OpenMode::kCreateReadWrite);
    EXPECT_TRUE(file.ok()) << file.message();
    return std::move(*file);
  }
  // Reads through the path and not through the open file, so tests close their work file first to
  // have everything written.
  std::vector<uint8_t> WorkBytes() { return ReadBytes(folder_ / "work.tlm"); }

  // A record of a file with content `content` that travels whole.
  void FillNewFile(CFilePatch& patch, const std::string& name, const std::string& content) {
    patch.m_strName = name;
    patch.m_bNewFile = true;
    patch.m_pNewData.assign(content.begin(), content.end());
    patch.m_nNewSize = uint32_t(content.size());
    patch.m_nNewSum = CFilePatch::ByteSum(patch.m_pNewData.data(), content.size());
    patch.m_ftNewCreation = kCreation;
    patch.m_ftNewAccess = kAccess;
    patch.m_ftNewWrite = kWrite;
    // Empty content gets no piece at all, which keeps such a record at its bare head and fixed
    // fields.
    if (!content.empty()) patch.m_arrNewPatches.emplace_back(0, uint32_t(content.size()));
  }

  TempFolder folder_;
  ScriptedPrompt prompt_;
  LogFile log_;
  // Built from prompt_ and log_, so it has to stay declared after them: members are initialized in
  // the order of their declaration.
  RunContext ctx_{prompt_, log_};
};

// The 89 bytes are 62 fixed ones, 6 for "a.txt" with its zero byte, 16 for the head of the one new
// piece and 5 for its data.
TEST_F(RecordStreamTest, WritesNewFileRecordOfHelloAs89Bytes) {
  CFilePatch patch(ctx_);
  FillNewFile(patch, "a.txt", "hello");
  File work = CreateWorkFile();
  ASSERT_EQ(RecordWriter(work, ctx_).Write(patch), 1);
  ASSERT_TRUE(work.Close().ok());

  ByteBuilder golden;
  AddRecordHead(golden, "a.txt");
  // The sum is that of the byte values: 104 + 101 + 108 + 108 + 111 = 532. The old sum and size
  // stay 0 for a new file.
  AddTail(golden, {.newFile = 1, .newSum = 532, .newSize = 5, .newCount = 1});
  AddNewPiece(golden, 0, "hello");
  ASSERT_EQ(golden.size(), 89u);
  EXPECT_EQ(WorkBytes(), golden.bytes());
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(RecordStreamTest, RecordWithoutPiecesIs62PlusNameLength) {
  // A time-only record, an empty new file and names with subfolders or Chinese text all come out
  // as the fixed 62 bytes plus the name field; the name is stored in GBK with its backslash.
  struct Case {
    std::string name;
    std::string storedBytes;
    bool newFile;
  };
  // The stored length is that of the GBK form. The Chinese name has four characters of two bytes,
  // a backslash and ".txt", which is 13 bytes, so its record is 62 + 13 + 1 = 76 bytes, though the
  // name takes 17 bytes in UTF-8.
  const Case cases[] = {
      {"a.txt", "a.txt", false},
      {"sub\\b.dll", "sub\\b.dll", true},
      {"补丁\\文件.txt", "\xB2\xB9\xB6\xA1\\\xCE\xC4\xBC\xFE.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFilePatch patch(ctx_);
    FillNewFile(patch, c.name, "");
    // FillNewFile marks the record as a new file, so the flag is set again here for the cases that
    // are not.
    patch.m_bNewFile = c.newFile;
    File work = CreateWorkFile();
    ASSERT_EQ(RecordWriter(work, ctx_).Write(patch), 1);
    ASSERT_TRUE(work.Close().ok());

    ByteBuilder golden;
    AddRecordHead(golden, c.storedBytes);
    AddTail(golden, {.newFile = c.newFile ? 1u : 0u});
    EXPECT_EQ(golden.size(), 62 + c.storedBytes.size() + 1);
    EXPECT_EQ(WorkBytes(), golden.bytes());
  }
}

// Together the first record's pieces cover its 30 new bytes exactly: new 0 to 4, old 4 to 14, new
// 14 to 20, old 20 to 30. The second old piece also ends right at the old size, 30 + 10 = 40, so
// both limits are touched without being passed.
TEST_F(RecordStreamTest, ReadsGoldenRecordsOneAfterAnother) {
  // First record: old and new pieces with data; the second record must follow the skipped data.
  ByteBuilder b;
  AddRecordHead(b, "sub\\\xB2\xB9\xB6\xA1.dll");
  AddTail(b, {.newFile = 0,
              .oldSum = 1000,
              .newSum = 2000,
              .oldSize = 40,
              .newSize = 30,
              .oldCount = 2,
              .newCount = 2});
  AddOldPiece(b, 0, 4, 10);
  AddOldPiece(b, 30, 20, 10);
  // Noted before the piece is added: the data will start behind the 16-byte head.
  const size_t firstData = b.size() + 16;
  AddNewPiece(b, 0, "NEW!");
  const size_t secondData = b.size() + 16;
  AddNewPiece(b, 14, "xyzxyz");
  const size_t firstRecordEnd = b.size();
  AddRecordHead(b, "b.txt");
  AddTail(b, {.newFile = 1, .newSize = 3, .newCount = 1});
  AddNewPiece(b, 0, "abc");

  File work = OpenWith(b.bytes());
  RecordReader reader(work, 2, ctx_);
  CFilePatch first(ctx_);
  ASSERT_EQ(reader.Next(first), 1);
  EXPECT_EQ(first.m_strName, "sub\\补丁.dll");
  EXPECT_FALSE(first.m_bNewFile);
  EXPECT_EQ(first.m_nOldSum, 1000u);
  EXPECT_EQ(first.m_nNewSum, 2000u);
  EXPECT_EQ(first.m_nOldSize, 40u);
  EXPECT_EQ(first.m_nNewSize, 30u);
  EXPECT_EQ(first.m_ftNewCreation, kCreation);
  EXPECT_EQ(first.m_ftNewAccess, kAccess);
  EXPECT_EQ(first.m_ftNewWrite, kWrite);
  // Next has passed over all pieces and their data before anybody walks them, so the file stands
  // at the second record's tag.
  EXPECT_EQ(*work.Tell(), firstRecordEnd);
  EXPECT_EQ(first.NewPieceBytes(), 10u);
  // Walking the pieces between two calls of Next must not disturb the reader; the second record is
  // still found below.
  const Pieces pieces = ReadPieces(first, work);
  ASSERT_EQ(pieces.olds.size(), 2u);
  EXPECT_EQ(pieces.olds[1].m_nOldOffset, 30u);
  EXPECT_EQ(pieces.olds[1].m_nNewOffset, 20u);
  EXPECT_EQ(pieces.olds[1].m_nLength, 10u);
  ASSERT_EQ(pieces.news.size(), 2u);
  EXPECT_EQ(pieces.news[0].m_nDataPos, firstData);
  EXPECT_EQ(pieces.news[1].m_nDataPos, secondData);
  EXPECT_EQ(pieces.news[1].m_nNewOffset, 14u);
  EXPECT_EQ(pieces.news[1].m_nLength, 6u);

  CFilePatch second(ctx_);
  ASSERT_EQ(reader.Next(second), 1);
  EXPECT_EQ(second.m_strName, "b.txt");
  EXPECT_TRUE(second.m_bNewFile);
  EXPECT_EQ(second.NewPieceCount(), 1u);
  EXPECT_EQ(*work.Tell(), b.size());
  CFilePatch none(ctx_);
  // Zero is the answer both at the end of the announced records and after damage. Failed tells the
  // two apart.
  EXPECT_EQ(reader.Next(none), 0) << "two records were announced";
  EXPECT_FALSE(reader.Failed());
  EXPECT_TRUE(prompt_.shown().empty());
}

// A second pass over the records takes where the first found each record's pieces and reads
// the same records and pieces; a record the findings do not describe (another place, other
// counts) is checked as ever, so a damaged one is still refused.
TEST_F(RecordStreamTest, ASecondPassTakesTheCheckedPiecesAndChecksWhatTheyDoNotDescribe) {
  ByteBuilder b;
  AddRecordHead(b, "a.bin");
  AddTail(b, {.oldSize = 20, .newSize = 14, .oldCount = 1, .newCount = 2});
  AddOldPiece(b, 0, 4, 6);
  AddNewPiece(b, 0, "head");
  AddNewPiece(b, 10, "tail");
  AddRecordHead(b, "b.txt");
  AddTail(b, {.newFile = 1, .newSize = 3, .newCount = 1});
  AddNewPiece(b, 0, "abc");
  File work = OpenWith(b.bytes());

  std::vector<CFilePatch::StoredPieces> checked;
  std::vector<Pieces> firstPieces;
  {
    RecordReader first(work, 2, ctx_);
    for (int i = 0; i < 2; ++i) {
      CFilePatch record(ctx_);
      ASSERT_EQ(first.Next(record), 1);
      checked.push_back(record.m_stored);
      firstPieces.push_back(ReadPieces(record, work));
    }
  }
  // The first reader left the file behind the last record, and a reader starts where the file
  // stands.
  ASSERT_TRUE(work.Seek(0));
  RecordReader second(work, 2, ctx_);
  // Has to come before the first Next, as the findings are matched to the records from the first
  // one on.
  second.TakeCheckedPieces(&checked);
  for (int i = 0; i < 2; ++i) {
    CFilePatch record(ctx_);
    ASSERT_EQ(second.Next(record), 1);
    EXPECT_EQ(record.m_stored.pos, checked[size_t(i)].pos);
    EXPECT_EQ(record.m_stored.newBytes, checked[size_t(i)].newBytes);
    const Pieces pieces = ReadPieces(record, work);
    ASSERT_EQ(pieces.news.size(), firstPieces[size_t(i)].news.size());
    // The last new piece has the furthest data position, so it would show a cursor that started at
    // the wrong place or skipped a wrong number of bytes.
    EXPECT_EQ(pieces.news.back().m_nDataPos, firstPieces[size_t(i)].news.back().m_nDataPos);
  }
  EXPECT_EQ(second.EndOfRecords(), b.size());

  // Findings that do not fit the record at hand: the record's own pieces are checked, and a bad
  // piece tag is damage.
  std::vector<uint8_t> damaged = b.bytes();
  // The damage lies in a piece and not in the head, so it is noticed only if the pieces themselves
  // are checked. Findings taken over without comparing them would let this record through.
  damaged[size_t(checked[0].pos)] = 'X';  // the old piece's tag
  File damagedWork = OpenWith(damaged);
  // The plus sign turns each lambda into a plain function pointer; without it the three would have
  // different types and could not stand in one list. Each changes one thing the reader must
  // compare: the place, a count, or whether the pieces lie in the work file.
  for (auto unfit : {+[](CFilePatch::StoredPieces& s) { s.pos += 1; },
                     +[](CFilePatch::StoredPieces& s) { s.newCount += 1; },
                     +[](CFilePatch::StoredPieces& s) { s.inWorkFile = false; }}) {
    // A fresh copy per round, so one changed field is tested at a time.
    std::vector<CFilePatch::StoredPieces> other = checked;
    unfit(other[0]);
    ASSERT_TRUE(damagedWork.Seek(0));
    RecordReader reader(damagedWork, 2, ctx_);
    reader.TakeCheckedPieces(&other);
    CFilePatch record(ctx_);
    EXPECT_EQ(reader.Next(record), 0);
    EXPECT_TRUE(reader.Failed());
  }
  ASSERT_FALSE(prompt_.shown().empty());
  EXPECT_EQ(prompt_.shown().back().text, kOldPieceDamaged);
}

// A record object may be used again. What the file describes is replaced, stale pieces included,
// while fields the format does not carry, such as the target path, keep their values.
TEST_F(RecordStreamTest, ReadingReplacesPiecesButKeepsBuildOnlyFields) {
  ByteBuilder b;
  AddRecordHead(b, "a.txt");
  AddTail(b, {.newFile = 1, .newSize = 2, .newCount = 1});
  AddNewPiece(b, 0, "hi");
  File work = OpenWith(b.bytes());

  CFilePatch patch(ctx_);
  patch.m_strTargetPath = "/apply/a.txt";
  patch.m_ftOldWrite = 77;
  patch.m_arrOldPatches.emplace_back(1, 2, 3);
  patch.m_arrNewPatches.emplace_back(4, 5);
  ASSERT_EQ(RecordReader(work, 1, ctx_).Next(patch), 1);
  // Both lists end up empty although the record has a new piece: pieces of a read record stay in
  // the work file, and the counts below come from what was found there, not from the lists.
  EXPECT_TRUE(patch.m_arrOldPatches.empty());
  EXPECT_TRUE(patch.m_arrNewPatches.empty());
  EXPECT_EQ(patch.OldPieceCount(), 0u);
  EXPECT_EQ(patch.NewPieceCount(), 1u);
  EXPECT_EQ(patch.NewPieceBytes(), 2u);
  EXPECT_EQ(patch.m_strTargetPath, "/apply/a.txt");
  EXPECT_EQ(patch.m_ftOldWrite, 77u);
}

// The limit is 259 bytes in GBK, which with the zero byte makes 260. It counts stored bytes and
// not characters, so 130 Chinese characters are already one byte too many.
TEST_F(RecordStreamTest, WriteRefusesNamesTheFormatCannotHold) {
  struct Case {
    const char* what;
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"no GBK form", "emoji😀.txt", false},
      {"259 bytes fit", std::string(259, 'n'), true},
      {"260 bytes", std::string(260, 'n'), false},
      {"130 double-byte characters are 260 GBK bytes",
       [] {
         std::string s;
         for (int i = 0; i < 130; ++i) s += "补";
         return s;
       }(),
       false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompt_.Clear();
    CFilePatch patch(ctx_);
    FillNewFile(patch, c.name, "data");
    File work = CreateWorkFile();
    EXPECT_EQ(RecordWriter(work, ctx_).Write(patch), c.accepted ? 1 : 0);
    ASSERT_TRUE(work.Close().ok());
    if (c.accepted) {
      // For the accepted name this is 62 + 259 + 1 + 16 + 4 = 342 bytes. Taking the name's own
      // size works because that name is plain ASCII, one byte per character in GBK.
      EXPECT_EQ(WorkBytes().size(), 62 + c.name.size() + 1 + 16 + 4);
      EXPECT_TRUE(prompt_.shown().empty());
    } else {
      // The name must be judged before the first byte is written; a tag left in the file would be
      // read as the start of a damaged record.
      EXPECT_TRUE(WorkBytes().empty()) << "a refused record leaves nothing behind";
      ASSERT_EQ(prompt_.shown().size(), 1u);
      EXPECT_EQ(prompt_.shown()[0].caption, kErrorCaption);
      // An empty string is found in any text, so the check would say nothing for the empty name.
      if (!c.name.empty()) {
        EXPECT_NE(prompt_.shown()[0].text.find(c.name), std::string::npos) << "names the file";
      }
    }
  }
}

TEST_F(RecordStreamTest, WriteToFullDiskFailsWithMessage) {
  // On Linux this device opens normally and fails writes for lack of space, so the error comes
  // from writing and not from opening. Systems without it skip the test.
  auto full = File::Open("/dev/full", OpenMode::kReadWrite);
  if (!full) GTEST_SKIP() << "no /dev/full";
  CFilePatch patch(ctx_);
  FillNewFile(patch, "a.txt", std::string(100000, 'x'));
  EXPECT_EQ(RecordWriter(*full, ctx_).Write(patch), 0);
  ASSERT_EQ(prompt_.shown().size(), 1u);
  EXPECT_EQ(prompt_.shown()[0].caption, kErrorCaption);
  EXPECT_EQ(prompt_.shown()[0].icon, PromptIcon::kError);
}

// The pieces cover the 16 new bytes as old 0 to 4, new 4 to 12 and old 12 to 16. Old and new ones
// are added in turn, but they are kept in separate lists, each in its own order.
TEST_F(RecordStreamTest, WriteReadRoundTripKeepsEveryField) {
  CFilePatch out(ctx_);
  FillNewFile(out, "目录\\名字.bin", "0123456789abcdef");
  out.m_bNewFile = false;
  out.m_nOldSize = 100;
  // The largest 32-bit value, which would show a sum that passes through a signed or narrower type
  // on its way.
  out.m_nOldSum = 0xFFFFFFFF;
  // FillNewFile added one piece for the whole content; left in place, it would overlap the piece
  // added below.
  out.m_arrNewPatches.clear();
  out.m_arrOldPatches.emplace_back(90, 0, 4);
  out.m_arrNewPatches.emplace_back(4, 8);
  out.m_arrOldPatches.emplace_back(0, 12, 4);
  {
    File work = CreateWorkFile();
    ASSERT_EQ(RecordWriter(work, ctx_).Write(out), 1);
    ASSERT_TRUE(work.Close().ok());
  }
  // The bytes are read back before OpenWith writes them to the same path again, so this opens an
  // unchanged copy.
  File work = OpenWith(WorkBytes());
  CFilePatch in(ctx_);
  ASSERT_EQ(RecordReader(work, 1, ctx_).Next(in), 1);
  EXPECT_EQ(in.m_strName, out.m_strName);
  EXPECT_EQ(in.m_bNewFile, out.m_bNewFile);
  EXPECT_EQ(in.m_nOldSize, 100u);
  EXPECT_EQ(in.m_nOldSum, 0xFFFFFFFFu);
  EXPECT_EQ(in.m_nNewSum, out.m_nNewSum);
  EXPECT_EQ(in.m_nNewSize, 16u);
  EXPECT_EQ(in.m_ftNewWrite, kWrite);
  const Pieces pieces = ReadPieces(in, work);
  ASSERT_EQ(pieces.olds.size(), 2u);
  EXPECT_EQ(pieces.olds[0].m_nOldOffset, 90u);
  EXPECT_EQ(pieces.olds[1].m_nNewOffset, 12u);
  ASSERT_EQ(pieces.news.size(), 1u);
  // The position the cursor gives is that of the data itself. Offset 4 and length 8 of
  // "0123456789abcdef" are "456789ab".
  ASSERT_TRUE(work.Seek(pieces.news[0].m_nDataPos).ok());
  std::string data(8, '\0');
  ASSERT_TRUE(work.ReadExact(data.data(), data.size()).ok());
  EXPECT_EQ(data, "456789ab");
}

// A changed letter case is enough to refuse the tag. Reading damage is shown under the application
// title, unlike the writer's errors, which use the error caption.
TEST_F(RecordStreamTest, DamagedTagStopsWithCheckBlockMessage) {
  ByteBuilder b;
  AddRecordHead(b, "a.txt");
  AddTail(b, {.newFile = 1});
  std::vector<uint8_t> bytes = b.bytes();
  bytes[0] = 'F';
  File work = OpenWith(bytes);
  CFilePatch patch(ctx_);
  EXPECT_EQ(RecordReader(work, 1, ctx_).Next(patch), 0);
  ASSERT_EQ(prompt_.shown().size(), 1u);
  const auto& box = prompt_.shown()[0];
  EXPECT_EQ(box.kind, test::ShownBox::kMessage);
  EXPECT_EQ(box.text, kRecordDamaged);
  EXPECT_EQ(box.caption, kAppTitle);
  EXPECT_EQ(box.owner, PromptOwner::kMainWindow);
}

// Records that lie about themselves. Every one must end with its message and 0, without reading
// or allocating beyond the file (run this suite under a sanitizer to see the "no crash" half).
TEST_F(RecordStreamTest, HostileRecordsAreDamagedNotTrusted) {
  auto record = [](const std::string& name, const Tail& tail) {
    ByteBuilder b;
    AddRecordHead(b, name);
    AddTail(b, tail);
    return b;
  };
  // The length field is given apart from the bytes, and no zero byte is added, so the two can
  // contradict each other. The fixed fields still follow, which leaves the name as the fault.
  auto withNameLength = [](uint16_t length, const std::string& field) {
    ByteBuilder b;
    b.Field("file", 8).U16(length).Bytes(field);
    AddTail(b, {.newFile = 1});
    return b.bytes();
  };
  // Keeps the first bytes of a good record. With 12 bytes, the name "abcdef" is cut after two
  // letters, since tag and length take 10; with 40, a record named "a" has 28 of its 52 fixed
  // bytes.
  auto cut = [](ByteBuilder b, size_t keep) {
    std::vector<uint8_t> bytes = b.bytes();
    bytes.resize(keep);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Old and new size are both 10, so a piece can break one limit at a time.
  const Tail oneOld{.oldSize = 10, .newSize = 10, .oldCount = 1};
  const Tail oneNew{.newSize = 10, .newCount = 1};
  // Faults of the head and the counts come first, then single pieces, then lists whose pieces fit
  // one by one but not together. The counts must be checked in more than 32 bits: 0x10000000 new
  // pieces of at least 16 bytes need 2^32 bytes, which would wrap to 0 and seem to fit.
  std::vector<Case> cases = {
      {"empty stream", {}, kRecordDamaged},
      {"short tag", cut(record("a", {}), 5), kRecordDamaged},
      {"tag without its zero byte", ByteBuilder().Bytes("filefile").U16(2).Bytes("a").U8(0).bytes(),
       kRecordDamaged},
      {"tag text longer than file", ByteBuilder().Field("files", 8).U16(2).Bytes("a").U8(0).bytes(),
       kRecordDamaged},
      {"name length 0", withNameLength(0, ""), kRecordDamaged},
      {"name length 1", withNameLength(1, std::string(1, '\0')), kRecordDamaged},
      {"name length 261", withNameLength(261, std::string(260, 'a') + '\0'), kRecordDamaged},
      {"name length 65535", withNameLength(65535, "a"), kRecordDamaged},
      {"name without zero byte", withNameLength(5, "a.txt"), kRecordDamaged},
      {"name not GBK", record("\x81\x20", {}).bytes(), kRecordDamaged},
      {"name cut short", cut(record("abcdef", {}), 12), kRecordDamaged},
      {"fields cut short", cut(record("a", {}), 40), kRecordDamaged},
      {"old count beyond the file", record("a", {.oldCount = 0xFFFFFFFF}).bytes(), kRecordDamaged},
      {"new count beyond the file", record("a", {.newCount = 0x10000000}).bytes(), kRecordDamaged},
      {"one old piece, ten bytes left", record("a", oneOld).Zeros(10).bytes(), kRecordDamaged},
      {"old piece with wrong tag",
       record("a", oneOld).Field("newptch", 8).U32(0).U32(0).U32(1).bytes(), kOldPieceDamaged},
      {"old piece past the old size",
       [&] {
         // The piece would read old bytes 5 to 11 of 10. The new size of 100 leaves room, so the
         // old limit is the one that refuses it.
         auto b = record("a", {.oldSize = 10, .newSize = 100, .oldCount = 1});
         return AddOldPiece(b, 5, 0, 6).bytes();
       }(),
       kOldPieceDamaged},
      {"old piece whose end wraps in 32 bits",
       [&] {
         // 5 + 0xFFFFFFFE is 2^32 + 3. Added in 32 bits it would be 3 and pass for a piece inside
         // the 10 bytes.
         auto b = record("a", oneOld);
         return AddOldPiece(b, 5, 0, 0xFFFFFFFE).bytes();
       }(),
       kOldPieceDamaged},
      {"old piece past the new size",
       [&] {
         // The other limit: 8 + 3 = 11 is past the new size of 10, while the old size is large
         // enough.
         auto b = record("a", {.oldSize = 100, .newSize = 10, .oldCount = 1});
         return AddOldPiece(b, 0, 8, 3).bytes();
       }(),
       kOldPieceDamaged},
      {"new piece with wrong tag", record("a", oneNew).Field("oldptch", 8).U32(0).U32(0).bytes(),
       kNewPieceDamaged},
      {"new piece past the new size",
       [&] {
         auto b = record("a", oneNew);
         return AddNewPiece(b, 8, "abc").bytes();
       }(),
       kNewPieceDamaged},
      {"new piece whose end wraps in 32 bits",
       record("a", oneNew).Field("newptch", 8).U32(0xFFFFFFF0).U32(0x20).Zeros(0x20).bytes(),
       kNewPieceDamaged},
      {"new piece data past the end of the file",
       record("a", oneNew).Field("newptch", 8).U32(0).U32(10).Bytes("abc").bytes(),
       kNewPieceDamaged},
      {"huge new piece length",
       record("a", oneNew).Field("newptch", 8).U32(0).U32(0xFFFFFFFF).bytes(), kNewPieceDamaged},
      // Piece lists that cannot describe their file.
      {"zero-length old piece",
       [&] {
         // The second piece alone covers the file and the count does not exceed the bytes, so the
         // empty piece is the sole reason to refuse the record.
         auto b = record("a", {.oldSize = 10, .newSize = 10, .oldCount = 2});
         AddOldPiece(b, 0, 0, 0);
         return AddOldPiece(b, 0, 0, 10).bytes();
       }(),
       kOldPieceDamaged},
      {"zero-length new piece",
       [&] {
         auto b = record("a", {.newFile = 1, .newSize = 3, .newCount = 2});
         AddNewPiece(b, 0, "");
         return AddNewPiece(b, 0, "abc").bytes();
       }(),
       kNewPieceDamaged},
      {"more pieces than bytes",
       [&] {
         // Three pieces for two bytes are refused from the counts, hence the message for the
         // record and not for a piece, although the last piece also repeats the one before.
         auto b = record("a", {.newFile = 1, .newSize = 2, .newCount = 3});
         AddNewPiece(b, 0, "a");
         AddNewPiece(b, 1, "b");
         return AddNewPiece(b, 1, "b").bytes();
       }(),
       kRecordDamaged},
      {"overlapping new pieces",
       [&] {
         // The first piece ends at 3 and the second starts at 2. New pieces may lie over old ones,
         // but not over each other.
         auto b = record("a", {.newFile = 1, .newSize = 4, .newCount = 2});
         AddNewPiece(b, 0, "abc");
         return AddNewPiece(b, 2, "cd").bytes();
       }(),
       kNewPieceDamaged},
      {"new pieces out of order",
       [&] {
         // The first piece starts at 2 with nothing covering bytes 0 and 1, so the message is the
         // one for an uncovered gap.
         auto b = record("a", {.newFile = 1, .newSize = 4, .newCount = 2});
         AddNewPiece(b, 2, "cd");
         return AddNewPiece(b, 0, "ab").bytes();
       }(),
       kRecordDamaged},
      {"old pieces whose ends go back",
       [&] {
         // The first piece ends at 10, the second at 5. Old pieces may start before the end of the
         // one before, but their ends must not go back.
         auto b = record("a", {.oldSize = 10, .newSize = 10, .oldCount = 2});
         AddOldPiece(b, 0, 0, 10);
         return AddOldPiece(b, 0, 0, 5).bytes();
       }(),
       kOldPieceDamaged},
      {"a gap no piece covers",
       [&] {
         // Bytes 4 and 5 come from no piece. Each piece is right by itself, so this shows only
         // when old and new pieces are looked at together.
         auto b = record("a", {.oldSize = 10, .newSize = 10, .oldCount = 1, .newCount = 1});
         AddOldPiece(b, 0, 0, 4);
         return AddNewPiece(b, 6, "abcd").bytes();
       }(),
       kRecordDamaged},
      {"new size far beyond its pieces",
       [&] {
         // Five bytes are given for a file said to have 4 GiB - 1. Refusing it here keeps a tiny
         // record from causing a huge output.
         auto b = record("a", {.newFile = 1, .newSize = 0xFFFFFFFF, .newCount = 1});
         return AddNewPiece(b, 0, "hello").bytes();
       }(),
       kRecordDamaged},
      {"changed content without pieces",
       record("a", {.oldSum = 1, .newSum = 2, .oldSize = 5, .newSize = 5}).bytes(), kRecordDamaged},
      {"new file with an old piece",
       [&] {
         // A new file has no old content to copy from; the old size is 0 here, so even one byte is
         // past it.
         auto b = record("a", {.newFile = 1, .newSize = 1, .oldCount = 1});
         return AddOldPiece(b, 0, 0, 1).bytes();
       }(),
       kOldPieceDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompt_.Clear();
    File work = OpenWith(c.bytes);
    CFilePatch patch(ctx_);
    EXPECT_EQ(RecordReader(work, 1, ctx_).Next(patch), 0);
    ASSERT_EQ(prompt_.shown().size(), 1u);
    EXPECT_EQ(prompt_.shown()[0].text, c.message);
    EXPECT_EQ(prompt_.shown()[0].caption, kAppTitle);
  }
}

// Piece lists as builders write them: old pieces grown back over the ones before, new pieces
// that repeat bytes of an old piece or lie over it, and the one piece of no bytes that the classic
// rules give a file emptied to nothing.
TEST_F(RecordStreamTest, PieceListsBuildersWriteAreAccepted) {
  auto record = [](const Tail& tail) {
    ByteBuilder b;
    AddRecordHead(b, "a");
    return AddTail(b, tail);
  };
  struct Case {
    const char* what;
    ByteBuilder bytes;
    uint64_t reachBack;  // how far an old piece starts before the end of the one before
  };
  std::vector<Case> cases;
  {
    auto b = record({.oldSize = 20, .newSize = 20, .oldCount = 2, .newCount = 1});
    AddOldPiece(b, 5, 5, 10);
    // This piece starts at 0 while the one before ends at 15, so it reaches back 15 bytes. Its end
    // moves on from 15 to 20, which keeps the rule about ends.
    AddOldPiece(b, 0, 0, 20);
    cases.push_back({"old piece grown back over the one before", AddNewPiece(b, 0, "abcde"), 15});
  }
  {
    auto b = record({.oldSize = 10, .newSize = 12, .oldCount = 2, .newCount = 1});
    AddOldPiece(b, 0, 0, 6);
    // It starts at 6, just where the one before ends, so it reaches back nothing; the new piece
    // then replaces byte 5.
    AddOldPiece(b, 4, 6, 6);
    cases.push_back({"new piece over bytes an old piece gives", AddNewPiece(b, 5, "x"), 0});
  }
  {
    auto b = record({.oldSize = 10, .newSize = 10, .oldCount = 1, .newCount = 1});
    AddOldPiece(b, 5, 5, 5);
    cases.push_back({"old piece inside a new piece", AddNewPiece(b, 0, "0123456789"), 0});
  }
  {
    // The fine builder's form: one old piece across a few changed bytes, sent as new pieces.
    auto b = record({.oldSize = 12, .newSize = 10, .oldCount = 1, .newCount = 2});
    AddOldPiece(b, 2, 0, 10);
    AddNewPiece(b, 3, "x");
    cases.push_back({"new pieces lying over an old piece", AddNewPiece(b, 6, "yz"), 0});
  }
  {
    auto b = record({.oldSize = 10, .newSize = 10, .oldCount = 2, .newCount = 1});
    AddOldPiece(b, 0, 0, 4);
    AddOldPiece(b, 4, 6, 4);
    cases.push_back({"old and new pieces side by side", AddNewPiece(b, 4, "xy"), 0});
  }
  {
    // An exception to two rules at once: the piece has no bytes, and there are more pieces than
    // new bytes. It holds for a new size of 0, not for the empty pieces refused in the test above.
    auto b = record({.oldSum = 97, .oldSize = 1, .newSize = 0, .newCount = 1});
    cases.push_back({"emptied file with one piece of no bytes", AddNewPiece(b, 0, ""), 0});
  }
  cases.push_back({"emptied file without pieces", record({.oldSum = 97, .oldSize = 1}), 0});
  cases.push_back(
      {"only the times change", record({.oldSum = 9, .newSum = 9, .oldSize = 3, .newSize = 3}), 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompt_.Clear();
    File work = OpenWith(c.bytes.bytes());
    CFilePatch patch(ctx_);
    EXPECT_EQ(RecordReader(work, 1, ctx_).Next(patch), 1);
    EXPECT_TRUE(prompt_.shown().empty());
    EXPECT_EQ(*work.Tell(), c.bytes.size());
    // How far old pieces reach back is measured while reading, and RebuildsStretchByStretch later
    // decides by it.
    EXPECT_EQ(patch.m_stored.oldReachBack, c.reachBack);
  }
}

// The largest file a record can describe, 4 GiB - 1 bytes, read from hand-made records: lengths
// and ends at the top of the 32-bit range are taken without wrapping, and the piece lengths add up
// beyond 32 bits where old pieces overlap. One byte more is refused.
TEST_F(RecordStreamTest, LargestFileIsReadOneByteMoreIsRefused) {
  constexpr uint32_t kMax = 0xFFFFFFFF;
  auto record = [](uint32_t oldCount, uint32_t newCount) {
    ByteBuilder b;
    AddRecordHead(b, "big.bin");
    return AddTail(b, {.oldSum = 7,
                       .newSum = 8,
                       .oldSize = kMax,
                       .newSize = kMax,
                       .oldCount = oldCount,
                       .newCount = newCount});
  };
  struct Case {
    const char* what;
    ByteBuilder bytes;
    const char* message;  // null: read
    uint64_t oldBytes, newBytes;
    uint64_t reachBack;
  };
  std::vector<Case> cases;
  {
    auto b = record(1, 0);
    cases.push_back({"one old piece covers it", AddOldPiece(b, 0, 0, kMax), nullptr, kMax, 0, 0});
  }
  {
    auto b = record(1, 1);
    // Copies old bytes from 1 on, so it ends exactly at the old size, 1 + (kMax - 1), and leaves
    // the last new byte to the new piece.
    AddOldPiece(b, 1, 0, kMax - 1);
    cases.push_back(
        {"its last byte from a new piece", AddNewPiece(b, kMax - 1, "z"), nullptr, kMax - 1, 1, 0});
  }
  {
    auto b = record(2, 0);
    // The next piece starts at 1 and this one ends at kMax - 1, which makes a reach back of kMax -
    // 2. The lengths add up to 8,589,934,588 bytes, so the total needs 64 bits.
    AddOldPiece(b, 0, 0, kMax - 1);
    cases.push_back({"two old pieces of almost 4 GiB each", AddOldPiece(b, 1, 1, kMax - 1), nullptr,
                     2 * uint64_t(kMax - 1), 0, kMax - 2});
  }
  {
    auto b = record(1, 0);
    // The end is 1 + kMax = 2^32, which is 0 when added in 32 bits.
    cases.push_back(
        {"an old piece one byte past it", AddOldPiece(b, 0, 1, kMax), kOldPieceDamaged, 0, 0, 0});
  }
  {
    auto b = record(1, 1);
    AddOldPiece(b, 0, 0, kMax - 1);
    // Two bytes from kMax - 1 on also end at 2^32. The old piece before it is right, so the fault
    // is the new piece's.
    cases.push_back({"a new piece one byte past it", AddNewPiece(b, kMax - 1, "yz"),
                     kNewPieceDamaged, 0, 0, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompt_.Clear();
    File work = OpenWith(c.bytes.bytes());
    CFilePatch patch(ctx_);
    if (c.message != nullptr) {
      EXPECT_EQ(RecordReader(work, 1, ctx_).Next(patch), 0);
      ASSERT_EQ(prompt_.shown().size(), 1u);
      EXPECT_EQ(prompt_.shown()[0].text, c.message);
      continue;
    }
    ASSERT_EQ(RecordReader(work, 1, ctx_).Next(patch), 1);
    EXPECT_TRUE(prompt_.shown().empty());
    EXPECT_EQ(patch.m_nOldSize, kMax);
    EXPECT_EQ(patch.m_nNewSize, kMax);
    EXPECT_EQ(patch.OldPieceBytes(), c.oldBytes);
    EXPECT_EQ(patch.NewPieceBytes(), c.newBytes);
    EXPECT_EQ(patch.m_stored.oldReachBack, c.reachBack);
    EXPECT_EQ(*work.Tell(), c.bytes.size());
    const Pieces pieces = ReadPieces(patch, work);
    ASSERT_FALSE(pieces.olds.empty());
    // Added in 64 bits for the same reason as in the reader. Where a new piece gives the last
    // byte, the old pieces end one byte earlier.
    EXPECT_EQ(uint64_t(pieces.olds.back().m_nNewOffset) + pieces.olds.back().m_nLength,
              c.newBytes == 0 ? uint64_t(kMax) : uint64_t(kMax) - 1);
  }
}

// A name of 259 GBK bytes (L = 260) is read; one of 260 bytes, or a name field of 260 bytes
// without its zero byte, makes the record damaged, and the reader stops there: the record after
// it is never read.
TEST_F(RecordStreamTest, NameOf259BytesIsReadLongerIsDamaged) {
  std::string utf8 = "d\\", gbk = "d\\";
  for (int i = 0; i < 128; ++i) {
    utf8 += "补";
    gbk += "\xB2\xB9";
  }
  utf8 += "a";
  gbk += "a";
  ASSERT_EQ(gbk.size(), 259u);
  // Puts a good record behind the one under test. Two records are announced to the reader, so
  // stopping is due to the damage and not to the count.
  auto withName = [](uint16_t field, const std::string& bytes) {
    ByteBuilder b;
    b.Field("file", 8).U16(field).Bytes(bytes);
    AddTail(b, {.newFile = 1});
    AddRecordHead(b, "next.txt");
    return AddTail(b, {.newFile = 1});
  };
  struct Case {
    const char* what;
    ByteBuilder bytes;
    bool read;
  };
  // The last case has an allowed length, but its 260th byte is a letter where the zero byte
  // belongs.
  const Case cases[] = {
      {"259 bytes", withName(260, gbk + '\0'), true},
      {"260 bytes", withName(261, gbk + "b" + '\0'), false},
      {"a field of 260 bytes without a zero byte", withName(260, gbk + "b"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompt_.Clear();
    FaultyFileSystem files;  // counts the reads
    RunContext ctx{prompt_, log_, files};
    auto work = File::Open(files, folder_.Write("work.tlm", c.bytes.bytes()), OpenMode::kRead);
    ASSERT_TRUE(work.ok());
    RecordReader reader(*work, 2, ctx);
    CFilePatch first(ctx), second(ctx);
    if (c.read) {
      ASSERT_EQ(reader.Next(first), 1);
      EXPECT_EQ(first.m_strName, utf8);
      ASSERT_EQ(reader.Next(second), 1);
      EXPECT_EQ(second.m_strName, "next.txt");
      EXPECT_TRUE(prompt_.shown().empty());
      continue;
    }
    EXPECT_EQ(reader.Next(first), 0);
    EXPECT_TRUE(reader.Failed());
    ASSERT_EQ(prompt_.shown().size(), 1u);
    EXPECT_EQ(prompt_.shown()[0].text, kRecordDamaged);
    EXPECT_EQ(prompt_.shown()[0].caption, kAppTitle);
    // Taken after the failure, so the comparison below covers just the second call: it must fail
    // without a read, without a second message and without moving the index.
    const int reads = files.Calls(FileOp::kRead);
    EXPECT_EQ(reader.Next(second), 0);
    EXPECT_EQ(reader.Index(), 0);
    EXPECT_TRUE(second.m_strName.empty());
    EXPECT_EQ(prompt_.shown().size(), 1u);
    EXPECT_EQ(files.Calls(FileOp::kRead), reads) << "nothing after the damaged record is read";
  }
}

// A record of a million pieces of no bytes (16 MB of piece heads, a few kilobytes compressed) is
// refused at its first piece, or at once when its file has fewer bytes than it has pieces: the
// rest of the pieces is never read.
TEST_F(RecordStreamTest, MillionEmptyPiecesAreRefusedAtOnce) {
  constexpr uint32_t kPieces = 1000000;
  for (uint32_t newSize : {0xFFFFFFFFu, 10u}) {
    SCOPED_TRACE(newSize);
    prompt_.Clear();
    ByteBuilder b;
    AddRecordHead(b, "a");
    AddTail(b, {.newFile = 1, .newSize = newSize, .newCount = kPieces});
    for (uint32_t i = 0; i < kPieces; ++i) b.Field("newptch", 8).U32(0).U32(0);
    FaultyFileSystem files;  // counts the reads
    RunContext ctx{prompt_, log_, files};
    auto work = File::Open(files, folder_.Write("work.tlm", b.bytes()), OpenMode::kRead);
    ASSERT_TRUE(work.ok());
    CFilePatch patch(ctx);
    EXPECT_EQ(RecordReader(*work, 1, ctx).Next(patch), 0);
    // The bound is for the whole record, head included, so the 16,000,000 bytes of piece heads
    // cannot be read one by one.
    EXPECT_LE(files.Calls(FileOp::kRead), 2) << "the pieces after the first are never read";
    ASSERT_EQ(prompt_.shown().size(), 1u);
    EXPECT_EQ(prompt_.shown()[0].text, newSize == 10 ? kRecordDamaged : kNewPieceDamaged);
  }
}

// Records read from the work file are rebuilt as their pieces say, laid one over another in the
// order the format gives them (old pieces, then new pieces; a later one wins where they overlap),
// whatever stretches of the file they cross: random piece lists of the forms builders write, old
// pieces reaching back over the ones before by up to 100 KiB, new pieces in the gaps and lying
// over old pieces, on files of up to 5 MiB, against the pieces laid over a plain buffer.
TEST_F(RecordStreamTest, RecordsReadFromTheWorkFileAreRebuiltAsTheirPiecesSay) {
  std::mt19937 random(20261215);
  // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
  auto below = [&](uint64_t n) { return n == 0 ? 0 : uint64_t(random() % n); };
  // From a single byte up to 20 MiB. Two cases may reach back more than 64 KiB, the distance
  // beyond which the number of old pieces counts in RebuildsStretchByStretch.
  const struct {
    uint32_t newSize;
    uint32_t maxReachBack;
    uint32_t maxSegment;
    bool hashes;
  } cases[] = {{1, 0, 1, false},
               {5000, 300, 700, false},
               {3u << 20, 0, 200000, false},
               {3u << 20, 4000, 90000, true},
               {(3u << 20) + 17, 100000, 400000, false},
               {5u << 20, 60000, 1u << 20, true},
               {20u << 20, 3u << 20, 4u << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.newSize) + " bytes, reaching back up to " +
                 std::to_string(c.maxReachBack));
    // Longer than the new file by 1000 bytes, so an old piece of any length fits and still has a
    // choice of places to copy from.
    std::vector<uint8_t> oldContent(c.newSize + 1000);
    for (uint8_t& byte : oldContent) byte = uint8_t(random());
    // Stretches of the new file, each written by an old piece or by a new one.
    struct Old {
      uint32_t oldOffset, newOffset, length;
    };
    std::vector<Old> olds;
    std::vector<std::pair<uint32_t, std::string>> news;
    // Each round covers the stretch from `at` to `end` completely, at least one byte, so the list
    // has no gap and the ends of the old pieces grow, as the reader demands.
    for (uint32_t at = 0; at < c.newSize;) {
      const uint32_t end = std::min<uint32_t>(c.newSize, at + 1 + uint32_t(below(c.maxSegment)));
      auto literal = [&](uint32_t from, uint32_t to) {
        std::string bytes(to - from, '\0');
        for (char& byte : bytes) byte = char(random());
        news.push_back({from, bytes});
      };
      if (random() % 3 == 0) {
        literal(at, end);
      } else {
        // At most `at` bytes back, so the start cannot fall below 0. The piece still ends at
        // `end`; what it covers before `at` is written over pieces of earlier rounds.
        const uint32_t begin = at - uint32_t(below(std::min(at, c.maxReachBack) + 1));
        const uint32_t length = end - begin;
        olds.push_back({uint32_t(below(oldContent.size() - length + 1)), begin, length});
        // Now and then a few changed bytes inside it, the fine builder's way.
        if (end - at > 8 && random() % 2 == 0) {
          // The new piece must stay inside this stretch, or it could overlap the next one. For a
          // stretch of 9 bytes it starts 0 to 4 bytes in and has 1 to 3 bytes, so it ends at most
          // 7 bytes in.
          const uint32_t from = at + uint32_t(below(end - at - 4));
          literal(from, from + 1 + uint32_t(below(3)));
        }
      }
      at = end;
    }
    std::vector<uint8_t> expected(c.newSize);
    ByteBuilder b;
    AddRecordHead(b, "a");
    // The sums stay 0: the rebuilt content is judged below by its own measured sum and not by
    // these fields.
    AddTail(b, {.oldSize = uint32_t(oldContent.size()),
                .newSize = c.newSize,
                .oldCount = uint32_t(olds.size()),
                .newCount = uint32_t(news.size())});
    // Old pieces go into the buffer in the order of the record and before any new piece. Another
    // order would give other bytes wherever two pieces overlap.
    for (const Old& o : olds) {
      AddOldPiece(b, o.oldOffset, o.newOffset, o.length);
      std::copy_n(oldContent.begin() + o.oldOffset, o.length, expected.begin() + o.newOffset);
    }
    for (const auto& [offset, bytes] : news) {
      AddNewPiece(b, offset, bytes);
      std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
    }

    File work = OpenWith(b.bytes());
    CFilePatch patch(ctx_);
    ASSERT_EQ(RecordReader(work, 1, ctx_).Next(patch), 1);
    // Set after reading, as the record laid out here carries no hash; it makes the rebuild measure
    // one, which is compared below.
    patch.m_bHasHashes = c.hashes;
    auto oldFile = File::Open(folder_.Write("old.bin", oldContent), OpenMode::kRead);
    auto out = File::Open(folder_ / "rebuilt.bin", OpenMode::kCreate);
    ASSERT_TRUE(oldFile.ok() && out.ok());
    bool damaged = false;
    MeasuredContent measured;
    Status st = RebuildContent(patch, &*oldFile, work, *out, {}, &damaged, &measured);
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_TRUE(out->Close().ok());
    EXPECT_TRUE(ReadBytes(folder_ / "rebuilt.bin") == expected);
    EXPECT_EQ(measured.size, c.newSize);
    EXPECT_EQ(measured.sum, CFilePatch::ByteSum(expected.data(), expected.size()));
    if (c.hashes) {
      EXPECT_EQ(measured.hash, Sha256::Of(expected.data(), expected.size()));
    }
    EXPECT_EQ(*work.Tell(), b.size());  // the record stream goes on where it stood
  }
}

// Old pieces reaching far back are put together stretch by stretch only while the pieces held
// for every stretch stay few; otherwise, and for records the reader never checked, the pieces are
// laid over one another whole.
TEST_F(RecordStreamTest, FarReachingPiecesAreHeldStretchByStretchOnlyWhileFew) {
  const struct {
    bool inWorkFile;
    uint64_t reachBack;
    uint32_t oldCount;
    bool stretchByStretch;
  } cases[] = {
      {false, 0, 1, false},
      {true, 64u << 10, 4000000000u, true},    // near pieces: any number
      {true, (64u << 10) + 1, 8388608, true},  // held in 2 stretches more
      {true, (64u << 10) + 1, 8388609, false},
      {true, 3687501, 502, true},      // a 3.5 GB file's long repeated stretches
      {true, 4u << 20, 493447, true},  // held in 34 stretches more
      {true, 4u << 20, 493448, false},
      {true, 4000000000u, 549, true},  // 30,519 stretches more
      {true, 4000000000u, 550, false},
  };
  for (const auto& c : cases) {
    // The decision rests on the three values set below, so no work file is needed, even for counts
    // no test could write out.
    CFilePatch patch(ctx_);
    patch.m_stored.inWorkFile = c.inWorkFile;
    patch.m_stored.oldReachBack = c.reachBack;
    patch.m_stored.oldCount = c.oldCount;
    EXPECT_EQ(RebuildsStretchByStretch(patch), c.stretchByStretch)
        << c.reachBack << " bytes back, " << c.oldCount << " pieces";
  }
}

}  // namespace
}  // namespace tlm
