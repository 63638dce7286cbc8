// The delta applier: pre-check, verification and the rebuild of one file from hand-made pieces.
// Records are filled field by field and the work file holding the data of the new pieces is laid
// out byte by byte here, so these tests do not depend on the record stream or the builder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "platform/file_system.h"
#include "platform/gbk_text.h"
#include "support/byte_builder.h"
#include "support/scripted_prompt.h"
#include "support/scripted_sink.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
using test::ByteBuilder;
using test::ReadText;
using test::ScriptedPrompt;
using test::ShownBox;
using test::TempFolder;

// 2003-01-04 10:15:30.1234567 UTC and a second moment, as FILETIME ticks.
constexpr int64_t kUnixSeconds = 1041675330;
constexpr uint64_t kFileTimeEpochOffset = 11644473600ULL;
constexpr FileTime kWriteTime = (kUnixSeconds + kFileTimeEpochOffset) * 10000000ULL + 1234567;
constexpr FileTime kAccessTime = kWriteTime + 3600ULL * 10000000ULL;

uint32_t Sum(const std::string& bytes) {
  uint32_t sum = 0;
  for (unsigned char c : bytes) sum += c;
  return sum;
}

const std::string kModifiedTail =
    "\n自从补丁文件创建以来已经被修改。\n\n这个补丁文件不能应用于此文件。\n你想要终止补丁文件更新进"
    "程吗？";
const std::string kDamagedTail =
    "\n它无法正确应用文件补贴。\n\n这个补丁文件看起来很有可能被破坏。\n你想要终止补丁文件更新进程吗"
    "？";

class DeltaApplierTest : public ::testing::Test {
 protected:
  DeltaApplierTest() : log(side / "log.txt", &prompt), ctx{prompt, log, files}, record(ctx) {
    log.SetEnabled(true);
  }

  // Describes the file `name` of the folder being updated as changing from `oldContent` to
  // `newContent`; the pieces are added by the test.
  void Describe(const std::string& name, const std::string& oldContent,
                const std::string& newContent, bool newFile = false) {
    record.m_strName = name;
    record.m_strTargetPath = (dir / name).string();
    record.m_bNewFile = newFile;
    record.m_nOldSize = newFile ? 0 : static_cast<uint32_t>(oldContent.size());
    record.m_nOldSum = newFile ? 0 : Sum(oldContent);
    record.m_nNewSize = static_cast<uint32_t>(newContent.size());
    record.m_nNewSum = Sum(newContent);
    record.m_ftNewCreation = kWriteTime;
    record.m_ftNewAccess = kAccessTime;
    record.m_ftNewWrite = kWriteTime;
  }

  // Lays out a work file: a record-like lead, then the data of each new piece in turn (setting
  // its m_nDataPos), then a tail. The file is left positioned at the tail, where the next record
  // would begin, and that position is remembered in `nextRecordPos`.
  void LayOutWorkFile(const std::vector<std::string>& datas) {
    ByteBuilder bytes;
    bytes.Field("file", 8).U16(6).Field("a.txt", 6).Zeros(52);
    for (size_t i = 0; i < datas.size(); ++i) {
      bytes.Field("newptch", 8)
          .U32(record.m_arrNewPatches.at(i).m_nNewOffset)
          .U32(static_cast<uint32_t>(datas[i].size()));
      record.m_arrNewPatches.at(i).m_nDataPos = bytes.size();
      bytes.Bytes(datas[i]);
    }
    nextRecordPos = bytes.size();
    bytes.Field("file", 8);
    fs::path path = side.Write("work.tlm", bytes.bytes());
    auto opened = File::Open(path, OpenMode::kRead);
    ASSERT_TRUE(opened.ok());
    work = std::move(*opened);
    ASSERT_TRUE(work.Seek(nextRecordPos).ok());
  }

  int RunApply(bool backup = false, const std::string& ext = "bak") {
    NullProgressSink sink;
    return record.Apply(backup, ext, sink, work);
  }

  uint64_t WorkPosition() const { return *work.Tell(); }

