// An apply killed at random moments: `tlm apply` of a patch of a few hundred files (of either
// format) is started and killed (SIGKILL) after a seeded random delay, over and over. After each
// kill every file is either its old or its new content; the same apply run again completes,
// leaves the new tree, and no working file of ours is left, neither in the folder nor in the
// temporary folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 50;
constexpr unsigned kSeed = 20261215;

// Relative name -> content of every file below `root` (hidden ones included).
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), root).string()] = test::ReadText(entry.path());
    }
  }
  return out;
}

bool IsOurWorkingFile(const std::string& name) {
  return name.find(".TrelmontTemp.tmp.") != std::string::npos;
}

// A kill tests the process, not the disk: on a memory file system, where the applies' flushes
// cost nothing, the test runs many times faster. Where there is none the disk serves.
bool HasMemoryFolder() {
  struct statvfs st {};
  return access("/dev/shm", W_OK | X_OK) == 0 && statvfs("/dev/shm", &st) == 0 &&
         static_cast<uint64_t>(st.f_bavail) * st.f_frsize > (256u << 20);
}

class CrashApplyTest : public ::testing::Test {
 protected:
  std::string oldTmpdir;
  bool hadTmpdir = false;
  std::unique_ptr<test::TempFolder> folder;
  test::TempFolder& tmp = MakeFolder();
  fs::path scratch = tmp / "scratch";
  fs::path privateParent = tmp / "private";
  fs::path app = tmp / "app";

  test::TempFolder& MakeFolder() {
    const char* old = std::getenv("TMPDIR");
    if (old) {
      oldTmpdir = old;
      hadTmpdir = true;
    }
    if (HasMemoryFolder()) setenv("TMPDIR", "/dev/shm", 1);
    folder = std::make_unique<test::TempFolder>();
    return *folder;
  }

