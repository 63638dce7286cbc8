// Fault injection through the file-system seam: an apply whose k-th write, fsync or rename fails,
// for every k, ends as a failure with a message, leaves every file old or new, and leaves no
// temporary file behind, neither in the folder nor in the private temporary folder; the same
// apply run again then completes the update.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "container/patch_format.h"
#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "platform/file_system.h"
#include "tree_fixture.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;

// Every entry below `root` (hidden ones included), relative name -> content ("/" for a folder).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    out[name] = entry.is_directory() ? "/" : test::ReadText(entry.path());
  }
  return out;
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) {
      ASSERT_TRUE(
          SetFileTimes(to / fs::relative(entry.path(), from), *ReadFileTimes(entry.path())).ok());
    }
  }
}

class ApplyFaultTest : public test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // The private temporary folders of the apply go here, where the test can look.
    const char* old = std::getenv("TMPDIR");
    if (old) m_oldTmpdir = old;
    m_hadTmpdir = old != nullptr;
    fs::create_directories(privateParent);
    setenv("TMPDIR", privateParent.c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmpdir) {
      setenv("TMPDIR", m_oldTmpdir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // For every kind of call and every k (every `stride`-th, from the first), an apply of `patch`
  // onto a copy of the old folder whose k-th call of that kind fails either ends as a failure
  // with a message, leaving each file as `before` or `after` has it (the files of `deleted` may
  // be gone), and the same apply run again completes the update; or, where the call belonged to
  // work done ahead and done again, completes the update itself. Either way no temporary file is
  // left.
  void EveryFaultLeavesEachFileOldOrNew(const std::string& patch,
                                        const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after,
                                        const std::set<std::string>& deleted, int stride = 1) {
    const struct {
      FileOp op;
      const char* name;
    } kinds[] = {{FileOp::kWrite, "write"},
                 {FileOp::kFsync, "fsync"},
                 {FileOp::kSyncFileSystem, "file system flush"},
                 {FileOp::kRename, "rename"}};
    for (const auto& kind : kinds) {
      bool passed = false;
      for (int k = 1; k < 1000 && !passed; k += stride) {
        SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(k));
        CopyTree(oldDir, appDir);
        prompt.Clear();
        FaultyFileSystem files;
        files.FailCall(kind.op, k, kind.op == FileOp::kWrite ? ENOSPC : EIO);
        RunContext faulty(prompt, log, files);
        CDirDiff applier(faulty);
        ApplySettings settings;
        settings.m_strApplyFolder = appDir;
        settings.m_strPatchFile = patch;
        ApplyOutcome outcome = RunApply(settings, applier, faulty, sink);

        const auto now = Snapshot(appDir);
        if (!files.Hit() || outcome.end == ApplyEnd::kDone) {
          // The fault lies past the last call of its kind (the apply ran through), or in work
          // that was given up and done again.
          EXPECT_EQ(outcome.end, ApplyEnd::kDone);
          EXPECT_EQ(now, after);
          passed = !files.Hit();
        } else {
          EXPECT_NE(outcome.end, ApplyEnd::kDone);
          EXPECT_NE(outcome.result, 1);
          EXPECT_FALSE(prompt.shown().empty());
          // Each entry is as it was or as it is to become; nothing else is there.
          for (const auto& [name, content] : now) {
            auto old = before.find(name);
            auto fresh = after.find(name);
            bool isOld = old != before.end() && old->second == content;
            bool isNew = fresh != after.end() && fresh->second == content;
            EXPECT_TRUE(isOld || isNew) << name;
          }
          for (const auto& [name, content] : before) {
            if (!now.count(name)) {
              EXPECT_TRUE(after.count(name) == 0 || deleted.count(name) > 0) << name;
            }
          }
          // The same patch applied again, with nothing failing, completes the update.
          CDirDiff again(ctx);
          ApplyOutcome second = RunApply(settings, again, ctx, sink);
          EXPECT_EQ(second.end, ApplyEnd::kDone)
              << (prompt.texts().empty() ? "" : prompt.texts().back());
          EXPECT_EQ(Snapshot(appDir), after);
        }
        EXPECT_TRUE(fs::is_empty(privateParent)) << "private temporary folder left behind";
      }
      EXPECT_TRUE(passed) << kind.name;
    }
  }

  std::string appDir = (tmp / "app").string();
  std::string privateParent = (tmp / "private").string();

 private:
  std::string m_oldTmpdir;
  bool m_hadTmpdir = false;
};

