// The applier's file steps: missing folders, backups, the zero-filled rebuilt file beside its
// target and moving it over the target.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_patch.h"
#include "engine/rebuilt_file.h"
#include "support/scripted_prompt.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::ScriptedPrompt;
using test::ShownBox;
using test::TempFolder;

// Runs the folder, backup, zero-file and copy-back steps of CFilePatch one at a time on a real
// temporary folder. A test sets the record's target path, sizes and times by hand, calls a step,
// then compares the disk and the boxes recorded by the scripted prompt. The steps return 1 for
// success and 0 for failure, and a failure is expected to show one box. CopyBack needs a
// RebuiltFile that CreateZeroFile has already set up beside the target. Several tests end by
// listing the folder's dot-names, without descending into subfolders, to prove that no temporary
// file stayed.
std::vector<std::string> HiddenEntries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] == '.') found.push_back(name);
  }
  return found;
}

class ApplyFileOpsTest : public ::testing::Test {
 protected:
  // ctx is built from prompt and log, and record from ctx, so the fields must stay declared in
  // that order: C++ initialises members in declaration order, whatever this list says.
  ApplyFileOpsTest() : ctx{prompt, log}, record(ctx) {}

  void ExpectOneMessage(const std::string& text) {
    // Guards the index below. A failed ASSERT leaves only this helper, so the calling test goes
    // on. The count covers all boxes since the last prompt.Clear(), which is why a test with
    // several failures clears between them.
    ASSERT_EQ(prompt.shown().size(), 1u);
    const ShownBox& box = prompt.shown()[0];
    EXPECT_EQ(box.kind, ShownBox::kMessage);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Trelmont");
    EXPECT_EQ(box.owner, PromptOwner::kMainWindow);
  }

  TempFolder dir;
  ScriptedPrompt prompt;
  LogFile log;
  RunContext ctx;
  CFilePatch record;
};

// --- CreateFolders -----------------------------------------------------------------------------

TEST_F(ApplyFileOpsTest, CreatesMissingChainOfFolders) {
  fs::create_directories(dir / "app");
  const fs::path deep = dir / "app/sub/deep/deeper";
  // Remembered so that the later comparison catches a CreateFolders that descends by changing the
  // working directory and does not come back.
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(record.CreateFolders(deep.string()), 1);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_EQ(fs::current_path(), cwd);
  // Creates folders only.
  EXPECT_TRUE(fs::is_empty(deep));
}

TEST_F(ApplyFileOpsTest, FolderBlockedByFileNamesTheFolderThatFailed) {
  dir.Write("app/plain", "not a folder");
  const fs::path wanted = dir / "app/plain/sub/deep";
  EXPECT_EQ(record.CreateFolders(wanted.string()), 0);
  // The box names app/plain, the level that is in the way, and not the whole path that was asked
  // for.
  ExpectOneMessage("无法创建下列目录：\n" + (dir / "app/plain").string());
  EXPECT_EQ(ReadText(dir / "app/plain"), "not a folder");
}

TEST_F(ApplyFileOpsTest, WalkUpEndsAtLastFolderTried) {
  // A relative name whose first level cannot be made ("" is not a folder name either way): the
  // walk up runs out of separators and names the last folder it tried.
  dir.Write("blocker", "file");
  fs::path cwd = fs::current_path();
  // The relative name resolves against the working directory, which the whole process shares, so
  // it is switched for this one call and put back before the checks.
  fs::current_path(dir.path());
  int result = record.CreateFolders("blocker/a/b");
  fs::current_path(cwd);
  EXPECT_EQ(result, 0);
  ExpectOneMessage("无法创建下列目录：\nblocker");
}

TEST_F(ApplyFileOpsTest, ReadOnlyParentStopsFolderCreation) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories(dir / "locked");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  EXPECT_EQ(record.CreateFolders((dir / "locked/a/b").string()), 0);
  ExpectOneMessage("无法创建下列目录：\n" + (dir / "locked/a").string());
}

// --- Backup ------------------------------------------------------------------------------------

