// The folder walk and the three lists of the folder comparison object.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

  // One worker walks folder by folder and reports every entry; several walk folders at once and
  // find the same.
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    ctx.workers = workers;
    CDirDiff walk{ctx};
    test::ScriptedSink sink;
    std::string root = NormaliseFolder(tmp.str());
    ASSERT_EQ(walk.WalkFolder(root, &sink), 1);

    std::vector<std::string> files;
    for (int i = 0; i < walk.GetFileCount(); ++i) files.push_back(walk.GetFile(i));
    EXPECT_EQ(files, (std::vector<std::string>{root + "/.cfg/inside.txt", root + "/a.txt",
                                               root + "/real/r.txt", root + "/sub/deep/er/b.dll"}));
    // hidden file, file symlink, folder symlink and fifo are left out but counted by the walk
    EXPECT_EQ(walk.GetBuildCounts().leftOutEntries, 4);
    if (workers == 1) {
      EXPECT_EQ(sink.statusTexts.size(), 8u);
    }
    ASSERT_FALSE(sink.statusTexts.empty());
    EXPECT_EQ(sink.statusTexts.back(), "正在计算文件数目 8.");
    EXPECT_EQ(walk.GetFile(-1), "");
    EXPECT_EQ(walk.GetFile(walk.GetFileCount()), "");
  }
}

TEST_F(FolderWalkTest, ScanFolderKeepsListsWhenTheFolderCannotBeEntered) {
  tmp.Write("x", "x");
  ASSERT_EQ(dirDiff.ScanFolder(tmp.str()), 1);
  EXPECT_EQ(dirDiff.GetFileCount(), 1);
  EXPECT_EQ(dirDiff.ScanFolder((tmp / "missing").string()), 0);
  EXPECT_EQ(dirDiff.GetFileCount(), 1);
  EXPECT_EQ(dirDiff.OldFolder(), tmp.str());
}

TEST_F(FolderWalkTest, ListsHoldEachNameOnceInAscendingOrderAndExcludeMatchesExactly) {
  // The order of the delete list is the order of the names in a patch header and of the
  // deletions of an apply: byte-wise ascending, whatever order the names came in.
  const struct {
    std::vector<std::string> added;
    std::vector<std::string> held;
  } cases[] = {
      {{"/o/a.dll", "/o/a.dll", "/o/b.dll"}, {"/o/a.dll", "/o/b.dll"}},
      {{"/o/z", "/o/sub/b", "/o/a", "/o/sub/a"}, {"/o/a", "/o/sub/a", "/o/sub/b", "/o/z"}},
      {{"/o/B", "/o/a", "/o/A"}, {"/o/A", "/o/B", "/o/a"}},
  };
  for (const auto& c : cases) {
    dirDiff.ClearDeleteList();
    dirDiff.ClearExcludeList();
    for (const std::string& name : c.added) {
      dirDiff.AddDeleteName(name);
      dirDiff.AddExcludeName(name);
    }
    EXPECT_EQ(dirDiff.DeleteNames(), c.held);
    EXPECT_EQ(dirDiff.ExcludeNames(), c.held);
    EXPECT_EQ(dirDiff.GetDeleteCount(), static_cast<int>(c.held.size()));
    EXPECT_EQ(dirDiff.GetDeleteName(0), c.held.front());
  }
  EXPECT_EQ(dirDiff.GetDeleteName(5), "");
  EXPECT_EQ(dirDiff.GetDeleteName(-1), "");

  dirDiff.ClearExcludeList();
  dirDiff.AddExcludeName("/new//sub/./x.txt");
  EXPECT_TRUE(dirDiff.IsExcluded("/new/sub/x.txt"));   // same file, folder typed differently
  EXPECT_FALSE(dirDiff.IsExcluded("/new/sub/X.txt"));  // letter case counts
  EXPECT_FALSE(dirDiff.IsExcluded("/new/sub/x.txt2"));
  dirDiff.ClearExcludeList();
  EXPECT_FALSE(dirDiff.IsExcluded("/new/sub/x.txt"));
}

TEST_F(FolderWalkTest, AddingNamesCostsLogarithmicComparisonsInAnyOrder) {
  // Names in descending order are the worst case of an insertion into a sorted array; every
  // addition must still cost about log2(n) comparisons, never a walk over the list.
  constexpr int kNames = 65535;
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("/old/f" + std::to_string(1999999 - i));
  const size_t before = dirDiff.ListComparisons();
  for (const std::string& name : names) dirDiff.AddDeleteName(name);
  for (const std::string& name : names) dirDiff.AddExcludeName(name);
  const size_t perName = (dirDiff.ListComparisons() - before) / (2 * kNames);
  EXPECT_LE(perName, 2u * 17u);  // a balanced tree of 65,535 names is 16 levels deep
  std::vector<std::string> ascending(names.rbegin(), names.rend());
  EXPECT_EQ(dirDiff.DeleteNames(), ascending);
  int hits = 0;
  for (int i = 0; i < kNames; ++i)
    hits += dirDiff.IsExcluded("/old/f" + std::to_string(1999999 - 2 * i));
  EXPECT_EQ(hits, (kNames + 1) / 2);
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