  void SetUp() override {
    fs::create_directories(scratch);
    fs::create_directories(privateParent);
    // The applies' private folders go where the test can look.
    setenv("TMPDIR", privateParent.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir) {
      setenv("TMPDIR", oldTmpdir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // 300 files: changed ones of 1 to 24 KB (two of them of more than 3 MiB, whose chunked
  // digests are worked out on several threads and whose rebuilt files are written on a thread of
  // their own), new ones in new folders, unchanged ones, and a few that the patch deletes.
  void MakeTrees(std::mt19937& random) {
    auto bytes = [&random](size_t n) {
      std::string s(n, '\0');
      for (char& c : s) c = static_cast<char>('a' + random() % 26);
      return s;
    };
    for (int i = 0; i < 300; ++i) {
      std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
      size_t size = 1024 + random() % (24 * 1024);
      if (i < 2) size += size_t{3} << 20;
      // A file large enough to be rebuilt while the pre-check measures it.
      if (i == 2) size += size_t{17} << 20;
      if (i < 200) {
        std::string old = bytes(size);
        std::string fresh = old;
        fresh.replace(random() % size, 40, bytes(60));
        tmp.Write("old/" + name, old);
        tmp.Write("new/" + name, fresh + bytes(random() % 500));
      } else if (i < 260) {
        tmp.Write("new/n" + std::to_string(i % 3) + "/" + name, bytes(size));
      } else if (i < 290) {
        std::string same = bytes(size);
        tmp.Write("old/" + name, same);
        tmp.Write("new/" + name, same);
        fs::last_write_time(tmp / ("new/" + name), fs::last_write_time(tmp / ("old/" + name)));
      } else {
        tmp.Write("old/gone/" + name, bytes(size));
      }
    }
  }

  void FreshApp() {
    fs::remove_all(app);
    fs::copy(tmp / "old", app, fs::copy_options::recursive);
  }

  std::vector<std::string> ApplyArgs(const fs::path& patch) {
    return {"apply", app.string(), patch.string(), "-q", "-j", "4"};
  }

  // Builds a patch of the trees (with `format`'s arguments), then kills its applies at random
  // moments: see the top of the file.
  void KillApplies(const std::vector<std::string>& format);
};

void CrashApplyTest::KillApplies(const std::vector<std::string>& format) {
  std::mt19937 random(kSeed);
  MakeTrees(random);
  const fs::path tlm = test::BinDir() / "tlm";
  const fs::path patch = tmp / "out/fix.tlm";
  fs::create_directories(patch.parent_path());
  std::vector<std::string> build = {"build", (tmp / "old").string(), (tmp / "new").string(),
                                    "-o",    patch.string(),         "-q"};
  build.insert(build.end(), format.begin(), format.end());
  for (int i = 290; i < 300; ++i) {
    build.push_back("--delete");
    build.push_back("gone/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin");
  }
  test::RunResult built = test::RunProgram(tlm, build, scratch);
  ASSERT_EQ(built.status, 0) << built.err;

  const auto before = Files(tmp / "old");
  const auto after = Files(tmp / "new");

  // Whole applies, to know how long the kills may wait: the quickest of three, so that one slowed
  // by a busy machine does not send most kills after the end of the apply.
  auto full = std::chrono::microseconds::max();
  for (int round = 0; round < 3; ++round) {
    FreshApp();
    auto start = Clock::now();
    test::RunResult whole = test::RunProgram(tlm, ApplyArgs(patch), scratch);
    full =
        std::min(full, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(Files(app), after);
  }

  std::uniform_int_distribution<long> delay(0, full.count());
  int halfDone = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const long waitUs = delay(random);
    SCOPED_TRACE("kill #" + std::to_string(kill) + " after " + std::to_string(waitUs) + " us");
    FreshApp();
    pid_t pid = test::StartProgram(tlm, ApplyArgs(patch), scratch);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    ::kill(pid, SIGKILL);
    (void)test::WaitProgram(pid, scratch);

    int oldFiles = 0, newFiles = 0, workingFiles = 0;
    for (const auto& [name, content] : Files(app)) {
      if (IsOurWorkingFile(name)) {
        ++workingFiles;  // a killed run cannot clean up; the next one does
        continue;
      }
      auto old = before.find(name);
      auto fresh = after.find(name);
      bool isOld = old != before.end() && old->second == content;
      bool isNew = fresh != after.end() && fresh->second == content;
      ASSERT_TRUE(isOld || isNew) << name << " is neither its old nor its new content";
      if (isOld && !isNew) ++oldFiles;
      if (isNew && !isOld) ++newFiles;
    }
    // Finished files wait in batches before they replace their targets: a kill between the
    // first rebuilt file and the last rename is in the middle of the apply too.
    if ((oldFiles > 0 && newFiles > 0) || (oldFiles > 0 && workingFiles > 0)) ++halfDone;

    test::RunResult again = test::RunProgram(tlm, ApplyArgs(patch), scratch);
    ASSERT_EQ(again.status, 0) << again.err;
    auto now = Files(app);
    EXPECT_EQ(now, after);
    for (const auto& [name, content] : now) EXPECT_FALSE(IsOurWorkingFile(name)) << name;
    EXPECT_TRUE(fs::is_empty(privateParent)) << "a working folder is left in the temporary folder";
  }
  // The kills must have caught applies in the middle, not only before or after them.
  EXPECT_GE(halfDone, kKills / 10) << "kills that found an apply in the middle";
  RecordProperty("half_done_kills", halfDone);
}

TEST_F(CrashApplyTest, KilledAtRandomMomentsEveryFileIsOldOrNewAndApplyingAgainFinishes) {
  KillApplies({});
}

// The second format's apply rebuilds records from its piece streams, several at once.
TEST_F(CrashApplyTest, KilledSecondFormatAppliesLeaveEveryFileOldOrNewAndApplyingAgainFinishes) {
  KillApplies({"--format", "2"});
}

// The patch files at `patch` and beside it (its numbered parts, the build's private folders), by
// name -> a digest of the content ("/" for a folder).
std::map<std::string, size_t> PatchFiles(const fs::path& patch) {
  std::map<std::string, size_t> out;
  const std::string stem = patch.stem().string();
  for (const auto& entry : fs::directory_iterator(patch.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem + ".", 0) != 0 && name.rfind(".trelmont", 0) != 0) continue;
    out[name] = entry.is_directory() ? 0 : std::hash<std::string>()(test::ReadText(entry.path()));
  }
  return out;
}

std::string Names(const std::map<std::string, size_t>& files) {
  std::string out;
  for (const auto& [name, digest] : files) out += name + " ";
  return out;
}

// A split build over an earlier split patch of more parts, killed at random moments: what is at
// the patch's name is the earlier patch whole, the new one whole, or nothing, never a first file
// with parts of the other; and the next build finishes, removing what the killed one left (its
// private folder, parts of the earlier patch beyond its own).
TEST_F(CrashApplyTest, KilledBuildsLeaveTheEarlierPatchTheNewOneOrNone) {
  constexpr int kBuildKills = 24;
  std::mt19937 random(kSeed + 1);
  MakeTrees(random);
  const fs::path tlm = test::BinDir() / "tlm";
  const fs::path patch = tmp / "out/fix.tlm";
  fs::create_directories(patch.parent_path());
  auto buildArgs = [&](const fs::path& newFolder, const char* splitKb) {
    return std::vector<std::string>{"build",
                                    (tmp / "old").string(),
                                    newFolder.string(),
                                    "-o",
                                    patch.string(),
                                    "--split",
                                    splitKb,
                                    "-f",
                                    "--reproducible",
                                    "-q"};
  };
  // The earlier patch in many small parts, the new one (of another new tree) in fewer.
  ASSERT_EQ(test::RunProgram(tlm, buildArgs(tmp / "new", "2"), scratch).status, 0);
  const auto earlier = PatchFiles(patch);
  std::map<std::string, std::string> earlierFiles;
  for (const auto& [name, digest] : earlier) {
    earlierFiles[name] = test::ReadText(patch.parent_path() / name);
  }
  fs::copy(tmp / "new", tmp / "new2", fs::copy_options::recursive);
  fs::remove_all(tmp / "new2" / "n1");
  const std::vector<std::string> newBuild = buildArgs(tmp / "new2", "3");
  auto full = std::chrono::microseconds::max();
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    test::RunResult whole = test::RunProgram(tlm, newBuild, scratch);
    full =
        std::min(full, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    ASSERT_EQ(whole.status, 0) << whole.err;
  }
  const auto fresh = PatchFiles(patch);
  ASSERT_LT(fresh.size(), earlier.size()) << "the new patch must have fewer parts";
  ASSERT_GT(fresh.size(), 1u);

  auto restoreEarlier = [&] {
    for (const auto& entry : fs::directory_iterator(patch.parent_path())) {
      fs::remove_all(entry.path());
    }
    for (const auto& [name, content] : earlierFiles) tmp.Write("out/" + name, content);
  };
  // The parts and the first file are moved into place at the end of a build, so the kills aim
  // there: they start in the second half of the measured build and a little after it, and the
  // window follows what each kill found. A build that was already done moves the window earlier,
  // one that had not published yet moves it later, so that a build that runs faster or slower
  // than the measured ones (a loaded machine, the sanitizers' start-up) is still met while it
  // publishes.
  long lowUs = full.count() / 2, highUs = full.count() * 11 / 10;
  int sawEarlier = 0, sawNew = 0, sawNone = 0;
  for (int kill = 0; kill < kBuildKills; ++kill) {
    const long waitUs = std::uniform_int_distribution<long>(lowUs, std::max(lowUs, highUs))(random);
    SCOPED_TRACE("build kill #" + std::to_string(kill) + " after " + std::to_string(waitUs) +
                 " us");
    restoreEarlier();
    pid_t pid = test::StartProgram(tlm, newBuild, scratch);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    ::kill(pid, SIGKILL);
    (void)test::WaitProgram(pid, scratch);

    // What a killed build leaves of its own (its private folder) does not count.
    std::map<std::string, size_t> left;
    for (const auto& [name, content] : PatchFiles(patch)) {
      if (name.rfind(".trelmont", 0) != 0) left[name] = content;
    }
    if (left.count(patch.filename().string()) == 0) {
      ++sawNone;  // parts alone are no patch
    } else if (left == earlier) {
      ++sawEarlier;
      lowUs = std::min(waitUs, highUs);
      highUs = std::max(highUs, lowUs * 11 / 10);
    } else {
      ASSERT_EQ(left, fresh) << "a first file with parts of another patch: " << Names(left);
      ++sawNew;
      highUs = waitUs;
      lowUs = std::min(lowUs, highUs / 2);
    }
    ASSERT_EQ(test::RunProgram(tlm, newBuild, scratch).status, 0);
    const auto next = PatchFiles(patch);
    EXPECT_EQ(next, fresh) << "the next build left something of the killed one: " << Names(next);
  }
  std::printf("%d build kills: %d left the earlier patch, %d the new one, %d none\n", kBuildKills,
              sawEarlier, sawNew, sawNone);
  EXPECT_GT(sawEarlier + sawNone, 0);
}

}  // namespace
}  // namespace tlm
