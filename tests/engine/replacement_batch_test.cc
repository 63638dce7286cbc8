// The batch that makes finished files durable before moving them over their names: a few files
// are flushed one by one, many through one flush of their file system, and a failed flush leaves
// every name as it was and no finished file behind.

#include "engine/replacement_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempFolder;

// Adds `count` finished files, each to replace "nameI" in `folder`.
void Fill(ReplacementBatch& batch, FileSystem& files, const TempFolder& folder, size_t count) {
  auto handle = FolderHandle::OpenRoot(files, folder.path().string());
  ASSERT_TRUE(handle.ok());
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    folder.Write("name" + n, "old " + n);
    const fs::path finished = folder.Write(".finished" + n, "new " + n);
    struct stat st {};
    ASSERT_EQ(::stat(finished.c_str(), &st), 0);
    batch.Add({*handle, ".finished" + n, finished.string()},
              {*handle, "name" + n, (folder / ("name" + n)).string()}, 6, st.st_dev);
  }
}

TEST(ReplacementBatchTest, FewFilesAreFlushedEachAndManyThroughTheirFileSystem) {
  const struct {
    size_t files;
    bool wholeFileSystem;
  } cases[] = {{1, false},
               {ReplacementBatch::kFlushEachUpTo, false},
               {ReplacementBatch::kFlushEachUpTo + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    TempFolder folder;
    FaultyFileSystem files;
    {
      ReplacementBatch batch(files);
      Fill(batch, files, folder, c.files);
      ASSERT_TRUE(batch.CommitAndSettle().ok());
    }
    for (size_t i = 0; i < c.files; ++i) {
      EXPECT_EQ(ReadText(folder / ("name" + std::to_string(i))), "new " + std::to_string(i));
      EXPECT_FALSE(fs::exists(folder / (".finished" + std::to_string(i))));
    }
    // The renames are settled by flushing the one folder they went into.
    if (c.wholeFileSystem) {
      EXPECT_EQ(files.Calls(FileOp::kSyncFileSystem), 1);
      EXPECT_EQ(files.Calls(FileOp::kFsync), 1);
    } else {
      EXPECT_EQ(files.Calls(FileOp::kSyncFileSystem), 0);
      EXPECT_EQ(files.Calls(FileOp::kFsync), static_cast<int>(c.files) + 1);
    }
  }
}

TEST(ReplacementBatchTest, AFailedFlushRenamesNothingAndRemovesTheFinishedFiles) {
  for (size_t count : {size_t{2}, ReplacementBatch::kFlushEachUpTo + 1}) {
    for (FileOp op : {FileOp::kFsync, FileOp::kSyncFileSystem}) {
      SCOPED_TRACE(std::to_string(count) + (op == FileOp::kFsync ? " fsync" : " syncfs"));
      TempFolder folder;
      FaultyFileSystem files;
      files.FailFrom(op, 1, EIO);
      ReplacementBatch batch(files);
      Fill(batch, files, folder, count);
      const bool flushedThisWay =
          (op == FileOp::kSyncFileSystem) == (count > ReplacementBatch::kFlushEachUpTo);
      EXPECT_EQ(batch.Commit().ok(), !flushedThisWay);
      for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(ReadText(folder / ("name" + n)), (flushedThisWay ? "old " : "new ") + n);
        EXPECT_FALSE(fs::exists(folder / (".finished" + n)));
      }
    }
  }
}

TEST(ReplacementBatchTest, FoldersFlushedAtOnceReportTheFirstFailureInTheirOrder) {
  TempFolder folder;
  FaultyFileSystem files;
  ReplacementBatch batch(files);
  for (const char* sub : {"b", "a", "c"}) {
    fs::create_directory(folder / sub);
    auto handle = FolderHandle::OpenRoot(files, (folder / sub).string());
    ASSERT_TRUE(handle.ok());
    folder.Write(std::string(sub) + "/name", "old");
    const fs::path finished = folder.Write(std::string(sub) + "/.finished", "new");
    struct stat st {};
    ASSERT_EQ(::stat(finished.c_str(), &st), 0);
    batch.Add({*handle, ".finished", finished.string()},
              {*handle, "name", (folder / sub / "name").string()}, 3, st.st_dev);
  }
  // The three files are flushed first; every flush of a folder after them fails.
  files.FailFrom(FileOp::kFsync, 4, EIO);
  Status settled = batch.CommitAndSettle();
  ASSERT_FALSE(settled.ok());
  EXPECT_NE(settled.message().find((folder / "a" / "name").string()), std::string::npos);
  EXPECT_EQ(files.Calls(FileOp::kFsync), 6);
  for (const char* sub : {"a", "b", "c"}) EXPECT_EQ(ReadText(folder / sub / "name"), "new");
}

}  // namespace
}  // namespace tlm