TEST_F(ApplyFileOpsTest, BackupNameFollowsExtensionRule) {
  struct Case {
    const char* target;
    const char* ext;
    const char* backup;
  };
  // Only what follows the last dot of the file name is replaced, so a.tar.gz with "old" becomes
  // a.tar.old. A name without a dot gets one added, and an empty extension still keeps the dot.
  const Case cases[] = {
      {"readme.txt", "bak", "readme.bak"},
      {"app.2/readme", "bak", "app.2/readme.bak"},  // a dot in a folder name does not count
      {"lib.x/a.tar.gz", "old", "lib.x/a.tar.old"},
      {"notes.txt", "", "notes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    fs::path target = dir.Write(c.target, std::string("content of ") + c.target);
    record.m_strTargetPath = target.string();
    // Backup is held to this size, so it must be the file's real length here; a size set too high
    // makes it return 0.
    record.m_nOldSize = static_cast<uint32_t>(fs::file_size(target));
    EXPECT_EQ(record.Backup(c.ext), 1);
    EXPECT_EQ(ReadText(dir / c.backup), std::string("content of ") + c.target);
    EXPECT_EQ(ReadText(target), std::string("content of ") + c.target);
  }
  EXPECT_TRUE(prompt.shown().empty());
}

TEST_F(ApplyFileOpsTest, BackupCopiesLargeFileWholeAndReplacesOlderBackup) {
  std::string content(150000, '\0');
  // i * 7 alone repeats every 256 bytes; the i / 1000 term shifts the pattern once per 1000 bytes,
  // so a chunk copied twice or to the wrong place shows.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
  fs::path target = dir.Write("big.dat", content);
  dir.Write("big.bak", "an older backup that is longer than nothing");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  record.m_strTargetPath = target.string();
  record.m_nOldSize = static_cast<uint32_t>(content.size());

  EXPECT_EQ(record.Backup("bak"), 1);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 150000 bytes.
  EXPECT_TRUE(ReadText(dir / "big.bak") == content);
}

TEST_F(ApplyFileOpsTest, BackupFailuresNameTheFile) {
  // Missing target.
  record.m_strTargetPath = (dir / "gone.txt").string();
  // The value also serves the next case, where "abc" really has 3 bytes, so only the folder in the
  // way can cause that failure.
  record.m_nOldSize = 3;
  EXPECT_EQ(record.Backup("bak"), 0);
  ExpectOneMessage("无法打开下列文件：\n" + (dir / "gone.txt").string());

  // Backup name taken by a folder.
  prompt.Clear();
  fs::path target = dir.Write("x.txt", "abc");
  fs::create_directories(dir / "x.bak");
  record.m_strTargetPath = target.string();
  EXPECT_EQ(record.Backup("bak"), 0);
  ExpectOneMessage("无法创建下列文件：\n" + (dir / "x.bak").string());

  // A target shorter than the size the pre-check confirmed: the backup is not complete.
  prompt.Clear();
  record.m_nOldSize = 10;
  // The target has 3 bytes against the 10 expected. Another extension is used because the folder
  // x.bak would fail the call for a different reason.
  EXPECT_EQ(record.Backup("old"), 0);
  EXPECT_EQ(prompt.shown().size(), 1u);
}

TEST_F(ApplyFileOpsTest, BackupNeverEmptiesItsOwnTarget) {
  // readme.bak backed up with extension "bak" would be its own backup file.
  fs::path target = dir.Write("readme.bak", "precious");
  record.m_strTargetPath = target.string();
  // Matches the length of "precious", so the refusal comes from the name and not from a size
  // mismatch.
  record.m_nOldSize = 8;
  EXPECT_EQ(record.Backup("bak"), 0);
  ExpectOneMessage("无法创建下列文件：\n" + target.string());
  EXPECT_EQ(ReadText(target), "precious");
}

// A full disk while backing up: the earlier backup stays as it was and no partial file is left.
TEST_F(ApplyFileOpsTest, FullDiskWhileBackingUpKeepsTheEarlierBackup) {
  std::string content(200000, 'n');
  fs::path target = dir.Write("big.dat", content);
  fs::path earlier = dir.Write("big.bak", "earlier backup");
  FaultyFileSystem faulty;
  RunContext faultyCtx(prompt, log, faulty);
  CFilePatch faultyRecord(faultyCtx);
  faultyRecord.m_strTargetPath = target.string();
  faultyRecord.m_nOldSize = static_cast<uint32_t>(content.size());
  // Aimed past the first write, so some data is already out when the disk fills; Hit() then
  // confirms that the 0 came from this fault.
  faulty.FailCall(FileOp::kWrite, 2, ENOSPC);
  EXPECT_EQ(faultyRecord.Backup("bak"), 0);
  EXPECT_TRUE(faulty.Hit());
  EXPECT_EQ(prompt.shown().size(), 1u);
  // A copy written straight into big.bak would have destroyed this text before the failure.
  EXPECT_EQ(ReadText(earlier), "earlier backup");
  EXPECT_EQ(ReadText(target), content);
  EXPECT_TRUE(HiddenEntries(dir.path()).empty());
}

// --- CreateZeroFile and CopyBack ---------------------------------------------------------------

TEST_F(ApplyFileOpsTest, ZeroFileIsHiddenBesideTargetAndRemovedUnlessMoved) {
  for (uint32_t size : {0u, 150000u}) {
    SCOPED_TRACE(size);
    record.m_strTargetPath = (dir / "t.bin").string();
    std::string path;
    {
      // Leaves scope without CopyBack, which must delete the file; the path is copied out first so
      // that its absence can be checked afterwards.
      RebuiltFile rebuilt;
      ASSERT_EQ(record.CreateZeroFile(rebuilt, size), 1);
      path = rebuilt.path();
      // The same folder means the same file system, which rename() needs to put the file in place
      // in one step.
      EXPECT_EQ(fs::path(path).parent_path(), dir.path());
      EXPECT_EQ(fs::path(path).filename().string().rfind(".TrelmontTemp.tmp.", 0), 0u);
      EXPECT_TRUE(ReadText(path) == std::string(size, '\0'));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "t.bin"));
  }
  EXPECT_TRUE(HiddenEntries(dir.path()).empty());
}