  // Names in the folder being updated that are rebuilt files left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind(".TrelmontTemp", 0) == 0) found.push_back(name);
    }
    return found;
  }

  std::vector<std::string> LogLines() const {
    auto text = FromGbk(ReadText(side / "log.txt"));
    EXPECT_TRUE(text.ok());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text->find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text->substr(start, end - start));
    }
    return lines;
  }

  static struct stat Stat(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  }

  TempFolder dir;   // the folder being updated
  TempFolder side;  // work file and log, apart from it
  ScriptedPrompt prompt;
  LogFile log;
  FaultyFileSystem files;  // plans no failure: it counts the calls
  RunContext ctx;
  CFilePatch record;
  File work;
  uint64_t nextRecordPos = 0;
};

// --- PreCheck and VerifyFile -----------------------------------------------------------------

TEST_F(DeltaApplierTest, PreCheckNamesMissingAndModifiedTargets) {
  struct Case {
    const char* label;
    const char* onDisk;  // nullptr: no file
    bool newFile;
    int result;
    const char* problemHead;
  };
  const Case cases[] = {
      {"matching", "old content", false, 1, nullptr},
      {"missing", nullptr, false, 0, "下列要用补丁进行更新的文件丢失：\n"},
      {"same size, other sum", "old contenu", false, 0,
       "下列文件与你想要用补丁来更新的文件不匹配：\n"},
      {"other size", "old content!", false, 0, "下列文件与你想要用补丁来更新的文件不匹配：\n"},
      {"new file, absent", nullptr, true, 1, nullptr},
      {"new file, present", "whatever", true, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(dir / "sub/f.txt");
    if (c.onDisk) dir.Write("sub/f.txt", c.onDisk);
    Describe("sub/f.txt", "old content", "new content", c.newFile);
    std::string slot = "untouched";
    EXPECT_EQ(record.PreCheck(slot), c.result);
    if (c.problemHead) {
      EXPECT_EQ(slot, c.problemHead + (dir / "sub/f.txt").string() + "\n\n");
    } else {
      EXPECT_EQ(slot, "untouched");
    }
    EXPECT_EQ(prompt.waitDepth(), 0);
  }
  EXPECT_TRUE(prompt.shown().empty());
}

TEST_F(DeltaApplierTest, VerifyFileComparesSizeAndByteSum) {
  std::string big(150000, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  fs::path path = dir.Write("big.bin", big);
  const uint32_t size = static_cast<uint32_t>(big.size());
  const int readsBefore = files.Calls(FileOp::kRead);
  EXPECT_EQ(record.VerifyFile(path.string(), size, Sum(big)), 1);
  // One read: asked for a byte more than the size, it tells by itself that the file ends there.
  EXPECT_EQ(files.Calls(FileOp::kRead) - readsBefore, 1);
  EXPECT_EQ(record.VerifyFile(path.string(), size, Sum(big) + 1), 0);
  EXPECT_EQ(record.VerifyFile(path.string(), size - 1, Sum(big)), 0);
  EXPECT_TRUE(prompt.shown().empty());

  std::string missing = (dir / "gone.bin").string();
  EXPECT_EQ(record.VerifyFile(missing, 0, 0), 0);
  ASSERT_EQ(prompt.shown().size(), 1u);
  const ShownBox& box = prompt.shown()[0];
  EXPECT_EQ(box.kind, ShownBox::kMessage);
  EXPECT_EQ(box.text, "无法打开下列文件：" + missing);
  EXPECT_EQ(box.caption, "Trelmont");
  EXPECT_EQ(box.owner, PromptOwner::kMainWindow);
}

// --- Apply of a changed file -------------------------------------------------------------------

TEST_F(DeltaApplierTest, RebuildsChangedFileFromOverlappingPieces) {
  const std::string oldContent = "0123456789abcdefghij";
  const std::string newContent = "abcdefXYZ0123456789!!";
  fs::path target = dir.Write("lib/f.dat", oldContent);
  Describe("lib/f.dat", oldContent, newContent);
  record.m_arrOldPatches = {{10, 0, 6}, {0, 9, 10}, {12, 2, 4}};  // the last overlaps the first
  record.m_arrNewPatches = {{6, 3}, {19, 2}, {8, 2}};             // the last overlaps an old piece
  LayOutWorkFile({"XYZ", "!!", "Z0"});

  EXPECT_EQ(RunApply(), 1);
  EXPECT_EQ(ReadText(target), newContent);
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_FALSE(record.m_bSkippedByUser);
  EXPECT_EQ(WorkPosition(), nextRecordPos);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_FALSE(fs::exists(dir / "lib/f.bak"));

  const std::string t = target.string();
  const std::vector<std::string> expectedLog = {
      "正在应用补丁中第 0 块补贴，被更新的文件是：" + t, "补贴起始位：6, 补贴的大小：3",
      "正在应用补丁中第 1 块补贴，被更新的文件是：" + t, "补贴起始位：19, 补贴的大小：2",
      "正在应用补丁中第 2 块补贴，被更新的文件是：" + t, "补贴起始位：8, 补贴的大小：2",
  };
  EXPECT_EQ(LogLines(), expectedLog);
}

// Overlapping pieces of a file above 16 MiB are written at their places in the file rather than
// laid over one another in memory: the later write still wins.
TEST_F(DeltaApplierTest, RebuildsFileAbove16MiBFromOverlappingPieces) {
  const uint32_t size = (16u << 20) + 4096;
  const uint32_t half = size / 2;
  std::string oldContent(size + 200, '\0');
  for (size_t i = 0; i < oldContent.size(); ++i) oldContent[i] = static_cast<char>('a' + i % 23);
  // The second old piece starts 200 bytes inside the first and wins there; both new pieces lie
  // over old ones and win over them.
  std::string newContent =
      oldContent.substr(0, half - 100) + oldContent.substr(half + 7, size - half + 100);
  newContent.replace(100, 3, "XYZ");
  newContent.replace(size - 10, 2, "!!");
  fs::path target = dir.Write("big.dat", oldContent);
  Describe("big.dat", oldContent, newContent);
  record.m_arrOldPatches = {{0, 0, half + 100}, {half + 7, half - 100, size - half + 100}};
  record.m_arrNewPatches = {{100, 3}, {size - 10, 2}};
  LayOutWorkFile({"XYZ", "!!"});

  EXPECT_EQ(RunApply(), 1);
  EXPECT_TRUE(ReadText(target) == newContent);
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DeltaApplierTest, RebuildsLargeFileAcrossTransferChunks) {
  std::mt19937 random(11);
  std::string oldContent(200000, '\0');
  for (char& c : oldContent) c = static_cast<char>(random());
  std::string inserted(70000, '\0');
  for (char& c : inserted) c = static_cast<char>(random());
  // New file: old bytes 50000..180000, then 70000 new bytes, then old bytes 0..10000.
  std::string newContent =
      oldContent.substr(50000, 130000) + inserted + oldContent.substr(0, 10000);
  fs::path target = dir.Write("big.bin", oldContent);
  Describe("big.bin", oldContent, newContent);
  record.m_arrOldPatches = {{50000, 0, 130000}, {0, 200000, 10000}};
  record.m_arrNewPatches = {{130000, 70000}};
  LayOutWorkFile({inserted});

  EXPECT_EQ(RunApply(), 1);
  EXPECT_TRUE(ReadText(target) == newContent);
  EXPECT_EQ(WorkPosition(), nextRecordPos);
}

// A large file moves the file's bar while its pieces are written, and a cancel is answered only
// before the rebuilt file replaces the target: Yes leaves the target as it was, No goes on.
TEST_F(DeltaApplierTest, LargeFileReportsProgressAndCancelsOnlyAtTheSafePoint) {
  std::mt19937 random(5);
  std::string oldContent(6 << 20, '\0');
  for (char& c : oldContent) c = static_cast<char>(random());
  std::string inserted(6 << 20, '\0');
  for (char& c : inserted) c = static_cast<char>(random());
  const std::string newContent = oldContent + inserted;
  fs::path target = dir.Write("big.bin", oldContent);
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "cancel confirmed" : "cancel declined");
    prompt.Clear();
    Describe("big.bin", oldContent, newContent);
    record.m_arrOldPatches = {{0, 0, static_cast<uint32_t>(oldContent.size())}};
    record.m_arrNewPatches = {
        {static_cast<uint32_t>(oldContent.size()), static_cast<uint32_t>(inserted.size())}};
    LayOutWorkFile({inserted});
    test::ScriptedSink sink;
    sink.CancelAtPoll(1);
    prompt.QueueAnswer(confirm);

    EXPECT_EQ(record.Apply(false, "bak", sink, work), confirm ? -1 : 1);
    EXPECT_EQ(record.m_bStoppedByUser, confirm);
    ASSERT_EQ(prompt.shown().size(), 1u);
    EXPECT_EQ(prompt.shown()[0].question, QuestionId::kCancelApply);
    EXPECT_EQ(ReadText(target) == newContent, !confirm);
    EXPECT_EQ(ReadText(target) == oldContent, confirm);
    EXPECT_TRUE(Leftovers().empty());
    // The bar moved through the file, upwards, to the end.
    EXPECT_GE(sink.filePercents.size(), 10u);
    EXPECT_TRUE(std::is_sorted(sink.filePercents.begin(), sink.filePercents.end()));
    EXPECT_EQ(sink.filePercents.back(), 100);
    EXPECT_GE(sink.polls, 2);
  }
}

