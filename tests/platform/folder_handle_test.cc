// Folder handles: every name is one component of an open folder, and no call on it follows a
// link, whatever stands at the name.

#include "platform/folder_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace tlm::test {
namespace {
namespace fs = std::filesystem;

TEST(FolderHandleTest, NoCallFollowsALinkAtItsName) {
  TempFolder tmp;
  tmp.Write("outside/file.txt", "outside");
  tmp.Write("inside/real/a.txt", "a");
  fs::create_directory_symlink(tmp / "outside", tmp / "inside" / "link");
  fs::create_symlink(tmp / "outside" / "file.txt", tmp / "inside" / "file.txt");
  FaultyFileSystem files;  // counts the calls
  auto tree = FolderTree::ForFolder(files, (tmp / "inside").string());
  ASSERT_TRUE(tree.ok());

  std::string failedAt;
  EXPECT_FALSE(tree->Open("link", false, &failedAt).ok());
  EXPECT_EQ(failedAt, (tmp / "inside" / "link").string());
  EXPECT_FALSE(tree->Open("link/deeper", true).ok());
  EXPECT_FALSE(fs::exists(tmp / "outside" / "deeper"));
  auto real = tree->Open("real", false);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->path(), (tmp / "inside" / "real").string());

  const FolderHandle& root = tree->root();
  EXPECT_FALSE(root.OpenFile("file.txt", OpenMode::kRead).ok());
  struct stat st {};
  ASSERT_EQ(root.Stat("file.txt", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(root.Unlink("file.txt"), 0);  // the link goes, not what it leads to
  EXPECT_EQ(ReadText(tmp / "outside" / "file.txt"), "outside");

  // A temporary file is made exclusively, renamed within the tree, times set on the name.
  std::string name = ".tmp.XXXXXX";
  int fd = real->MakeTemp(name);
  ASSERT_GE(fd, 0);
  EXPECT_NE(name, ".tmp.XXXXXX");
  (void)files.Close(fd);
  EXPECT_EQ(files.Calls(FileOp::kMakeTemp), 1);
  ASSERT_EQ(RenameBetween(*real, name, root, "moved.txt"), 0);
  EXPECT_TRUE(fs::exists(tmp / "inside" / "moved.txt"));
  EXPECT_TRUE(root.SetTimes("moved.txt", FileTimes{0, 130000000000000000, 130000000000000000}));
  EXPECT_EQ(files.Calls(FileOp::kRename), 1);

  // Swapped after it was opened: the handle stays the folder it was opened as.
  fs::rename(tmp / "inside" / "real", tmp / "inside" / "moved-away");
  fs::create_directory_symlink(tmp / "outside", tmp / "inside" / "real");
  auto again = tree->Open("real", false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Stat("a.txt", &st), 0);
  EXPECT_EQ(again->Stat("file.txt", &st), -ENOENT);

  // A folder that does not exist yet: its tree starts at the nearest folder that does.
  auto fresh = FolderTree::ForFolder(files, (tmp / "inside" / "new" / "deep").string());
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->Open({}, false).ok());
  ASSERT_TRUE(fresh->Open("x", true).ok());
  EXPECT_TRUE(fs::is_directory(tmp / "inside" / "new" / "deep" / "x"));
  tmp.Write("plain", "a file");
  EXPECT_FALSE(FolderTree::ForFolder(files, (tmp / "plain" / "sub").string(), &failedAt).ok());
  EXPECT_EQ(failedAt, (tmp / "plain").string());
}

// A system without openat2 (or one that filters it).
class NoOpenBeneath : public FaultyFileSystem {
 public:
  int OpenBeneath(int, const std::string&, int) override {
    ++refused;
    return -ENOSYS;
  }
  int refused = 0;
};

// A folder several levels below the nearest one opened is opened in one call, which follows no
// link on the way; a link on the way (even one that stays inside), a missing level or a system
// without that call leave it to the walk component by component, with the walk's answers.
TEST(FolderHandleTest, DeepFoldersOpenInOneCallThatFollowsNoLink) {
  TempFolder tmp;
  tmp.Write("inside/a/b/c/f.txt", "f");
  tmp.Write("inside/a/b/d/g.txt", "g");
  tmp.Write("outside/b/c/f.txt", "outside");
  fs::create_directory_symlink(tmp / "outside", tmp / "inside" / "out");
  fs::create_directory_symlink(tmp / "inside" / "a", tmp / "inside" / "in");
  FaultyFileSystem files;
  auto tree = FolderTree::ForFolder(files, (tmp / "inside").string());
  ASSERT_TRUE(tree.ok());
  const int opensBefore = files.Calls(FileOp::kOpen);
  auto deep = tree->Open("a/b/c", false);
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(files.Calls(FileOp::kOpen) - opensBefore, 1);
  EXPECT_EQ(deep->path(), (tmp / "inside" / "a" / "b" / "c").string());
  EXPECT_TRUE(deep->OpenFile("f.txt", OpenMode::kRead).ok());
  EXPECT_EQ(files.Calls(FileOp::kOpen) - opensBefore, 2);
  EXPECT_TRUE(tree->Open("a/b/c", false).ok());  // kept: no call
  EXPECT_EQ(files.Calls(FileOp::kOpen) - opensBefore, 2);

  std::string failedAt;
  EXPECT_FALSE(tree->Open("out/b/c", false, &failedAt).ok());
  EXPECT_EQ(failedAt, (tmp / "inside" / "out").string());
  EXPECT_FALSE(tree->Open("in/b/c", false, &failedAt).ok());
  EXPECT_EQ(failedAt, (tmp / "inside" / "in").string());
  EXPECT_FALSE(tree->Open("out/new/deeper", true).ok());
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new"));
  auto made = tree->Open("a/new/deeper", true);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs::is_directory(tmp / "inside" / "a" / "new" / "deeper"));

  NoOpenBeneath old;
  auto walked = FolderTree::ForFolder(old, (tmp / "inside").string());
  ASSERT_TRUE(walked.ok());
  ASSERT_TRUE(walked->Open("a/b/c", false).ok());
  ASSERT_TRUE(walked->Open("a/b/d", false).ok());
  EXPECT_FALSE(walked->Open("out/b/c", false).ok());
  EXPECT_EQ(old.refused, 1);  // asked once, then never again
}

}  // namespace
}  // namespace tlm::test