TEST_F(ApplyFileOpsTest, CopyBackGivesTargetTimesAndPermissions) {
  // The last seven digits are the fraction of a second, 0.1234567 s or 123456700 ns; rounding to
  // microseconds anywhere on the way would lose the final 7.
  constexpr FileTime kWrite = 126881489301234567ULL;  // 2003-01-28, with 100 ns digits
  fs::path target = dir.Write("t.txt", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  record.m_strTargetPath = target.string();
  record.m_ftNewWrite = kWrite;
  record.m_ftNewAccess = kWrite;
  record.m_ftNewCreation = kWrite;

  RebuiltFile rebuilt;
  ASSERT_EQ(record.CreateZeroFile(rebuilt, 3), 1);
  ASSERT_TRUE(rebuilt.file().Seek(0).ok());
  ASSERT_TRUE(rebuilt.file().WriteAll("new", 3).ok());
  EXPECT_EQ(record.CopyBack(rebuilt, target.string()), 1);

  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(FileTimeFromTimespec(st.st_mtim), kWrite);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_TRUE(HiddenEntries(dir.path()).empty());
}

TEST_F(ApplyFileOpsTest, CopyBackDropsSetIdBitsOfTarget) {
  fs::path target = dir.Write("tool", "old");
  ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
  record.m_strTargetPath = target.string();
  RebuiltFile rebuilt;
  ASSERT_EQ(record.CreateZeroFile(rebuilt, 0), 1);
  EXPECT_EQ(record.CopyBack(rebuilt, target.string()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // 04755 goes in and 0755 comes out. The mask is 07777 because 0777 would hide a set-user-id bit
  // that survived.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A target that cannot be written is not replaced, although rename() would replace it (it needs
// only the folder's write right, and root may write anything): the owner's write bit decides.
TEST_F(ApplyFileOpsTest, TargetsThatCannotBeWrittenAreNotReplacedAndNothingIsLeftBehind) {
  const struct {
    const char* what;
    mode_t mode;  // 0: a folder stands at the target's name
  } cases[] = {{"a folder", 0}, {"read only for everybody", 0444}, {"owner may not write", 0066}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prompt.Clear();
    fs::path target = dir / "t";
    // The pass before may have left either a folder or a file under this name.
    fs::remove_all(target);
    if (c.mode == 0) {
      fs::create_directories(target / "inner");
    } else {
      dir.Write("t", "old");
      ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    }
    record.m_strTargetPath = target.string();
    {
      // Destroyed before the checks below, so the refused file must already be gone when the
      // folder is listed.
      RebuiltFile rebuilt;
      ASSERT_EQ(record.CreateZeroFile(rebuilt, 4), 1);
      EXPECT_EQ(record.CopyBack(rebuilt, record.m_strTargetPath), 0);
    }
    ExpectOneMessage("无法创建下列文件：\n" + target.string());
    if (c.mode == 0) {
      EXPECT_TRUE(fs::is_directory(target / "inner"));
    } else {
      ::chmod(target.c_str(), 0644);
      // Readable only after the mode was widened, since 0066 denies the owner reading as well.
      EXPECT_EQ(ReadText(target), "old");
    }
    EXPECT_TRUE(HiddenEntries(dir.path()).empty());
  }
  fs::remove_all(dir / "t");
}

}  // namespace
}  // namespace tlm
