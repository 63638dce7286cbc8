// The file-system seam: error kinds from errno, the retry of interrupted calls, and the faulty
// file system that the fault-injection tests of build and apply rely on.

#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/file_io.h"
#include "platform/file_time.h"
#include "support/temp_folder.h"

namespace tlm::test {
namespace {

TEST(ErrorKindTest, ErrnoValuesMapToTheirKinds) {
  const struct {
    int err;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::kNotFound}, {ENOSPC, ErrorKind::kNoSpace}, {EDQUOT, ErrorKind::kNoSpace},
      {EACCES, ErrorKind::kRefused},  {EPERM, ErrorKind::kRefused},  {EROFS, ErrorKind::kRefused},
      {EIO, ErrorKind::kIo},          {EISDIR, ErrorKind::kIo},      {0, ErrorKind::kIo},
  };
  // Each errno is mapped twice, directly and through `Status::FromErrno`, so the two paths can't
  // drift apart. EISDIR and 0 both come out as `kIo`, and even errno 0 yields a status that is not
  // ok.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorKindOfErrno(c.err), c.kind) << c.err;
    Status st = Status::FromErrno(c.err, "x");
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.kind(), c.kind);
  }
  EXPECT_EQ(Status::Ok().kind(), ErrorKind::kNone);
  // A `Status` converts implicitly to a `Result`, and its kind and message must survive the
  // conversion.
  Result<int> failed = Status::Error(ErrorKind::kDamaged, "bad");
  EXPECT_EQ(failed.kind(), ErrorKind::kDamaged);
  EXPECT_EQ(failed.message(), "bad");
}

TEST(ErrorKindTest, SystemErrorsAreToldInChinese) {
  EXPECT_EQ(SystemErrorText(ENOSPC), "磁盘空间不足，或者文件系统不能再建立文件。");
  EXPECT_EQ(SystemErrorText(EACCES), "没有访问权限。");
  EXPECT_EQ(SystemErrorText(12345), "系统错误（代码 12345）。");
  // whatever the errno, no text of the C library's English table reaches a message
  for (int err = 1; err < 134; ++err) {
    for (unsigned char c : SystemErrorText(err)) EXPECT_FALSE(c >= 'a' && c <= 'z') << err;
  }
}

TEST(FileSystemTest, FailuresOfRealCallsCarryTheirKind) {
  TempFolder tmp;
  auto missing = File::Open((tmp / "none").string(), OpenMode::kRead);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.kind(), ErrorKind::kNotFound);
  // The file holds 3 bytes and 8 are asked for. No system call fails here, so the kind can't come
  // from an errno: running out of data early counts as damage.
  auto cut = File::Open(tmp.Write("short", "abc"), OpenMode::kRead);
  ASSERT_TRUE(cut);
  char buffer[8];
  Status st = cut->ReadExact(buffer, sizeof buffer);
  EXPECT_EQ(st.kind(), ErrorKind::kDamaged);
}