// A record read from the work file keeps its pieces there: the applier walks them through one
// buffer, so a hundred thousand pieces of one byte cost a few dozen reads of the work file, not a
// read (and a transfer buffer) per piece.
TEST_F(DeltaApplierTest, ManyTinyPiecesAreStreamedFromTheWorkFile) {
  constexpr uint32_t kPieces = 100000;
  std::string content(kPieces, '\0');
  for (uint32_t i = 0; i < kPieces; ++i) content[i] = static_cast<char>('a' + i % 26);
  ByteBuilder b;
  b.Field("file", 8).U16(9).Field("many.bin", 9);
  b.U32(1).U32(0).U32(Sum(content)).U32(0).U32(kPieces).U64(0).U64(0).U64(kWriteTime);
  b.U32(0).U32(kPieces);
  for (uint32_t i = 0; i < kPieces; ++i)
    b.Field("newptch", 8).U32(i).U32(1).Bytes(content.substr(i, 1));

  FaultyFileSystem files;  // counts the calls
  LogFile quiet;
  RunContext streamed{prompt, quiet, files};
  auto patchFile = File::Open(files, side.Write("many.tlm", b.bytes()), OpenMode::kRead);
  ASSERT_TRUE(patchFile.ok());
  CFilePatch many(streamed);
  ASSERT_EQ(RecordReader(*patchFile, 1, streamed).Next(many), 1);
  EXPECT_TRUE(many.m_arrNewPatches.empty()) << "the pieces stay in the work file";
  many.m_strTargetPath = (dir / "many.bin").string();
  NullProgressSink sink;
  EXPECT_EQ(many.Apply(false, "bak", sink, *patchFile), 1);
  EXPECT_TRUE(ReadText(dir / "many.bin") == content);
  EXPECT_LT(files.Calls(FileOp::kRead), 200);
  EXPECT_TRUE(prompt.shown().empty());
}

