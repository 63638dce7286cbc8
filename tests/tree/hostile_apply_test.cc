// Hostile patches and hostile folders: each case is a patch of one or two records laid out by the
// test, or a link or fifo in the folder being updated. Every case runs in a sandbox folder beside
// a sentinel file that must stay as it was.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "engine/apply_texts.h"
#include "platform/folder_lock.h"
#include "support/golden_patch.h"
#include "tree_fixture.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;
using test::GoldenRecord;

constexpr char kSentinelText[] = "outside the folder, never to change";

class HostileApplyTest : public test::TreeTest {
 protected:
  std::string appDir = (tmp / "app").string();
  fs::path sentinel = tmp / "sentinel.txt";
  fs::path privateParent = tmp / "private";

  void SetUp() override {
    TreeTest::SetUp();
    fs::create_directories(appDir);
    fs::create_directories(privateParent);
    tmp.Write("sentinel.txt", kSentinelText);
    // The private folders of the run are made here, so that the test sees every one left over.
    const char* old = std::getenv("TMPDIR");
    if (old) m_oldTmpDir = old;
    m_hadTmpDir = old != nullptr;
    setenv("TMPDIR", privateParent.c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmpDir) {
      setenv("TMPDIR", m_oldTmpDir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(test::ReadText(sentinel), kSentinelText);
    EXPECT_TRUE(fs::is_empty(privateParent)) << "a private folder was left behind";
  }

  std::string WritePatch(const std::vector<GoldenRecord>& records) {
    auto document = test::GoldenDocument("", "", {}, records);
    return tmp.Write("patches/hostile.tlm", test::PlainPatch(test::Gzip(document))).string();
  }

  // A record that changes `name` from `before` to `after`, as one old piece and new pieces.
  static GoldenRecord Changed(const std::string& name, const std::string& before,
                              const std::string& after) {
    GoldenRecord r;
    r.gbkName = name;
    r.oldSize = static_cast<uint32_t>(before.size());
    r.oldSum = test::GoldenSum(before);
    r.newSize = static_cast<uint32_t>(after.size());
    r.newSum = test::GoldenSum(after);
    r.write = r.access = 130000000000000000ull;
    r.newPieces = {{0, after}};
    return r;
  }
  static GoldenRecord Added(const std::string& name, const std::string& content) {
    GoldenRecord r;
    r.gbkName = name;
    r.newFile = true;
    r.newSize = static_cast<uint32_t>(content.size());
    r.newSum = test::GoldenSum(content);
    r.write = r.access = 130000000000000000ull;
    if (!content.empty()) r.newPieces = {{0, content}};
    return r;
  }

  // Names of the rebuilt files of ours below the app folder.
  std::vector<std::string> RebuiltLeftovers() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(appDir)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(".TrelmontTemp", 0) == 0) found.push_back(name);
    }
    return found;
  }

  // Runs `run` while a watchdog stands by: should the run block on one of `fifos` for longer
  // than a bound, the watchdog opens each for writing and closes it again (the reader then sees
  // the end of the file), so that a regression fails instead of hanging the suite.
  void WithFifoWatchdog(const std::vector<fs::path>& fifos, const std::function<void()>& run) {
    std::atomic<bool> done{false};
    std::atomic<bool> fired{false};
    std::thread watchdog([&] {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      while (!done) {
        fired = true;
        for (const auto& fifo : fifos) {
          int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    run();
    done = true;
    watchdog.join();
    EXPECT_FALSE(fired) << "the run blocked on a fifo";
  }

 private:
  std::string m_oldTmpDir;
  bool m_hadTmpDir = false;
};

// A backup name that is a link (symbolic to a file outside the folder, dangling, or a hard link to
// a file outside), a folder or a fifo is refused before anything changes; an earlier backup of
// the same name is replaced.
TEST_F(HostileApplyTest, BackupNeverWritesThroughALinkOrIntoAnythingButAFile) {
  tmp.Write("app/a.txt", "old content");
  std::string patch = WritePatch({Changed("a.txt", "old content", "new content!")});
  const fs::path backupName = fs::path(appDir) / "a.bak";
  const std::vector<std::function<void()>> occupy = {
      [&] { fs::create_symlink(sentinel, backupName); },
      [&] { fs::create_symlink(tmp / "created-outside.txt", backupName); },
      [&] { fs::create_directory(backupName); },
      [&] { ASSERT_EQ(mkfifo(backupName.c_str(), 0600), 0); },
      [&] { fs::create_hard_link(sentinel, backupName); },
  };
  for (size_t i = 0; i < occupy.size(); ++i) {
    SCOPED_TRACE(i);
    occupy[i]();
    WithFifoWatchdog({backupName}, [&] {
      EXPECT_EQ(Apply(appDir, patch, false, true).end, ApplyEnd::kProblems);
    });
    ASSERT_EQ(lastProblems.size(), 1u);
    EXPECT_EQ(lastProblems[0],
              std::string(apply_text::kCannotCreateFile) + backupName.string() + "\n\n");
    EXPECT_EQ(test::ReadText(fs::path(appDir) / "a.txt"), "old content");
    EXPECT_FALSE(fs::exists(tmp / "created-outside.txt"));
    fs::remove(backupName);
  }

  tmp.Write("app/a.bak", "an earlier backup");
  ASSERT_EQ(Apply(appDir, patch, false, true).end, ApplyEnd::kDone);
  EXPECT_EQ(test::ReadText(backupName), "old content");
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "a.txt"), "new content!");
  EXPECT_TRUE(RebuiltLeftovers().empty());
}

// A fifo as the file to patch, as a new file's name or as a numbered part is never read: the
// first two are pre-check problems, the part gets the part's message.
TEST_F(HostileApplyTest, FifosAreProblemsNeverABlockingRead) {
  const fs::path fifo = fs::path(appDir) / "pipe.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const GoldenRecord& record :
       {Changed("pipe.dat", "abc", "abcd"), Added("pipe.dat", "hello")}) {
    std::string patch = WritePatch({record});
    for (bool checkOnly : {true, false}) {
      SCOPED_TRACE(checkOnly);
      WithFifoWatchdog(
          {fifo}, [&] { EXPECT_EQ(Apply(appDir, patch, checkOnly).end, ApplyEnd::kProblems); });
      ASSERT_EQ(lastProblems.size(), 1u);
      EXPECT_EQ(lastProblems[0], std::string(apply_text::kNotRegularFile) + fifo.string() + "\n\n");
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));

  // Part 1 of a split patch is a fifo: the apply ends with the part's message, without asking
  // for the part again and again.
  std::vector<uint8_t> whole =
      test::PlainPatch(test::Gzip(test::GoldenDocument("", "", {}, {Added("x.txt", "x")})), 2, 40);
  std::string first =
      tmp.Write("patches/split.tlm", std::vector<uint8_t>(whole.begin(), whole.begin() + 40))
          .string();
  const fs::path part = tmp / "patches" / "split.tl001";
  ASSERT_EQ(mkfifo(part.c_str(), 0600), 0);
  prompt.Clear();
  WithFifoWatchdog({part}, [&] { EXPECT_EQ(Apply(appDir, first).end, ApplyEnd::kOpenFailed); });
  ASSERT_GE(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, "无法读取下列文件：\n" + part.string());
  EXPECT_FALSE(fs::exists(fs::path(appDir) / "x.txt"));
}