// An interrupted call is made again, for every kind of call that build and apply make.
TEST(FileSystemTest, InterruptedCallsAreRetried) {
  TempFolder tmp;
  const std::string path = tmp.Write("a.txt", "hello").string();
  const struct {
    FileOp op;
    const char* name;
  } ops[] = {{FileOp::kOpen, "open"},
             {FileOp::kRead, "read"},
             {FileOp::kWrite, "write"},
             {FileOp::kSeek, "seek"},
             {FileOp::kFsync, "fsync"},
             {FileOp::kStat, "stat"},
             {FileOp::kSetTimes, "times"},
             {FileOp::kRename, "rename"},
             {FileOp::kMakeTemp, "maketemp"},
             {FileOp::kStatTimes, "stattimes"},
             {FileOp::kSyncFileSystem, "syncfs"},
             {FileOp::kStartWriteback, "writeback"}};
  for (const auto& c : ops) {
    // A fresh object for each operation keeps `Hit()` about this round's fault alone. The fault is
    // set before `File::Open`, so that the open itself can be the interrupted call.
    FaultyFileSystem files;
    files.FailCall(c.op, 1, EINTR);
    auto file = File::Open(files, path, OpenMode::kReadWrite);
    ASSERT_TRUE(file) << c.name;
    char bytes[5];
    EXPECT_TRUE(file->ReadExact(bytes, sizeof bytes).ok()) << c.name;
    // The read left the offset at 5; without going back to 0 the write would append, and the
    // positioned read of 4 bytes at offset 1 would not find "ELLO".
    EXPECT_TRUE(file->Seek(0).ok()) << c.name;
    EXPECT_TRUE(file->WriteAll("HELLO", 5).ok()) << c.name;
    EXPECT_TRUE(file->Sync().ok()) << c.name;
    EXPECT_TRUE(file->SyncFileSystem().ok()) << c.name;
    file->StartWriteback(0, 5);
    EXPECT_TRUE(file->ReadExactAt(1, bytes, 4).ok()) << c.name;
    EXPECT_EQ(std::string(bytes, 4), "ELLO") << c.name;
    EXPECT_TRUE(file->Size().ok()) << c.name;
    EXPECT_TRUE(ReadFileTimes(files, file->fd()).ok()) << c.name;
    EXPECT_TRUE(
        SetFileTimes(files, file->fd(), FileTimes{0, 116444736000000000, 116444736000000000}).ok())
        << c.name;
    EXPECT_TRUE(file->Close().ok()) << c.name;
    std::string pattern = (tmp / "t.XXXXXX").string();
    // `MakeTemp` writes the name it chose back into `pattern`, which is why the rename below can
    // use it as its source.
    int fd = files.MakeTemp(pattern);
    ASSERT_GE(fd, 0) << c.name;
    EXPECT_EQ(files.Close(fd), 0);
    EXPECT_EQ(files.Rename(pattern, (tmp / "t").string()), 0) << c.name;
    // Without this check a round would also pass if the operation had never been called and
    // nothing had been interrupted.
    EXPECT_TRUE(files.Hit()) << c.name;
  }
  EXPECT_EQ(ReadText(path), "HELLO");
}

TEST(FileSystemTest, TheKthCallOfAKindFailsWithTheChosenErrno) {
  TempFolder tmp;
  FaultyFileSystem files;
  auto file = File::Open(files, (tmp / "out").string(), OpenMode::kCreate);
  ASSERT_TRUE(file);
  files.FailCall(FileOp::kWrite, 2, ENOSPC);
  EXPECT_TRUE(file->WriteAll("one", 3).ok());
  // Setting a fault is not enough for `Hit()`: it turns true once the chosen call, here the second
  // write, has been made.
  EXPECT_FALSE(files.Hit());
  Status second = file->WriteAll("two", 3);
  EXPECT_EQ(second.kind(), ErrorKind::kNoSpace);
  EXPECT_NE(second.message().find((tmp / "out").string()), std::string::npos);
  EXPECT_TRUE(files.Hit());
  EXPECT_TRUE(file->WriteAll("three", 5).ok());  // only the second call fails

  // A failing close still releases the descriptor, as Linux does.
  files.FailCall(FileOp::kClose, 1, EIO);
  // The descriptor number is taken before `Close()`, so that `fcntl` can afterwards show that the
  // kernel no longer knows it.
  int fd = file->fd();
  EXPECT_EQ(file->Close().kind(), ErrorKind::kIo);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  // The failed write of "two" left no bytes behind, so the first and third writes adjoin.
  EXPECT_EQ(ReadText(tmp / "out"), "onethree");

  // `FailFrom` keeps failing from the given call onwards, where `FailCall` fails just one, so both
  // renames are refused. The error comes back as a negative errno, not as -1.
  files.FailFrom(FileOp::kRename, 1, EACCES);
  EXPECT_EQ(files.Rename((tmp / "out").string(), (tmp / "x").string()), -EACCES);
  EXPECT_EQ(files.Rename((tmp / "out").string(), (tmp / "x").string()), -EACCES);
}