TEST_F(ApplyFaultTest, EveryFailedWriteFlushOrRenameLeavesEachFileOldOrNew) {
  std::string shared(90000, 'x');  // more than one transfer chunk
  for (size_t i = 0; i < shared.size(); i += 37) shared[i] = static_cast<char>('a' + i % 26);
  tmp.Write("old/changed.txt", shared + "old tail");
  tmp.Write("new/changed.txt", "new head" + shared + "new tail");
  tmp.Write("old/keep.txt", "same");
  tmp.Write("new/keep.txt", "same");
  tmp.Write("new/sub/added.txt", "a new file in a new folder");
  tmp.Write("old/gone.txt", "to be removed");
  // More than one MiB: its chunked digest is worked out, and its chunks written, on threads of
  // their own.
  std::string large((size_t{5} << 19) + 3, 'L');
  for (size_t i = 0; i < large.size(); i += 101) large[i] = static_cast<char>('a' + i % 23);
  tmp.Write("old/large.bin", large);
  large[size_t{3} << 19] = '!';
  tmp.Write("new/large.bin", large);
  SetWriteTime(oldDir + "/keep.txt", 130000000000000000);
  SetWriteTime(newDir + "/keep.txt", 130000000000000000);
  dirDiff.AddDeleteName(oldDir + "/gone.txt");
  PatchProject project = Project();
  ASSERT_EQ(Build(project).result, 1);
  const std::string patch = project.m_strPatchFile;

  const auto before = Snapshot(oldDir);
  auto after = Snapshot(newDir);
  after.erase("gone.txt");

  EveryFaultLeavesEachFileOldOrNew(patch, before, after, {"gone.txt"});
}

// A large old file is rebuilt while the pre-check measures it, and the rebuilt file waits hidden
// beside it until every record has passed: a later record that does not pass, a fault anywhere,
// or the file found already new leave no trace of it.
TEST_F(ApplyFaultTest, AFileRebuiltDuringThePreCheckReplacesNothingBeforeEveryRecordPassed) {
  std::string large(size_t{CFilePatch::kMeasureBesideRebuildFrom} + 4097, 'L');
  for (size_t i = 0; i < large.size(); i += 89) large[i] = static_cast<char>('a' + i % 19);
  tmp.Write("old/big.bin", large);
  large[size_t{9} << 20] = '!';
  tmp.Write("new/big.bin", large + "grown");
  tmp.Write("old/z.txt", "old z");  // the record after it
  tmp.Write("new/z.txt", "new z");
  PatchProject project = Project();
  ASSERT_EQ(Build(project).result, 1);
  const std::string patch = project.m_strPatchFile;
  auto before = Snapshot(oldDir);
  const auto after = Snapshot(newDir);

  // The record after the large one does not pass: nothing changes, nothing is left.
  CopyTree(oldDir, appDir);
  tmp.Write("app/z.txt", "changed by the user");
  before["z.txt"] = "changed by the user";
  {
    FaultyFileSystem counted;  // plans nothing: counts the calls
    RunContext counting(prompt, log, counted);
    CDirDiff applier(counting);
    ApplySettings settings;
    settings.m_strApplyFolder = appDir;
    settings.m_strPatchFile = patch;
    EXPECT_EQ(RunApply(settings, applier, counting, sink).result, 0);
    ASSERT_EQ(applier.GetProblemCount(), 1);
    EXPECT_NE(applier.GetProblem(0).find("z.txt"), std::string::npos);
    // The large file was rebuilt (and started on its way to the disk) meanwhile.
    EXPECT_GT(counted.Calls(FileOp::kStartWriteback), 0);
  }
  EXPECT_EQ(Snapshot(appDir), before);
  EXPECT_TRUE(fs::is_empty(privateParent));
  before = Snapshot(oldDir);

  EveryFaultLeavesEachFileOldOrNew(patch, before, after, {}, /*stride=*/5);

  // Applied again, the large file is found already new and left alone.
  ASSERT_EQ(Snapshot(appDir), after);
  EXPECT_EQ(Apply(appDir, patch).result, 1);
  EXPECT_EQ(lastCounts.upToDateNames.size(), 2u);
  EXPECT_EQ(Snapshot(appDir), after);
}