// A stream that is no patch document stops at its first bytes instead of filling the temporary
// folder.
TEST_F(HostileApplyTest, AStreamThatIsNoPatchStopsAtItsFirstBytes) {
  std::vector<uint8_t> zeros(16u << 20, 0);  // 16 MiB of zeros: about 16 KiB of gzip
  std::string patch = tmp.Write("patches/bomb.tlm", test::PlainPatch(test::Gzip(zeros))).string();
  FaultyFileSystem counted;  // plans no failure: it only counts the writes
  RunContext countedCtx(prompt, log, counted);
  ApplySettings settings;
  settings.m_strApplyFolder = appDir;
  settings.m_strPatchFile = patch;
  CDirDiff applier(countedCtx);
  EXPECT_EQ(RunApply(settings, applier, countedCtx, sink, false, FrontEnd::kExpert).end,
            ApplyEnd::kOpenFailed);
  // The assembly file takes a write per MiB of the patch, the work file one chunk.
  EXPECT_LT(counted.Calls(FileOp::kWrite), 8);
  EXPECT_TRUE(fs::is_empty(appDir));
}

// A record whose new size is larger than its pieces cover (a 4 GiB file from a record of a
// hundred bytes), and one whose pieces leave a gap, are damaged: nothing is made.
TEST_F(HostileApplyTest, PiecesMustCoverTheNewSizeExactly) {
  GoldenRecord huge = Added("huge.bin", "x");
  huge.newSize = 0xFFFFFFFFu;
  GoldenRecord gap = Added("gap.bin", "");
  gap.newSize = 6;
  gap.newSum = test::GoldenSum("ab\0\0ef");
  gap.newPieces = {{0, "ab"}, {4, "ef"}};
  for (const GoldenRecord& record : {huge, gap}) {
    SCOPED_TRACE(record.gbkName);
    prompt.Clear();
    std::string patch = WritePatch({record});
    for (bool checkOnly : {true, false}) {
      EXPECT_EQ(Apply(appDir, patch, checkOnly).end, ApplyEnd::kFailed);
    }
    ASSERT_FALSE(prompt.shown().empty());
    EXPECT_EQ(prompt.shown()[0].text, "Check block error occurred reading patch file!");
    EXPECT_TRUE(fs::is_empty(appDir));
  }
}