// A large write reaches the system a MiB at a time at most (larger writes make the file's cache
// take pieces of memory that can be slow to get, see File::WriteAll) and lands whole.
TEST(FileTest, ALargeWriteGoesToTheSystemAMegabyteAtATimeAndLandsWhole) {
  struct CountingFileSystem : PosixFileSystem {
    ssize_t Write(int fd, const void* data, size_t size) override {
      largest = std::max(largest, size);
      ++writes;
      return PosixFileSystem::Write(fd, data, size);
    }
    size_t largest = 0;
    int writes = 0;
  } files;
  TempFolder tmp;
  std::string bytes((size_t{3} << 20) + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 20));
  auto out = File::Open(files, tmp / "big", OpenMode::kCreate, 0600);
  ASSERT_TRUE(out.ok()) << out.message();
  ASSERT_TRUE(out->WriteAll(bytes.data(), bytes.size()));
  ASSERT_TRUE(out->Close());
  EXPECT_EQ(files.largest, size_t{1} << 20);
  EXPECT_EQ(files.writes, 4);
  EXPECT_EQ(ReadText(tmp / "big"), bytes);
}

// An identity counts only once its times lie far enough back for any later change to move them:
// more than a clock tick or two on a file system of fine times (a change stamp with a part of a
// millisecond), more than two seconds where the times carry no fraction (whole seconds, or two
// on FAT).
TEST(FileIdentityTest, CountsOnlyTimesThatLieSafelyBack) {
  const timespec seenAt{1'800'000'000, 500'000'000};
  struct Case {
    const char* label;
    timespec mtime;
    timespec ctime;
    bool settled;
  };
  const Case cases[] = {
      {"fine, a second back", {1'799'999'999, 400'000'000}, {1'799'999'999, 400'000'000}, true},
      {"fine, changed 5 ms back", {1'700'000'000, 1}, {1'800'000'000, 495'000'000}, false},
      {"fine, written 5 ms back", {1'800'000'000, 495'000'000}, {1'700'000'000, 1}, false},
      {"fine, 50 ms back", {1'800'000'000, 450'000'000}, {1'800'000'000, 450'000'000}, true},
      {"whole seconds, 2 s back", {1'799'999'998, 0}, {1'799'999'998, 0}, false},
      {"whole seconds, 4 s back", {1'799'999'996, 0}, {1'799'999'996, 0}, true},
      // A last-write time set to a whole second (an archive's, a package's) on a file system
      // whose own change stamp is fine: the fine span.
      {"set whole-second write, fine change 50 ms back",
       {1'700'000'000, 0},
       {1'800'000'000, 450'123'456},
       true},
      {"set whole-second write, fine change 5 ms back",
       {1'700'000'000, 0},
       {1'800'000'000, 495'123'456},
       false},
      // Change stamps in whole hundredths (FAT's, exFAT's) tell no fine file system.
      {"whole-second write, hundredths change 1 s back",
       {1'799'999'998, 0},
       {1'799'999'999, 500'000'000},
       false},
      {"in the future", {1'900'000'000, 7}, {1'900'000'000, 7}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileIdentity id;
    id.mtime = c.mtime;
    id.ctime = c.ctime;
    EXPECT_EQ(id.Settled(seenAt), c.settled);
  }
}

// The identity a File takes when it is opened changes with a write, and a file put in its place
// under the same name is another file, even with the same size and times.
TEST(FileIdentityTest, TellsAChangedOrReplacedFileFromTheOneOpened) {
  TempFolder tmp;
  const auto path = tmp.Write("f.txt", "content");
  auto identityOf = [&] {
    auto file = File::Open(path, OpenMode::kRead);
    EXPECT_TRUE(file.ok());
    return file.ok() ? file->IdentityAtOpen() : std::nullopt;
  };
  const auto first = identityOf();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(identityOf(), first);
  auto times = ReadFileTimes(path);
  ASSERT_TRUE(times.ok());
  tmp.Write("f.txt", "Content");  // same size; the write time is put back below
  ASSERT_TRUE(SetFileTimes(path, *times).ok());
  EXPECT_NE(identityOf(), first);
  tmp.Write("g.txt", "content");
  ASSERT_TRUE(SetFileTimes(tmp / "g.txt", *times).ok());
  std::filesystem::rename(tmp / "g.txt", path);
  EXPECT_NE(identityOf()->ino, first->ino);
}

}  // namespace
}  // namespace tlm::test