// Before anything changes, the pre-check compares what the apply will write on the folder's file
// system with its free space: a nearly full disk is a problem of the list (for a check as well),
// and nothing is touched.
TEST_F(ApplyFaultTest, TooLittleFreeSpaceIsAPreCheckProblem) {
  tmp.Write("old/grows.bin", std::string(1 << 20, 'o'));
  tmp.Write("new/grows.bin", std::string(3 << 20, 'n'));
  tmp.Write("new/added.bin", std::string(2 << 20, 'a'));
  ASSERT_EQ(Build(Project()).result, 1);
  for (bool checkOnly : {true, false}) {
    SCOPED_TRACE(checkOnly ? "verify" : "apply");
    CopyTree(oldDir, appDir);
    const auto before = Snapshot(appDir);
    ApplySettings settings;
    settings.m_strApplyFolder = appDir;
    settings.m_strPatchFile = outDir + "/fix.tlm";
    FaultyFileSystem files;
    files.LimitFreeSpace(4 << 20);  // 2 MB growth + 2 MB added + the largest file, 3 MB
    RunContext faulty(prompt, log, files);
    CDirDiff applier(faulty);
    ApplyOutcome outcome = RunApply(settings, applier, faulty, sink, checkOnly);
    EXPECT_EQ(outcome.result, 0);
    ASSERT_EQ(applier.GetProblemCount(), 1);
    EXPECT_EQ(applier.GetProblem(0), std::string(apply_text::kNoSpaceHead) + "7.0" +
                                         std::string(apply_text::kNoSpaceMiddle) + "4.0" +
                                         std::string(apply_text::kNoSpaceTail) + appDir +
                                         std::string(apply_text::kProblemEnd));
    EXPECT_EQ(Snapshot(appDir), before);

    // Close to enough: the numbers still differ (the need rounded up, the free space down).
    files.LimitFreeSpace((7 << 20) - 1000);
    CDirDiff close(faulty);
    EXPECT_EQ(RunApply(settings, close, faulty, sink, checkOnly).result, 0);
    ASSERT_EQ(close.GetProblemCount(), 1);
    EXPECT_NE(close.GetProblem(0).find("需要 7.0 MB，下列文件夹所在的磁盘只有 6.9 MB"),
              std::string::npos)
        << close.GetProblem(0);

    // Space enough, but too few file entries for the new file, the rebuilt files waiting and
    // the new folder.
    files.LimitFreeSpace(7 << 20);
    files.LimitFreeFileEntries(2);
    CDirDiff fewEntries(faulty);
    EXPECT_EQ(RunApply(settings, fewEntries, faulty, sink, checkOnly).result, 0);
    ASSERT_EQ(fewEntries.GetProblemCount(), 1);
    EXPECT_EQ(fewEntries.GetProblem(0), std::string(apply_text::kNoEntriesHead) + "3" +
                                            std::string(apply_text::kNoEntriesMiddle) + "2" +
                                            std::string(apply_text::kNoEntriesTail) + appDir +
                                            std::string(apply_text::kProblemEnd));
    EXPECT_EQ(Snapshot(appDir), before);

    files.LimitFreeFileEntries(3);
    CDirDiff enough(faulty);
    EXPECT_EQ(RunApply(settings, enough, faulty, sink, checkOnly).result, 1);
  }
}

// A large rebuilt file is started on its way to the disk while an apply writes it; a check
// rebuilds it only to measure it and throws it away, so it never asks the disk for that work.
TEST_F(ApplyFaultTest, OnlyAnApplyStartsTheWritebackOfALargeRebuiltFile) {
  std::string content(9u << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  tmp.Write("old/large.bin", content);
  content.replace(content.size() / 2, 5, "fresh");
  tmp.Write("new/large.bin", content);
  ASSERT_EQ(Build(Project()).result, 1);
  for (bool checkOnly : {true, false}) {
    SCOPED_TRACE(checkOnly ? "verify" : "apply");
    CopyTree(oldDir, appDir);
    ApplySettings settings;
    settings.m_strApplyFolder = appDir;
    settings.m_strPatchFile = outDir + "/fix.tlm";
    FaultyFileSystem files;
    RunContext counted(prompt, log, files);
    CDirDiff applier(counted);
    EXPECT_EQ(RunApply(settings, applier, counted, sink, checkOnly).result, 1);
    EXPECT_EQ(files.Calls(FileOp::kStartWriteback) > 0, !checkOnly);
  }
}

// Counts the apply's work files in the private temporary folders whenever a whole file system
// is flushed.
class FlushWatcher : public FaultyFileSystem {
 public:
  explicit FlushWatcher(fs::path privateParent) : m_privateParent(std::move(privateParent)) {}
  int flushes = 0;
  int workFilesSeen = 0;

 protected:
  int InjectedError(FileOp op) override {
    if (op == FileOp::kSyncFileSystem) {
      ++flushes;
      for (const auto& entry : fs::recursive_directory_iterator(m_privateParent)) {
        if (entry.path().filename() == patch_format::kApplyWorkName) ++workFilesSeen;
      }
    }
    return FaultyFileSystem::InjectedError(op);
  }

 private:
  fs::path m_privateParent;
};

// The work file holds every literal byte of the patch; once the last record is applied it is
// removed before the last batch is made durable, so that the flush of the whole file system does
// not write it out as well.
TEST_F(ApplyFaultTest, TheWorkFileIsGoneBeforeTheLastBatchIsFlushed) {
  // More files than a batch flushes one by one: the file system is flushed as a whole.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".txt";
    tmp.Write("old" + name, "old content " + std::to_string(i));
    tmp.Write("new" + name, "new content, longer " + std::to_string(i));
  }
  ASSERT_EQ(Build(Project()).result, 1);
  CopyTree(oldDir, appDir);
  ApplySettings settings;
  settings.m_strApplyFolder = appDir;
  settings.m_strPatchFile = outDir + "/fix.tlm";
  FlushWatcher files(privateParent);
  RunContext watched(prompt, log, files);
  CDirDiff applier(watched);
  ASSERT_EQ(RunApply(settings, applier, watched, sink).result, 1);
  EXPECT_GT(files.flushes, 0);
  EXPECT_EQ(files.workFilesSeen, 0);
  EXPECT_EQ(Snapshot(appDir), Snapshot(newDir));
}