// What a check accepts, the apply applies: a damaged literal byte, two records of one name and a
// new file whose name is a folder are problems of the check and of the apply's pre-check, before
// any file changed; a time the file system cannot take is clamped.
TEST_F(HostileApplyTest, CheckAcceptsOnlyWhatApplies) {
  tmp.Write("app/first.txt", "first");
  GoldenRecord first = Changed("first.txt", "first", "FIRST");
  GoldenRecord damaged = Added("second.txt", "second");
  damaged.newSum += 1;  // as if one literal byte had changed
  std::string patch = WritePatch({first, damaged});
  EXPECT_EQ(Apply(appDir, patch, true).end, ApplyEnd::kProblems);
  ASSERT_EQ(lastProblems.size(), 1u);
  EXPECT_EQ(lastProblems[0], std::string(apply_text::kRebuildFailed) + appDir + "/second.txt\n\n");
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "first.txt"), "first");
  EXPECT_TRUE(RebuiltLeftovers().empty());

  // Two records of one name: the second would replace what the first wrote, unchecked.
  patch = WritePatch({first, Changed("first.txt", "first", "other")});
  for (bool checkOnly : {true, false}) {
    EXPECT_EQ(Apply(appDir, patch, checkOnly).end, ApplyEnd::kProblems);
    ASSERT_EQ(lastProblems.size(), 1u);
    EXPECT_EQ(lastProblems[0], std::string(apply_text::kDuplicateRecord) + "first.txt\n\n");
  }
  // A new file whose name is a folder of the user's.
  fs::create_directories(fs::path(appDir) / "folder" / "keep");
  patch = WritePatch({first, Added("folder", "data")});
  for (bool checkOnly : {true, false}) {
    EXPECT_EQ(Apply(appDir, patch, checkOnly).end, ApplyEnd::kProblems);
    ASSERT_EQ(lastProblems.size(), 1u);
    EXPECT_EQ(lastProblems[0], std::string(apply_text::kNameIsFolder) + appDir + "/folder\n\n");
  }
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "first.txt"), "first");
  EXPECT_TRUE(fs::is_directory(fs::path(appDir) / "folder" / "keep"));

  // Times of 2^63 and more: clamped, the apply goes through.
  GoldenRecord late = Added("late.txt", "late");
  late.write = late.access = late.creation = 0xFFFFFFFFFFFFFFFFull;
  patch = WritePatch({first, late});
  EXPECT_EQ(Apply(appDir, patch, true).end, ApplyEnd::kDone);
  EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kDone)
      << (prompt.texts().empty() ? "" : prompt.texts().back());
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "late.txt"), "late");
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "first.txt"), "FIRST");
}