TEST_F(DeltaApplierTest, AppliedFileCarriesRecordTimesAndKeepsPermissionBits) {
  fs::path target = dir.Write("run.sh", "echo old\n");
  ASSERT_EQ(::chmod(target.c_str(), 0751), 0);
  Describe("run.sh", "echo old\n", "echo new\n");
  record.m_arrOldPatches = {{0, 0, 5}, {8, 8, 1}};
  record.m_arrNewPatches = {{5, 3}};
  LayOutWorkFile({"new"});

  EXPECT_EQ(RunApply(), 1);
  struct stat st = Stat(target);  // before reading: a read may move the last-access time
  EXPECT_EQ(ReadText(target), "echo new\n");
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, kUnixSeconds);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  EXPECT_EQ(st.st_atim.tv_sec, kUnixSeconds + 3600);
}

// --- records without pieces --------------------------------------------------------------------

TEST_F(DeltaApplierTest, RecordWithoutPiecesOnlySetsTimesOfMatchingTarget) {
  fs::path target = dir.Write("same.txt", "unchanged");
  Describe("same.txt", "unchanged", "unchanged");
  LayOutWorkFile({});

  EXPECT_EQ(RunApply(), 1);
  EXPECT_EQ(ReadText(target), "unchanged");
  EXPECT_EQ(Stat(target).st_mtim.tv_sec, kUnixSeconds);
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DeltaApplierTest, RecordWithoutPiecesLeavesNonMatchingTargetAloneWithoutQuestion) {
  fs::path target = dir.Write("same.txt", "edited by the user");
  struct stat before = Stat(target);
  Describe("same.txt", "unchanged", "unchanged");
  LayOutWorkFile({});

  EXPECT_EQ(RunApply(), 1);
  EXPECT_EQ(ReadText(target), "edited by the user");
  EXPECT_EQ(Stat(target).st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_FALSE(record.m_bSkippedByUser);
}

TEST_F(DeltaApplierTest, RecordWithoutPiecesEmptiesFileThatShrankToNothing) {
  // A changed file whose new content is empty has no piece to carry, but is not a times-only
  // record: it must end up empty.
  fs::path target = dir.Write("log.txt", "old content");
  Describe("log.txt", "old content", "");
  LayOutWorkFile({});

  EXPECT_EQ(RunApply(), 1);
  EXPECT_EQ(ReadText(target), "");
  EXPECT_EQ(Stat(target).st_mtim.tv_sec, kUnixSeconds);
  EXPECT_TRUE(Leftovers().empty());
}

// The pre-check reads the target whole; the apply reads it again only when it is no longer the
// very file the pre-check measured (its identity: inode, size, times), and a record that only
// changes the times does not open it at all. A change between the two (same size, bytes of
// another sum, the last-write time put back) is still found: its change time moved.
TEST_F(DeltaApplierTest, PreCheckedTargetIsNotMeasuredAgainUnlessItChangedSince) {
  struct Case {
    const char* label;
    const char* newContent;  // "original" again: only the times change
    bool changeBetween;
    int readsOfTarget;  // by the apply: the measure, or the old piece
  };
  const Case cases[] = {{"unchanged", "original!", false, 1},
                        {"changed meanwhile", "original!", true, 1},
                        {"times only, unchanged", "original", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    prompt.Clear();
    fs::path target = dir.Write("p.txt", "original");
    const struct stat before = Stat(target);
    // A change within the granule of the file system's clock might leave the times as they
    // were: the pre-check trusts only times that lie a moment back.
    ::usleep(60 * 1000);
    Describe("p.txt", "original", c.newContent);
    record.m_arrOldPatches.clear();
    record.m_arrNewPatches.clear();
    std::vector<std::string> datas;
    if (std::string(c.newContent) != "original") {
      record.m_arrOldPatches = {{0, 0, 8}};
      record.m_arrNewPatches = {{8, 1}};
      datas = {"!"};
    }
    LayOutWorkFile(datas);
    std::string slot;
    ASSERT_EQ(record.PreCheck(slot), 1);
    ASSERT_TRUE(record.m_checkedOld.has_value());
    if (c.changeBetween) {
      dir.Write("p.txt", "originaX");
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
      prompt.QueueAnswer(false);  // No: skip this file
    }
    const int readsBefore = files.Calls(FileOp::kRead);
    const int opensBefore = files.Calls(FileOp::kOpen);
    EXPECT_EQ(RunApply(), 1);
    // (The work file is opened on the machine's file system: its reads are not counted.)
    EXPECT_EQ(files.Calls(FileOp::kRead) - readsBefore, c.readsOfTarget);
    if (c.readsOfTarget == 0) {
      EXPECT_EQ(files.Calls(FileOp::kOpen), opensBefore);
    }
    EXPECT_EQ(prompt.shown().size(), c.changeBetween ? 1u : 0u);
    EXPECT_EQ(ReadText(target), c.changeBetween ? "originaX" : c.newContent);
    EXPECT_EQ(Stat(target).st_mtim.tv_sec, c.changeBetween ? before.st_mtim.tv_sec : kUnixSeconds);
  }
}

// --- questions: target modified, patch damaged --------------------------------------------------

TEST_F(DeltaApplierTest, ModifiedTargetAsksWhetherToStop) {
  struct Case {
    bool answerYes;
    int result;
  };
  for (Case c : {Case{true, 0}, Case{false, 1}}) {
    SCOPED_TRACE(c.answerYes ? "Yes" : "No");
    prompt.Clear();
    fs::path target = dir.Write("m.txt", "changed meanwhile");
    Describe("m.txt", "original", "original!");
    record.m_arrOldPatches = {{0, 0, 8}};
    record.m_arrNewPatches = {{8, 1}};
    LayOutWorkFile({"!"});
    prompt.QueueAnswer(c.answerYes);

    EXPECT_EQ(RunApply(true), c.result);
    ASSERT_EQ(prompt.shown().size(), 1u);
    const ShownBox& box = prompt.shown()[0];
    EXPECT_EQ(box.kind, ShownBox::kYesNo);
    EXPECT_EQ(box.text, "下列文件：" + target.string() + kModifiedTail);
    EXPECT_EQ(box.caption, "Trelmont 错误");
    EXPECT_EQ(box.owner, PromptOwner::kProgress);
    EXPECT_EQ(record.m_bStoppedByUser, c.answerYes);
    EXPECT_EQ(record.m_bSkippedByUser, !c.answerYes);
    EXPECT_EQ(ReadText(target), "changed meanwhile");
    EXPECT_FALSE(fs::exists(dir / "m.bak"));
    EXPECT_TRUE(Leftovers().empty());
  }
}

// A large target is measured a last time while it is rebuilt; the rebuilt file replaces it only
// when it still was the old file. One that changed meanwhile (same size, other bytes) is left as
// it is and asked about, one that already is the new file is left as it is without a question.
TEST_F(DeltaApplierTest, LargeTargetMeasuredWhileRebuiltIsReplacedOnlyWhenOld) {
  const size_t size = size_t{16} << 20;
  std::string oldContent(size, '\0');
  for (size_t i = 0; i < size; ++i) oldContent[i] = static_cast<char>('a' + i % 23);
  std::string newContent = oldContent;
  newContent.replace(100, 3, "XYZ");
  std::string otherContent = oldContent;
  otherContent[size - 1] = '!';
  const struct {
    const char* name;
    const std::string* target;
    const std::string* after;
    bool asked;
  } cases[] = {{"still old", &oldContent, &newContent, false},
               {"changed meanwhile", &otherContent, &otherContent, true},
               {"already new", &newContent, &newContent, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompt.Clear();
    fs::path target = dir.Write("big.bin", *c.target);
    Describe("big.bin", oldContent, newContent);
    record.m_arrOldPatches = {{0, 0, static_cast<uint32_t>(size)}};
    record.m_arrNewPatches = {{100, 3}};
    LayOutWorkFile({"XYZ"});
    if (c.asked) prompt.QueueAnswer(false);  // No: skip this file, go on

    EXPECT_EQ(RunApply(), 1);
    EXPECT_TRUE(ReadText(target) == *c.after);
    ASSERT_EQ(prompt.shown().size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(prompt.shown()[0].text, "下列文件：" + target.string() + kModifiedTail);
    }
    EXPECT_EQ(record.m_bSkippedByUser, c.asked);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(DeltaApplierTest, DamagedNewPieceLeavesTargetUntouched) {
  for (bool answerYes : {true, false}) {
    SCOPED_TRACE(answerYes ? "Yes" : "No");
    prompt.Clear();
    fs::path target = dir.Write("d.txt", "hello world");
    Describe("d.txt", "hello world", "hello there");
    record.m_arrOldPatches = {{0, 0, 6}};
    record.m_arrNewPatches = {{6, 5}};
    LayOutWorkFile({"thefe"});  // one byte differs from what the record's sum expects
    prompt.QueueAnswer(answerYes);

    EXPECT_EQ(RunApply(), answerYes ? 0 : 1);
    ASSERT_EQ(prompt.shown().size(), 1u);
    EXPECT_EQ(prompt.shown()[0].text, "下列文件：" + target.string() + kDamagedTail);
    EXPECT_EQ(prompt.shown()[0].caption, "Trelmont 错误");
    EXPECT_EQ(prompt.shown()[0].owner, PromptOwner::kProgress);
    EXPECT_EQ(ReadText(target), "hello world");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(WorkPosition(), nextRecordPos);
  }
}

TEST_F(DeltaApplierTest, PiecesOutsideTheirFilesAreRefusedAsDamaged) {
  struct Case {
    const char* label;
    std::vector<COldPatch> oldPieces;
    std::vector<CNewPatch> newPieces;
    std::vector<std::string> datas;
    uint64_t dataPosShift;  // moves the first new piece's data position
  };
  const Case cases[] = {
      {"old range past the old file", {{8, 0, 4}}, {}, {}, 0},
      {"old range past the new size", {{0, 8, 4}}, {}, {}, 0},
      {"old range wrapping at 32 bits", {{0xFFFFFFF0u, 0, 0x20}}, {}, {}, 0},
      {"new range past the new size", {}, {{9, 3}}, {"abc"}, 0},
      {"new range wrapping at 32 bits", {}, {{0xFFFFFFFFu, 2}}, {"ab"}, 0},
      {"data past the work file", {}, {{0, 3}}, {"abc"}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    prompt.Clear();
    fs::path target = dir.Write("r.txt", "0123456789");
    Describe("r.txt", "0123456789", "9876543210");
    record.m_arrOldPatches = c.oldPieces;
    record.m_arrNewPatches = c.newPieces;
    LayOutWorkFile(c.datas);
    if (!record.m_arrNewPatches.empty()) record.m_arrNewPatches[0].m_nDataPos += c.dataPosShift;
    prompt.QueueAnswer(true);

    EXPECT_EQ(RunApply(), 0);
    ASSERT_EQ(prompt.shown().size(), 1u);
    EXPECT_EQ(prompt.shown()[0].text, "下列文件：" + target.string() + kDamagedTail);
    EXPECT_EQ(ReadText(target), "0123456789");
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(DeltaApplierTest, CopyStepsRefuseRangesOutsideTheirFiles) {
  // The pieces themselves must not trust the record: they check the real file sizes.
  fs::path oldPath = dir.Write("old.bin", "0123456789");
  fs::path outPath = dir.Write("out.bin", std::string(6, '\0'));
  auto oldFile = File::Open(oldPath, OpenMode::kRead);
  auto outFile = File::Open(outPath, OpenMode::kReadWrite);
  ASSERT_TRUE(oldFile.ok() && outFile.ok());
  EXPECT_TRUE(COldPatch(4, 0, 6).CopyRange(*oldFile, *outFile).ok());
  EXPECT_FALSE(COldPatch(5, 0, 6).CopyRange(*oldFile, *outFile).ok());
  EXPECT_FALSE(COldPatch(0, 1, 6).CopyRange(*oldFile, *outFile).ok());

  record.m_arrNewPatches = {{0, 3}};
  LayOutWorkFile({"abc"});
  CNewPatch piece = record.m_arrNewPatches[0];
  EXPECT_TRUE(piece.CopyData(work, *outFile).ok());
  piece.m_nNewOffset = 4;
  EXPECT_FALSE(piece.CopyData(work, *outFile).ok());
  piece.m_nNewOffset = 0;
  piece.m_nDataPos = nextRecordPos + 7;
  EXPECT_FALSE(piece.CopyData(work, *outFile).ok());
  EXPECT_EQ(ReadText(outPath), "abc789");
  EXPECT_EQ(WorkPosition(), nextRecordPos);
}

// --- new files ---------------------------------------------------------------------------------

TEST_F(DeltaApplierTest, NewFileGoesIntoMissingDeepFolders) {
  Describe("app/sub/deep/new.dll", "", "hello", /*newFile=*/true);
  record.m_arrNewPatches = {{0, 5}};
  LayOutWorkFile({"hello"});

  EXPECT_EQ(RunApply(/*backup=*/true), 1);
  EXPECT_EQ(ReadText(dir / "app/sub/deep/new.dll"), "hello");
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_FALSE(fs::exists(dir / "app/sub/deep/new.bak"));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DeltaApplierTest, NewFileReplacesExistingFileOnlyAfterVerification) {
  struct Case {
    const char* label;
    std::string data;  // the data in the work file
    const char* expected;
  };
  const Case cases[] = {
      {"intact patch", "hello", "hello"},
      {"damaged piece", "hellp", "the user's own file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    prompt.Clear();
    fs::path target = dir.Write("n.txt", "the user's own file");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    Describe("n.txt", "", "hello", /*newFile=*/true);
    record.m_arrNewPatches = {{0, 5}};
    LayOutWorkFile({c.data});
    prompt.QueueAnswer(false);  // skip, should the question come

    EXPECT_EQ(RunApply(), 1);
    EXPECT_EQ(ReadText(target), c.expected);
    EXPECT_EQ(Stat(target).st_mode & 0777, 0600u);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(DeltaApplierTest, EmptyNewFileIsCreatedWithDefaultPermissions) {
  mode_t oldMask = ::umask(027);
  Describe("empty/e.txt", "", "", /*newFile=*/true);
  LayOutWorkFile({});
  EXPECT_EQ(RunApply(), 1);
  ::umask(oldMask);
  ASSERT_TRUE(fs::exists(dir / "empty/e.txt"));
  EXPECT_EQ(fs::file_size(dir / "empty/e.txt"), 0u);
  EXPECT_EQ(Stat(dir / "empty/e.txt").st_mode & 0777, 0640u);
  EXPECT_EQ(Stat(dir / "empty/e.txt").st_mtim.tv_sec, kUnixSeconds);
}

TEST_F(DeltaApplierTest, NewFileThatCannotBeCreatedFails) {
  // A folder of that name is in the way: the rebuilt file cannot take its place.
  fs::create_directories(dir / "taken/inner");
  Describe("taken", "", "hello", /*newFile=*/true);
  record.m_arrNewPatches = {{0, 5}};
  LayOutWorkFile({"hello"});

  EXPECT_EQ(RunApply(), 0);
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].kind, ShownBox::kMessage);
  EXPECT_EQ(prompt.shown()[0].text, "无法创建下列文件：\n" + (dir / "taken").string());
  EXPECT_EQ(prompt.shown()[0].caption, "Trelmont");
  EXPECT_EQ(prompt.shown()[0].owner, PromptOwner::kMainWindow);
  EXPECT_TRUE(fs::is_directory(dir / "taken/inner"));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DeltaApplierTest, NewFileInReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories(dir / "locked");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  Describe("locked/n.txt", "", "hello", /*newFile=*/true);
  record.m_arrNewPatches = {{0, 5}};
  LayOutWorkFile({"hello"});

  EXPECT_EQ(RunApply(), 0);
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, "无法创建下列文件：\n" + (dir / "locked/n.txt").string());
  EXPECT_FALSE(fs::exists(dir / "locked/n.txt"));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DeltaApplierTest, NewFileWhoseFolderCannotBeCreatedFails) {
  dir.Write("plain", "a file where a folder should be");
  Describe("plain/sub/n.txt", "", "hello", /*newFile=*/true);
  record.m_arrNewPatches = {{0, 5}};
  LayOutWorkFile({"hello"});

  EXPECT_EQ(RunApply(), 0);
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, "无法创建下列目录：\n" + (dir / "plain").string());
  EXPECT_EQ(ReadText(dir / "plain"), "a file where a folder should be");
}

// --- backups -----------------------------------------------------------------------------------

TEST_F(DeltaApplierTest, BackupHoldsWholeOldFileBeforeRebuild) {
  std::string oldContent(150000, 'o');
  std::string newContent = oldContent.substr(0, 100000) + "tail";
  fs::path target = dir.Write("data.txt", oldContent);
  Describe("data.txt", oldContent, newContent);
  record.m_arrOldPatches = {{0, 0, 100000}};
  record.m_arrNewPatches = {{100000, 4}};
  LayOutWorkFile({"tail"});

  EXPECT_EQ(RunApply(/*backup=*/true, "old"), 1);
  EXPECT_TRUE(ReadText(dir / "data.old") == oldContent);
  EXPECT_TRUE(ReadText(target) == newContent);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DeltaApplierTest, FailedBackupStopsBeforeTargetIsTouched) {
  fs::path target = dir.Write("x.txt", "old!");
  fs::create_directories(dir / "x.bak");  // the backup name is taken by a folder
  Describe("x.txt", "old!", "new!");
  record.m_arrNewPatches = {{0, 4}};
  LayOutWorkFile({"new!"});

  EXPECT_EQ(RunApply(/*backup=*/true), 0);
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, "无法创建下列文件：\n" + (dir / "x.bak").string());
  EXPECT_EQ(ReadText(target), "old!");
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace tlm