// Fails every read of one named file.
class UnreadableFile : public PosixFileSystem {
 public:
  explicit UnreadableFile(std::string path) : m_path(std::move(path)) {}

  int Open(const std::string& path, int flags, mode_t mode) override {
    int fd = PosixFileSystem::Open(path, flags, mode);
    if (fd >= 0 && path == m_path) m_fd = fd;
    return fd;
  }
  // The apply opens its files relative to their folder: the folder's path tells which one.
  int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode) override {
    int fd = PosixFileSystem::OpenAt(dirFd, name, flags, mode);
    std::error_code ec;
    auto folder = fs::read_symlink("/proc/self/fd/" + std::to_string(dirFd), ec);
    if (fd >= 0 && !ec && (folder / name).string() == m_path) m_fd = fd;
    return fd;
  }
  ssize_t Read(int fd, void* data, size_t size) override {
    return fd == m_fd ? -EIO : PosixFileSystem::Read(fd, data, size);
  }
  ssize_t ReadAt(int fd, void* data, size_t size, uint64_t offset) override {
    return fd == m_fd ? -EIO : PosixFileSystem::ReadAt(fd, data, size, offset);
  }
  int Close(int fd) override {
    if (fd == m_fd) m_fd = -1;
    return PosixFileSystem::Close(fd);
  }

 private:
  const std::string m_path;
  std::atomic<int> m_fd = -1;
};

// The pre-check's problems come in record order, a target that cannot be read is a mismatch, and
// nothing changes.
TEST_F(ApplyFaultTest, PreCheckProblemsComeInRecordOrderAndAnUnreadableTargetIsAMismatch) {
  constexpr int kFiles = 80;
  auto name = [](int i) {
    std::string digits = std::to_string(i);
    return "f" + std::string(3 - digits.size(), '0') + digits + ".txt";
  };
  for (int i = 0; i < kFiles; ++i) {
    tmp.Write("old/" + name(i), "old content of " + name(i));
    tmp.Write("new/" + name(i), "new content of " + name(i) + ", longer");
  }
  ASSERT_EQ(Build(Project()).result, 1);
  CopyTree(oldDir, appDir);
  tmp.Write("app/" + name(47), "changed by hand");
  fs::remove(appDir + "/" + name(71));
  const auto before = Snapshot(appDir);

  UnreadableFile files(appDir + "/" + name(5));
  RunContext unreadable(prompt, log, files);
  CDirDiff applier(unreadable);
  ApplySettings settings;
  settings.m_strApplyFolder = appDir;
  settings.m_strPatchFile = outDir + "/fix.tlm";
  ApplyOutcome outcome = RunApply(settings, applier, unreadable, sink);
  EXPECT_EQ(outcome.end, ApplyEnd::kProblems);
  auto problem = [&](std::string_view head, int i) {
    return std::string(head) + appDir + "/" + name(i) + std::string(apply_text::kProblemEnd);
  };
  ASSERT_EQ(applier.GetProblemCount(), 3);
  EXPECT_EQ(applier.GetProblem(0), problem(apply_text::kTargetMismatch, 5));
  EXPECT_EQ(applier.GetProblem(1), problem(apply_text::kTargetMismatch, 47));
  EXPECT_EQ(applier.GetProblem(2), problem(apply_text::kTargetMissing, 71));
  EXPECT_EQ(Snapshot(appDir), before);
  EXPECT_TRUE(fs::is_empty(privateParent)) << "private temporary folder left behind";
}

}  // namespace
}  // namespace tlm