// An apply cancelled between two files leaves no rebuilt file and no private folder; rebuilt
// files an interrupted run left beside a target are removed by the next apply, and nothing else
// of a similar name.
TEST_F(HostileApplyTest, InterruptedAppliesLeaveNothingAndStaleRebuiltFilesGo) {
  tmp.Write("app/a.txt", "aaa");
  tmp.Write("app/b.txt", "bbb");
  std::string patch =
      WritePatch({Changed("a.txt", "aaa", "AAAA"), Changed("b.txt", "bbb", "BBBB")});
  // The polls are counted on one worker: with more, the run also polls while it waits for one,
  // as often as the machine's timing makes it wait.
  ctx.workers = 1;
  sink.CancelAtPoll(4);      // polls 1 and 2 belong to the pre-check, 4 to the second file
  prompt.QueueAnswer(true);  // yes, cancel
  EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kCancelled);
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "a.txt"), "AAAA");
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "b.txt"), "bbb");
  EXPECT_TRUE(RebuiltLeftovers().empty());
  EXPECT_TRUE(fs::is_empty(privateParent));

  // Left by a run that was killed: two of ours (marked by a run whose private folder is gone, or
  // no longer locked) go. A live run's (its folder locked: an apply running on a subfolder), a
  // user's own file of our name without a mark, names one letter short or longer and a link of
  // our pattern to the sentinel stay.
  auto mark = [](const fs::path& file, const fs::path& runFolder) {
    const std::string value = runFolder.string();
    ASSERT_EQ(::setxattr(file.c_str(), "user.trelmont.run", value.data(), value.size(), 0), 0);
  };
  const fs::path deadRun = tmp / "trelmont-run-gone00";
  const fs::path unlockedRun = tmp / "trelmont-run-ended0";
  const fs::path liveRun = tmp / "trelmont-run-alive0";
  fs::create_directories(unlockedRun);
  fs::create_directories(liveRun);
  FolderLock live;
  ASSERT_EQ(live.TryLock(liveRun.string(), FolderLock::Mode::kExclusive),
            FolderLock::State::kLocked);
  mark(tmp.Write("app/.TrelmontTemp.tmp.Ab3xYz", "stale"), deadRun);
  mark(tmp.Write("app/.TrelmontTemp.tmp.000000", "stale"), unlockedRun);
  mark(tmp.Write("app/.TrelmontTemp.tmp.LiVe00", "a live run's"), liveRun);
  tmp.Write("app/.TrelmontTemp.tmp.AbC123", "the user's own");
  tmp.Write("app/.TrelmontTemp.tmp.Ab3xY", "not ours");
  tmp.Write("app/.TrelmontTemp.tmp.Ab3xYz1", "not ours");
  fs::create_symlink(sentinel, fs::path(appDir) / ".TrelmontTemp.tmp.LINK00");
  tmp.Write("app/b.txt", "bbb");
  tmp.Write("app/a.txt", "aaa");
  ASSERT_EQ(Apply(appDir, patch).end, ApplyEnd::kDone);
  EXPECT_FALSE(fs::exists(fs::path(appDir) / ".TrelmontTemp.tmp.Ab3xYz"));
  EXPECT_FALSE(fs::exists(fs::path(appDir) / ".TrelmontTemp.tmp.000000"));
  EXPECT_TRUE(fs::exists(fs::path(appDir) / ".TrelmontTemp.tmp.LiVe00"));
  EXPECT_TRUE(fs::exists(fs::path(appDir) / ".TrelmontTemp.tmp.AbC123"));
  EXPECT_TRUE(fs::exists(fs::path(appDir) / ".TrelmontTemp.tmp.Ab3xY"));
  EXPECT_TRUE(fs::exists(fs::path(appDir) / ".TrelmontTemp.tmp.Ab3xYz1"));
  EXPECT_TRUE(fs::is_symlink(fs::path(appDir) / ".TrelmontTemp.tmp.LINK00"));
}

