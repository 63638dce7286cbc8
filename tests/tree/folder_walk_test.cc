// The folder walk and the three lists of the folder comparison object.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scripted_prompt.h"
#include "support/scripted_sink.h"
#include "support/temp_folder.h"
#include "tree/dir_diff.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;

class FolderWalkTest : public ::testing::Test {
 protected:
  test::ScriptedPrompt prompt;
  LogFile log;
  RunContext ctx{prompt, log};
  CDirDiff dirDiff{ctx};
  test::TempFolder tmp;
};

TEST_F(FolderWalkTest, ListsPlainFilesAndLeavesOutHiddenAndSystemEntries) {
  tmp.Write("a.txt", "a");
  tmp.Write("sub/deep/er/b.dll", "b");
  tmp.Write(".hidden", "h");
  tmp.Write(".cfg/inside.txt", "listed: the file itself is not hidden");
  fs::create_symlink(tmp / "a.txt", tmp / "link.txt");
  fs::create_directories(tmp / "real");
  tmp.Write("real/r.txt", "r");
  fs::create_directory_symlink(tmp / "real", tmp / "linked-folder");
  ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);

  test::ScriptedSink sink;
  std::string root = NormaliseFolder(tmp.str());
  ASSERT_EQ(dirDiff.WalkFolder(root, &sink), 1);

  std::vector<std::string> files;
  for (int i = 0; i < dirDiff.GetFileCount(); ++i) files.push_back(dirDiff.GetFile(i));
  EXPECT_EQ(files, (std::vector<std::string>{root + "/.cfg/inside.txt", root + "/a.txt",
                                             root + "/real/r.txt", root + "/sub/deep/er/b.dll"}));
  // hidden file, file symlink, folder symlink and fifo are left out but counted by the walk
  EXPECT_EQ(dirDiff.GetBuildCounts().leftOutEntries, 4);
  ASSERT_EQ(sink.statusTexts.size(), 8u);
  EXPECT_EQ(sink.statusTexts.back(), "正在计算文件数目 8.");
  EXPECT_EQ(dirDiff.GetFile(-1), "");
  EXPECT_EQ(dirDiff.GetFile(dirDiff.GetFileCount()), "");
}

TEST_F(FolderWalkTest, ScanFolderKeepsListsWhenTheFolderCannotBeEntered) {
  tmp.Write("x", "x");
  ASSERT_EQ(dirDiff.ScanFolder(tmp.str()), 1);
  EXPECT_EQ(dirDiff.GetFileCount(), 1);
  EXPECT_EQ(dirDiff.ScanFolder((tmp / "missing").string()), 0);
  EXPECT_EQ(dirDiff.GetFileCount(), 1);
  EXPECT_EQ(dirDiff.OldFolder(), tmp.str());
}

TEST_F(FolderWalkTest, ListsHoldEachNameOnceAndExcludeMatchesExactly) {
  dirDiff.AddDeleteName("/o/a.dll");
  dirDiff.AddDeleteName("/o/a.dll");
  dirDiff.AddDeleteName("/o/b.dll");
  EXPECT_EQ(dirDiff.GetDeleteCount(), 2);
  EXPECT_EQ(dirDiff.GetDeleteName(5), "");

  dirDiff.AddExcludeName("/new//sub/./x.txt");
  EXPECT_TRUE(dirDiff.IsExcluded("/new/sub/x.txt"));    // same file, folder typed differently
  EXPECT_FALSE(dirDiff.IsExcluded("/new/sub/X.txt"));   // letter case counts
  EXPECT_FALSE(dirDiff.IsExcluded("/new/sub/x.txt2"));
  dirDiff.ClearExcludeList();
  EXPECT_FALSE(dirDiff.IsExcluded("/new/sub/x.txt"));
}

TEST_F(FolderWalkTest, LargeListsStayCheap) {
  // Insertion and lookup are constant time: 100,000 names would take minutes if quadratic.
  for (int i = 0; i < 100000; ++i) dirDiff.AddExcludeName("/new/f" + std::to_string(i));
  int hits = 0;
  for (int i = 0; i < 100000; ++i) hits += dirDiff.IsExcluded("/new/f" + std::to_string(i * 2));
  EXPECT_EQ(hits, 50000);
  for (int i = 0; i < 100000; ++i) dirDiff.AddFile("/new/d", "f" + std::to_string(i), true);
  EXPECT_EQ(dirDiff.GetFileCount(), 100000);
}

TEST_F(FolderWalkTest, NormalisedFoldersAgreeWhateverWasTyped) {
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(NormaliseFolder("/a/b/"), "/a/b");
  EXPECT_EQ(NormaliseFolder("/a//b/./"), "/a/b");
  EXPECT_EQ(NormaliseFolder("rel/x/"), cwd + "/rel/x");
  EXPECT_EQ(NormaliseFolder("/"), "/");
}

}  // namespace
}  // namespace tlm