// Sets or clears the immutable flag (chattr +i): false where the file system or the rights do
// not allow it.
bool SetImmutable(const fs::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Whatever would stop the apply half way, and can be seen before the first change, is a problem
// of the pre-check (and so of a check): a read-only or immutable file or folder, a file where a
// folder is to be made, a name longer than the file system takes, two names of one file. The
// file of the first record is never replaced.
TEST_F(HostileApplyTest, WhatWouldStopTheApplyHalfWayIsAPreCheckProblem) {
  const fs::path app(appDir);
  const std::string longName(256, 'n');
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // false: the case cannot be made here
    GoldenRecord record;
    std::string problem;
    std::function<void()> undo;
  };
  const std::vector<Case> cases = {
      {"read-only file", [&] { return ::chmod((app / "sub/f.txt").c_str(), 0444) == 0; },
       Changed("sub\\f.txt", "f", "F"),
       std::string(apply_text::kFileNotWritable) + appDir + "/sub/f.txt", [] {}},
      {"immutable file", [&] { return SetImmutable(app / "sub/f.txt", true); },
       Changed("sub\\f.txt", "f", "F"),
       std::string(apply_text::kFileNotWritable) + appDir + "/sub/f.txt",
       [&] { SetImmutable(app / "sub/f.txt", false); }},
      {"immutable folder", [&] { return SetImmutable(app / "sub", true); },
       Changed("sub\\f.txt", "f", "F"),
       std::string(apply_text::kFolderNotWritable) + appDir + "/sub",
       [&] { SetImmutable(app / "sub", false); }},
      {"immutable folder of a new file's new folder",
       [&] { return SetImmutable(app / "sub", true); }, Added("sub\\new\\n.txt", "n"),
       std::string(apply_text::kFolderNotWritable) + appDir + "/sub",
       [&] { SetImmutable(app / "sub", false); }},
      {"read-only folder, ordinary user",
       [&] { return ::geteuid() != 0 && ::chmod((app / "sub").c_str(), 0555) == 0; },
       Added("sub\\n.txt", "n"), std::string(apply_text::kFolderNotWritable) + appDir + "/sub",
       [&] { ::chmod((app / "sub").c_str(), 0755); }},
      {"a file where a folder is to be made", [] { return true; }, Added("plain\\new.txt", "n"),
       std::string(apply_text::kCannotCreateFolder) + appDir + "/plain", [] {}},
      {"a name too long", [] { return true; }, Added(longName, "n"),
       std::string(apply_text::kNameTooLong) + appDir + "/" + longName, [] {}},
      {"two names of one file through a link in the folder",
       [&] {
         fs::create_directory_symlink(app / "sub", app / "link");
         return true;
       },
       Changed("link\\f.txt", "f", "F"), std::string(apply_text::kDuplicateRecord) + "link\\f.txt",
       [&] { fs::remove(app / "link"); }},
      {"two names of one file: hard links",
       [&] {
         fs::create_hard_link(app / "sub/f.txt", app / "twin.txt");
         return true;
       },
       Changed("twin.txt", "f", "F"), std::string(apply_text::kDuplicateRecord) + "twin.txt",
       [&] { fs::remove(app / "twin.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app);
    tmp.Write("app/first.txt", "first");
    tmp.Write("app/sub/f.txt", "f");
    tmp.Write("app/plain", "a file");
    if (!c.prepare()) {
      c.undo();
      continue;  // not to be made on this machine, or not as this user
    }
    std::vector<GoldenRecord> records = {Changed("first.txt", "first", "FIRST"), c.record};
    if (std::string(c.what).find("two names") != std::string::npos) {
      records.insert(records.begin() + 1, Changed("sub\\f.txt", "f", "F"));
    }
    std::string patch = WritePatch(records);
    for (bool checkOnly : {true, false}) {
      EXPECT_EQ(Apply(appDir, patch, checkOnly).end, ApplyEnd::kProblems) << checkOnly;
      EXPECT_EQ(lastProblems, std::vector<std::string>{c.problem + "\n\n"}) << checkOnly;
    }
    EXPECT_EQ(test::ReadText(app / "first.txt"), "first");
    c.undo();
    ::chmod((app / "sub/f.txt").c_str(), 0644);
  }
  fs::remove_all(app);
  fs::create_directories(app);
}

// A target whose usual backup name is its own (r.bak with extension bak) gets a backup of
// another name, and the apply goes through.
TEST_F(HostileApplyTest, ATargetThatIsItsOwnBackupNameIsBackedUpElsewhere) {
  tmp.Write("app/r.bak", "old r");
  std::string patch = WritePatch({Changed("r.bak", "old r", "new r")});
  ASSERT_EQ(Apply(appDir, patch, false, true).end, ApplyEnd::kDone);
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "r.bak"), "new r");
  EXPECT_EQ(test::ReadText(fs::path(appDir) / "r.bak.bak"), "old r");
}

// Every entry below `root`, relative name -> content ("/" for a folder, "->" and the target for a
// link).
std::map<std::string, std::string> Listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      out[name] = "->" + fs::read_symlink(entry.path()).string();
    } else {
      out[name] = entry.is_directory() ? "/" : test::ReadText(entry.path());
    }
  }
  return out;
}

// Another user swaps a subfolder with a link to a folder outside, again and again, while the
// apply runs: whatever the apply meets, it fails at worst, and nothing outside the folder is
// created, replaced or removed.
TEST_F(HostileApplyTest, ASubfolderSwappedForALinkMidApplyNeverLeadsOutside) {
  const fs::path sub = fs::path(appDir) / "sub";
  const fs::path swap = fs::path(appDir) / "swap";
  const fs::path outside = tmp / "outside";
  // Few records, so that the checks pass now and then, and files large enough that the swap
  // often comes while one is written.
  constexpr int kFiles = 3;
  auto oldContent = [](int i) { return std::string(200000, static_cast<char>('a' + i)); };
  std::vector<GoldenRecord> records;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    records.push_back(Changed("sub\\f" + n + ".txt", oldContent(i), "new content " + n));
  }
  records.push_back(Added("sub\\added.txt", "added"));
  const std::string patch = WritePatch(records);
  auto reset = [&] {
    fs::remove_all(appDir);
    fs::remove_all(outside);
    for (int i = 0; i < kFiles; ++i) {
      const std::string n = std::to_string(i);
      // The folder outside looks like the one inside, so that every check can pass on it.
      tmp.Write("app/sub/f" + n + ".txt", oldContent(i));
      tmp.Write("outside/f" + n + ".txt", oldContent(i));
    }
    fs::create_directory_symlink(outside, swap);
  };
  reset();
  const auto outsideBefore = Listing(outside);

  // Bounded in rounds and in time, so that a slow machine still ends soon.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  int swaps = 0;
  int done = 0;
  for (; rounds < 300 && std::chrono::steady_clock::now() < until; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    reset();
    std::atomic<bool> stop{false};
    std::atomic<int> exchanged{0};
    // The link stands for short moments between longer stretches of the real folder, as an
    // attacker would time it: most checks see the real folder, some calls after them the link.
    // Each round has pauses of its own, so the swaps meet the apply at ever other moments.
    const auto real = std::chrono::microseconds(200 + (rounds * 37) % 600);
    const auto linked = std::chrono::microseconds(20 + (rounds * 13) % 150);
    std::thread swapper([&] {
      bool isLink = false;
      while (!stop) {
        std::this_thread::sleep_for(isLink ? linked : real);
        if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
          ++exchanged;
          isLink = !isLink;
        }
      }
    });
    // Half the rounds with backups: the backups are written beside the targets too.
    ApplyOutcome outcome = Apply(appDir, patch, false, rounds % 2 == 1);
    stop = true;
    swapper.join();
    swaps += exchanged;
    if (outcome.end == ApplyEnd::kDone) ++done;
    ASSERT_EQ(Listing(outside), outsideBefore);
    ASSERT_EQ(test::ReadText(sentinel), kSentinelText);
  }
  fs::remove_all(appDir);
  fs::create_directories(appDir);
  std::printf("%d rounds, %d swaps, %d applies completed\n", rounds, swaps, done);
  EXPECT_GT(swaps, rounds);
}

}  // namespace
}  // namespace tlm
