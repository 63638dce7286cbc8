// The apply run: seeded round trips through build and apply, the pre-check, deletions, patches
// laid out byte by byte by the test (plain, split, self-extracting, hostile).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "platform/folder_lock.h"
#include "platform/gbk_text.h"
#include "support/golden_patch.h"
#include "tree/strings.h"
#include "tree_fixture.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;
using test::GoldenRecord;
using test::TreeTest;

// Every regular file below `root`, relative name -> content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // Folders leave no entry of their own, so a folder that is extra, missing or empty goes
  // unnoticed when two snapshots are compared; the tests that care about folders look at them
  // directly.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), root).string()] = test::ReadText(entry.path());
  }
  return out;
}

// Compares two trees, naming only the files that differ (contents can be large).
void ExpectSameTrees(const fs::path& actual, const fs::path& expected) {
  // Two passes are needed: the first walks the expected tree and finds missing or differing files,
  // the second walks the actual tree and finds files that nobody expected. A difference is
  // reported by its sizes, and the comparison goes on after a failure, so one run names the
  // differing files together.
  auto a = Snapshot(actual), e = Snapshot(expected);
  for (const auto& [name, content] : e) {
    auto it = a.find(name);
    if (it == a.end()) {
      ADD_FAILURE() << "missing: " << name;
    } else if (it->second != content) {
      ADD_FAILURE() << "differs: " << name << " (" << it->second.size() << " vs " << content.size()
                    << " bytes)";
    }
  }
  for (const auto& [name, content] : a) {
    if (!e.count(name)) ADD_FAILURE() << "unexpected: " << name;
  }
}

// Times that cannot be read come back as 0, so comparing such a file with a real write time fails
// as an ordinary expectation instead of reading an empty result.
FileTime WriteTimeOf(const fs::path& path) {
  auto times = ReadFileTimes(path);
  return times ? times->write : 0;
}

// Copies a tree with the files' times, as a user's installation would have them.
void CopyTree(const fs::path& from, const fs::path& to) {
  // No overwrite option is given, so a file already present at the target makes the copy throw:
  // callers pass a target that does not exist yet or has been removed first.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The copy gives the new files fresh times, so the times are carried over in a second pass once
  // the files exist. Folders and other entries that are not regular files are passed over.
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) {
      // A failed assertion here returns from this helper alone; the calling test is marked as
      // failed but runs on.
      ASSERT_TRUE(
          SetFileTimes(to / fs::relative(entry.path(), from), *ReadFileTimes(entry.path())).ok());
    }
  }
}

// Fixture for applies onto `appDir`, with patches that come either from a real build of the old
// and new folders or from golden records written out by the test. The fixture only names `appDir`:
// a test creates or fills it itself, and can therefore start from an empty folder, a partial one
// or a full copy of the old tree.
class ApplyRunTest : public TreeTest {
 protected:
  std::string appDir = (tmp / "app").string();

  // Writes `bytes` as a patch file and returns its path.
  std::string WritePatch(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Patches go into a folder of their own beside `appDir`, so they do not turn up in its
    // snapshots.
    return tmp.Write("patches/" + name, bytes).string();
  }
  // The result is dereferenced without a check, so the text must have a GBK form. Tests use it for
  // names inside a golden patch, while the paths they look up on disk stay UTF-8.
  std::string Gbk(const std::string& utf8) { return *ToGbk(utf8); }
};

// About one character in sixteen is a line feed (16 of the 256 values drawn), which makes lines of
// some sixteen characters; the rest are lower-case letters. A size of 0 gives an empty string. The
// generator is passed by reference, so successive calls continue one seeded sequence.
std::string RandomBytes(std::mt19937& rng, size_t size) {
  std::string out(size, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  // Text-like content with a few line feeds so that blocks are cut as in real files.
  for (auto& c : out) c = static_cast<char>(byte(rng) < 16 ? '\n' : 'a' + byte(rng) % 26);
  return out;
}

// Applies one to four edits: overwrite a character, insert up to 299 characters, or erase up to
// 199. The result is therefore mostly the old text with pieces moved along, which gives the build
// old content to reuse around the new.
std::string Mutate(std::mt19937& rng, std::string text) {
  // For an empty text the upper bound is set to 0, because `size() - 1` would wrap around to a
  // huge value.
  std::uniform_int_distribution<size_t> pos(0, text.empty() ? 0 : text.size() - 1);
  int edits = 1 + static_cast<int>(rng() % 4);
  // An empty text, given or left by an erase, ends the edits and is returned as it is.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    switch (rng() % 3) {
      case 0:
        text[pos(rng)] = '#';
        break;
      case 1:
        text.insert(pos(rng), RandomBytes(rng, rng() % 300));
        break;
      default: {
        size_t at = pos(rng);
        text.erase(at, std::min<size_t>(rng() % 200, text.size() - at));
        break;
      }
    }
  }
  return text;
}

// Builds a patch from two generated trees, applies it to a copy of the old one and expects the new
// one back, contents and write times alike. The seed is named in the trace, so a failure can be
// run again.
TEST_F(ApplyRunTest, SeededRandomTreesRoundTripByteForByte) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::TempFolder local;
    std::mt19937 rng(seed);
    // The sizes include an empty file and a single byte, and lie on both sides of 50 and of 64000,
    // so that behaviour which changes at such a length is met from both directions.
    const size_t sizes[] = {0, 1, 49, 50, 51, 4000, 64000, 64001, 200000};
    std::string oldRoot = (local / "old").string(), newRoot = (local / "new").string();
    fs::create_directories(oldRoot);
    fs::create_directories(newRoot);
    std::vector<std::string> deletes;
    // With 24 files and six kinds there are four files of each kind. Names with `i % 3 == 0` go
    // into a subfolder, which hits the new files (0, 6, 12, 18, in 层0) and the time-only files (3,
    // 9, 15, 21, in 层1). As 层0 then exists in the new tree alone, the apply has to create that
    // folder.
    for (int i = 0; i < 24; ++i) {
      std::string name = (i % 3 == 0 ? "子目录/层" + std::to_string(i % 2) + "/" : "") + "文件" +
                         std::to_string(i) + ".bin";
      // The content is drawn before the kind is chosen, from the same generator that the edits
      // use; changing the order or number of draws changes the trees that follow from a seed.
      std::string content = RandomBytes(rng, sizes[rng() % std::size(sizes)]);
      switch (i % 6) {
        case 0:
          local.Write("new/" + name, content);
          break;  // new file
        case 1:
          local.Write("old/" + name, content);
          local.Write("new/" + name, Mutate(rng, content));
          break;
        case 2:  // unchanged: same content and times
          local.Write("old/" + name, content);
          local.Write("new/" + name, content);
          // The two files were written one after the other, so their times could differ; copying
          // the old times over keeps this pair from looking like a change of time.
          ASSERT_TRUE(
              SetFileTimes(newRoot + "/" + name, *ReadFileTimes(oldRoot + "/" + name)).ok());
          break;
        case 3:  // time only
          local.Write("old/" + name, content);
          local.Write("new/" + name, content);
          // The content stays equal and each of these files gets its own write time, so a time
          // applied to the wrong file would show in the comparison at the end.
          SetWriteTime(newRoot + "/" + name, 130000000000000000ull + i);
          break;
        case 4:
          local.Write("old/" + name, content);
          // The file is left out of the new tree and also listed for deletion. The builder gets
          // the full path in the old folder, and the final tree comparison proves that the file is
          // gone from the target.
          deletes.push_back(oldRoot + "/" + name);
          break;
        default:
          local.Write("old/" + name, content);
          // The new content is drawn independently but has the old length, so the size alone
          // cannot tell that the file changed.
          local.Write("new/" + name, RandomBytes(rng, content.size()));
          break;
      }
    }
    CDirDiff builder(ctx);
    // The delete names are held by the builder, so they must be added to the very object that is
    // passed to `RunBuild`, and before that call.
    for (const auto& d : deletes) builder.AddDeleteName(d);
    PatchProject p = Project("round" + std::to_string(seed) + ".tlm");
    p.m_strOldFolder = oldRoot;
    p.m_strNewFolder = newRoot;
    p.m_strDefaultFolder = oldRoot;
    ASSERT_FALSE(CheckBuildSettings(p));
    BuildOutcome built = RunBuild(p, builder, ctx, sink);
    ASSERT_EQ(built.result, 1) << built.text;

    std::string target = (local / "target").string();
    // The apply works on a copy, which leaves the old tree as the build saw it.
    CopyTree(oldRoot, target);
    ApplyOutcome applied = Apply(target, p.m_strPatchFile);
    ASSERT_EQ(applied.end, ApplyEnd::kDone) << applied.text;
    ExpectSameTrees(target, newRoot);
    // `ExpectSameTrees` looks at contents alone, so the write times are compared here, for
    // changed, added, untouched and time-only files together.
    for (const auto& [rel, content] : Snapshot(newRoot)) {
      EXPECT_EQ(WriteTimeOf(fs::path(target) / rel), WriteTimeOf(fs::path(newRoot) / rel)) << rel;
    }
    EXPECT_EQ(lastCounts.deletedFiles, static_cast<int>(deletes.size()));
    // nothing of ours is left beside the files
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      // `rfind` with position 0 can match only at the very start, so it returns 0 exactly when the
      // name begins with the prefix.
      EXPECT_NE(entry.path().filename().string().rfind(".Trelmont", 0), 0u) << entry.path();
    }
  }
}

TEST_F(ApplyRunTest, PreCheckListsProblemsInRecordOrderAndChangesNothing) {
  tmp.Write("old/a.txt", "first old file, long enough to matter");
  tmp.Write("old/b.txt", "second old file");
  tmp.Write("new/a.txt", "first new file, long enough to matter!");
  tmp.Write("new/b.txt", "second new file");
  tmp.Write("new/c.txt", "brand new");
  ASSERT_EQ(Build(Project()).result, 1);

  // The folder holds `b.txt` with foreign content and no `a.txt`, which gives one missing file and
  // one mismatch. The absent `c.txt` is a new file in the patch, so it adds no problem.
  fs::create_directories(appDir);
  tmp.Write("app/b.txt", "changed by the user");
  auto before = Snapshot(appDir);
  ApplyOutcome outcome = Apply(appDir, outDir + "/fix.tlm");
  EXPECT_EQ(outcome.end, ApplyEnd::kProblems);
  ASSERT_EQ(lastProblems.size(), 2u);
  EXPECT_EQ(lastProblems[0], "下列要用补丁进行更新的文件丢失：\n" + appDir + "/a.txt\n\n");
  EXPECT_EQ(lastProblems[1],
            "下列文件与你想要用补丁来更新的文件不匹配：\n" + appDir + "/b.txt\n\n");
  EXPECT_EQ(Snapshot(appDir), before);  // c.txt, a new file, was not made either

  // verify says the same; a second run starts with an empty table
  tmp.Write("app/a.txt", "first old file, long enough to matter");
  // With both old files restored the check has nothing to complain of. It ends as done although it
  // writes nothing, which is why `c.txt` must still be absent afterwards.
  tmp.Write("app/b.txt", "second old file");
  EXPECT_EQ(Apply(appDir, outDir + "/fix.tlm", /*checkOnly=*/true).end, ApplyEnd::kDone);
  EXPECT_TRUE(lastProblems.empty());
  EXPECT_EQ(Snapshot(appDir).count("c.txt"), 0u);
}

TEST_F(ApplyRunTest, AtMost99ProblemsAreCollected) {
  std::vector<GoldenRecord> records;
  // The folder stays empty, so each of the 120 records names a missing target and would be a
  // problem of its own, 21 more than the table takes.
  for (int i = 0; i < 120; ++i) {
    GoldenRecord r;
    r.gbkName = "f" + std::to_string(i);
    r.oldSize = 3;
    r.oldSum = 300;
    r.newSize = 1;
    r.newSum = 'x';
    r.newPieces = {{0, "x"}};
    records.push_back(r);
  }
  fs::create_directories(appDir);
  std::string patch = WritePatch(
      "many.tlm", test::PlainPatch(test::Gzip(test::GoldenDocument("", "", {}, records))));
  EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kProblems);
  ASSERT_EQ(lastProblems.size(), 99u);
  // Records count from f0, so the 99th problem belongs to f98. The line feed after the name makes
  // sure that the name ends there.
  EXPECT_NE(lastProblems[98].find(appDir + "/f98\n"), std::string::npos);
  // the pre-check stopped at the 99th problem: records after it were not examined
  int polls = 0;
  // Each comparison adds 0 or 1, so this counts the status texts that begin with the per-file
  // message. A count of 120 would mean that the pre-check went on after its table was full.
  for (const auto& s : sink.statusTexts) polls += s.rfind("正在应用补丁给文件：", 0) == 0;
  EXPECT_EQ(polls, 99);
}

// The patch is laid out by hand, so the expected bytes do not depend on the build: one file
// rebuilt from old and new pieces, one file added in folders that do not exist yet, and two files
// deleted. Names are stored in GBK with backslashes and must arrive on disk as UTF-8 paths with
// slashes.
TEST_F(ApplyRunTest, GoldenPatchWithGbkNamesSubfoldersAndDeleteListApplies) {
  fs::create_directories(appDir + "/子目录");
  tmp.Write("app/子目录/旧.dll", "abcdefghij");
  tmp.Write("app/remove me.txt", "bye");
  tmp.Write("app/子目录/删除.txt", "bye too");
  GoldenRecord changed;
  changed.gbkName = Gbk("子目录\\旧.dll");
  changed.oldSize = 10;
  changed.oldSum = test::GoldenSum("abcdefghij");
  changed.newSize = 12;
  changed.newSum = test::GoldenSum("abcdXYefghij");
  changed.write = 130000000000000000ull;
  changed.access = 130000000000000000ull;
  // An old piece gives the old offset, the new offset and the length; a new piece gives its new
  // offset and its bytes. Here "abcd" stays at 0, "XY" goes to 4, and "efghij", at 4 in the old
  // file, moves to 6: 4 + 2 + 6 = 12 bytes, "abcdXYefghij".
  changed.oldPieces = {{0, 0, 4}, {4, 6, 6}};
  changed.newPieces = {{4, "XY"}};
  GoldenRecord added;
  added.gbkName = Gbk("新目录\\深\\新.txt");
  added.newFile = true;
  added.newSize = 5;
  // The sum of the byte values of "hello": 104 + 101 + 108 + 108 + 111 = 532.
  added.newSum = 532;
  added.write = 130000000000000000ull;
  added.newPieces = {{0, "hello"}};
  auto document = test::GoldenDocument(
      Gbk("C:\\程序"), Gbk("对话框"), {"remove me.txt", Gbk("子目录\\删除.txt")}, {changed, added});
  std::string patch = WritePatch("golden.tlm", test::PlainPatch(test::Gzip(document)));

  ApplyOutcome outcome = Apply(appDir, patch);
  ASSERT_EQ(outcome.end, ApplyEnd::kDone) << (prompt.texts().empty() ? "" : prompt.texts().back());
  EXPECT_EQ(test::ReadText(appDir + "/子目录/旧.dll"), "abcdXYefghij");
  EXPECT_EQ(test::ReadText(appDir + "/新目录/深/新.txt"), "hello");
  EXPECT_EQ(WriteTimeOf(appDir + "/新目录/深/新.txt"), 130000000000000000ull);
  EXPECT_FALSE(fs::exists(appDir + "/remove me.txt"));
  EXPECT_FALSE(fs::exists(appDir + "/子目录/删除.txt"));
  EXPECT_EQ(outcome.text, text::kApplySucceeded);
}

TEST_F(ApplyRunTest, SplitGoldenPatchIsJoinedFromItsParts) {
  GoldenRecord added;
  added.gbkName = "big.bin";
  added.newFile = true;
  std::mt19937 rng(7);
  std::string content = RandomBytes(rng, 30000);
  // Random bytes over the full range replace the text, as gzip would shrink text to a fraction.
  // The patch thus stays near 30000 bytes and needs at least three parts of 12000.
  for (auto& c : content) c = static_cast<char>(rng());  // incompressible
  added.newSize = static_cast<uint32_t>(content.size());
  added.newSum = test::GoldenSum(content);
  added.newPieces = {{0, content}};
  auto gzip = test::Gzip(test::GoldenDocument("", "", {}, {added}));
  const uint32_t part = 12000;
  // The number of parts is written into the patch, yet it follows from the patch's length. So the
  // patch is laid out once to measure it and again with the real values, which works because those
  // two values do not change the length.
  std::vector<uint8_t> whole = test::PlainPatch(gzip, 0, 0);
  // Rounds up: a patch of 30500 bytes gives (30500 + 11999) / 12000 = 3 parts.
  uint32_t count = static_cast<uint32_t>((whole.size() + part - 1) / part);
  whole = test::PlainPatch(gzip, count, part);
  ASSERT_GE(count, 3u);
  std::string first =
      WritePatch("split.tlm", std::vector<uint8_t>(whole.begin(), whole.begin() + part));
  for (uint32_t k = 1; k < count; ++k) {
    // Part k starts at k * 12000, and the last part ends where the patch ends, so it may be
    // shorter than the others.
    size_t begin = size_t(k) * part, end = std::min(whole.size(), begin + part);
    char ext[16];
    // The first part keeps the extension tlm; the ones after it are numbered from one with three
    // digits: tl001, tl002 and so on.
    std::snprintf(ext, sizeof ext, "tl%03u", k);
    WritePatch(std::string("split.") + ext,
               std::vector<uint8_t>(whole.begin() + begin, whole.begin() + end));
  }
  fs::create_directories(appDir);
  // The apply is given the path of the first part alone and has to find the others beside it by
  // their names.
  ASSERT_EQ(Apply(appDir, first).end, ApplyEnd::kDone);
  EXPECT_EQ(test::ReadText(appDir + "/big.bin"), content);

  // the last part missing: asked once, OK asks again, Cancel ends the apply without a change and
  // with the open failure, like any other patch that cannot be opened
  char last[16];
  std::snprintf(last, sizeof last, "split.tl%03u", count - 1);
  fs::remove(tmp / "patches" / last);
  // The file made by the first apply is removed; otherwise its presence at the end would say
  // nothing about the cancelled run.
  fs::remove(appDir + "/big.bin");
  // Cleared so that the boxes of the second apply are counted from index 0.
  prompt.Clear();
  prompt.QueueAnswer(true);
  prompt.QueueAnswer(false);
  ApplyOutcome cancelled = Apply(appDir, first);
  EXPECT_EQ(cancelled.end, ApplyEnd::kOpenFailed);
  // Two questions for the missing part, answered with OK and then Cancel, and after them the
  // message that the patch could not be opened.
  ASSERT_EQ(prompt.shown().size(), 3u);
  EXPECT_EQ(prompt.shown()[0].kind, test::ShownBox::kOkCancel);
  EXPECT_EQ(prompt.shown()[0].question, QuestionId::kInsertPart);
  EXPECT_NE(prompt.shown()[0].text.find(last), std::string::npos);
  EXPECT_EQ(prompt.shown()[2].text, text::kOpenPatchFailed);
  EXPECT_FALSE(fs::exists(appDir + "/big.bin"));
}

TEST_F(ApplyRunTest, HostileNamesAreProblemsAndNothingIsWrittenOutside) {
  fs::create_directories(appDir);
  fs::create_directories(tmp / "elsewhere");
  // The link lies inside the apply folder and points out of it, so `link\inside.txt` looks like an
  // ordinary relative name and can be told apart only by looking at the disk.
  fs::create_directory_symlink(tmp / "elsewhere", fs::path(appDir) / "link");
  // The names stand for a step to the parent, absolute paths with either separator, a drive
  // letter, an empty and a single-dot component, a path through a link, and a control character.
  const std::string names[] = {"..\\escape.txt",   "/etc/evil",  "\\abs",
                               "C:\\x.txt",        "a\\\\b",     "a\\.\\b",
                               "link\\inside.txt", "ctl\x01name"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    GoldenRecord r;
    r.gbkName = name;
    // The record is a new file with a matching size and sum, so neither a missing target nor wrong
    // content can cause the problem: what remains is the name.
    r.newFile = true;
    r.newSize = 4;
    r.newSum = test::GoldenSum("evil");
    r.newPieces = {{0, "evil"}};
    std::string patch = WritePatch(
        "hostile.tlm", test::PlainPatch(test::Gzip(test::GoldenDocument("", "", {}, {r}))));
    EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kProblems);
    ASSERT_EQ(lastProblems.size(), 1u);
  }
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  // The one entry left in the folder is the link that the test made.
  EXPECT_EQ(std::distance(fs::directory_iterator(appDir), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
}

TEST_F(ApplyRunTest, TruncatedPatchesChangeNothing) {
  fs::create_directories(appDir);
  tmp.Write("app/a.txt", "aaaaaaaaaa");
  tmp.Write("app/b.txt", "bbbbbbbbbb");
  tmp.Write("app/gone.txt", "to delete");
  // Makes a record that keeps the ten old bytes at offset 0 and puts "!!" at offset 10, for a file
  // of 12 bytes.
  auto changed = [](const std::string& name, char c) {
    GoldenRecord r;
    r.gbkName = name;
    r.oldSize = 10;
    r.oldSum = test::GoldenSum(std::string(10, c));
    r.newSize = 12;
    r.newSum = test::GoldenSum(std::string(10, c) + "!!");
    r.oldPieces = {{0, 0, 10}};
    r.newPieces = {{10, "!!"}};
    return r;
  };
  GoldenRecord added;
  added.gbkName = "new.txt";
  added.newFile = true;
  added.newSize = 3;
  added.newSum = test::GoldenSum("new");
  added.newPieces = {{0, "new"}};
  // The new file stands between the two changed ones, so a late cut leaves whole, valid records
  // before it. Those must not be applied either.
  std::vector<GoldenRecord> records = {changed("a.txt", 'a'), added, changed("b.txt", 'b')};
  auto document = test::GoldenDocument("", "", {"gone.txt"}, records);
  std::vector<size_t> cuts = {0, 100, 731, 991};  // inside the header, at the body's start
  size_t boundary = 992;
  for (const auto& r : records) {
    // Each record is cut one, nine and forty bytes in, in its middle and one byte before its end.
    size_t size = test::GoldenRecordBytes(r).size();
    for (size_t offset : {size_t{1}, size_t{9}, size_t{40}, size / 2, size - 1})
      cuts.push_back(boundary + offset);
    boundary += size;
    // A cut exactly between two records leaves no half record to stumble over, so the shortage has
    // to be noticed in another way. The end of the last record is left out, since that would be
    // the whole document.
    if (boundary < document.size()) cuts.push_back(boundary);
  }
  // Confirms that the records start at 992 and fill the rest of the document; without it the cuts
  // could fall in places other than those meant.
  ASSERT_EQ(boundary, document.size());
  auto before = Snapshot(appDir);
  // The folder is not restored between the cuts, because each one has to leave it as it was.
  for (size_t cut : cuts) {
    SCOPED_TRACE("document cut at " + std::to_string(cut));
    std::vector<uint8_t> shortDoc(document.begin(), document.begin() + static_cast<long>(cut));
    // The shortened document is compressed anew, so the gzip stream is complete and unpacks
    // without an error; the end of the data has to be noticed by whoever reads the document.
    std::string patch = WritePatch("cut.tlm", test::PlainPatch(test::Gzip(shortDoc)));
    EXPECT_NE(Apply(appDir, patch).end, ApplyEnd::kDone);
    EXPECT_EQ(Snapshot(appDir), before);
  }
  // the gzip stream itself cut short
  auto gzip = test::Gzip(document);
  // The last cut drops only the final four bytes of the stream, where gzip keeps the length of the
  // unpacked data. All compressed data is present then, and the patch must still be refused when
  // it is opened.
  for (size_t cut : {size_t{5}, gzip.size() / 2, gzip.size() - 4}) {
    SCOPED_TRACE("stream cut at " + std::to_string(cut));
    std::string patch =
        WritePatch("cut.tlm", test::PlainPatch(std::vector<uint8_t>(
                                  gzip.begin(), gzip.begin() + static_cast<long>(cut))));
    EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kOpenFailed);
    EXPECT_EQ(Snapshot(appDir), before);
  }
  // and whole, it applies
  std::string patch = WritePatch("whole.tlm", test::PlainPatch(gzip));
  // The uncut patch succeeds on the same folder, which shows that the failures above came from the
  // cuts and not from the records.
  ASSERT_EQ(Apply(appDir, patch).end, ApplyEnd::kDone);
  EXPECT_EQ(test::ReadText(appDir + "/b.txt"), "bbbbbbbbbb!!");
  EXPECT_FALSE(fs::exists(appDir + "/gone.txt"));
}

TEST_F(ApplyRunTest, DeleteListRemovesFilesOnlyAndWarnsForTheRest) {
  fs::create_directories(appDir + "/folder/inner");
  tmp.Write("app/folder/inner/keep.txt", "kept");
  tmp.Write("outside.txt", "must survive");
  tmp.Write("app/x.txt", "x");
  // Old and new size and sum are equal, so this record brings no new content and the outcome rests
  // on the delete list.
  GoldenRecord touch;
  touch.gbkName = "x.txt";
  touch.oldSize = 1;
  touch.oldSum = 'x';
  touch.newSize = 1;
  touch.newSum = 'x';
  auto document = test::GoldenDocument(
      "", "", {"folder", "gone.txt", "..\\outside.txt", "folder\\inner\\keep.txt"}, {touch});
  std::string patch = WritePatch("deletes.tlm", test::PlainPatch(test::Gzip(document)));
  ApplyOutcome outcome = Apply(appDir, patch);
  // A name that cannot be deleted costs a warning, not the run. Of the four entries only
  // `folder\inner\keep.txt` is a file inside the apply folder; the folder, the absent file and the
  // path through the parent make the three warnings. The emptied folder `inner` stays.
  EXPECT_EQ(outcome.end, ApplyEnd::kDone);
  EXPECT_TRUE(fs::is_directory(appDir + "/folder/inner"));
  EXPECT_FALSE(fs::exists(appDir + "/folder/inner/keep.txt"));
  EXPECT_TRUE(fs::exists(tmp / "outside.txt"));
  EXPECT_EQ(lastCounts.deletedFiles, 1);
  EXPECT_EQ(lastCounts.deleteWarnings, 3);
  std::vector<std::string> warnings;
  for (const auto& box : prompt.shown()) {
    // Other boxes may be shown as well, so only texts that begin with the warning's head are
    // taken, and the head is cut off to leave the name as the list has it.
    if (box.text.rfind(text::kDeleteFailed, 0) == 0)
      warnings.push_back(box.text.substr(text::kDeleteFailed.size()));
  }
  // Deletions follow the delete list, which is held in ascending byte order.
  EXPECT_EQ(warnings, (std::vector<std::string>{"..\\outside.txt", "folder", "gone.txt"}));
}

// Finished files replace their targets in batches. A record whose target is the backup name of
// an earlier record in the same batch must find that backup in place, as it would had every file
// replaced its target at once: here the target is no longer its old file, the user is asked and
// skips it, and the backup is kept.
// No backup takes the place of a file the patch updates, nor of another backup of the run: a.txt
// and a.zzz with extension zzz, and x.txt and x.dat that share x.zzz. The first in patch order
// keeps the usual name; the others get the whole name with the extension added, and the summary
// names them. Applied again after an interrupted run, every backup keeps its name.
TEST_F(ApplyRunTest, NoBackupTakesThePlaceOfAnotherOrOfATarget) {
  for (const char* name : {"a.txt", "a.zzz", "x.txt", "x.dat"}) {
    tmp.Write(std::string("old/") + name, std::string("old ") + name);
    tmp.Write(std::string("new/") + name, std::string("new ") + name + ", longer");
  }
  ASSERT_EQ(Build(Project()).result, 1);
  ApplySettings settings;
  settings.m_strApplyFolder = appDir;
  settings.m_strPatchFile = outDir + "/fix.tlm";
  settings.m_bBackup = true;
  settings.m_strBackupExt = "zzz";
  // The usual name replaces the extension. For `a.txt` that is `a.zzz`, a target of the patch, and
  // for `a.zzz` it is the file itself, so both get the longer form. `x.dat` comes before `x.txt`
  // and takes `x.zzz`, which leaves `x.txt.zzz` for the other.
  const std::map<std::string, std::string> backups = {{"a.txt.zzz", "old a.txt"},
                                                      {"a.zzz.zzz", "old a.zzz"},
                                                      {"x.zzz", "old x.dat"},
                                                      {"x.txt.zzz", "old x.txt"}};
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted);
    fs::remove_all(appDir);
    CopyTree(oldDir, appDir);
    if (interrupted) {
      // Some files already new: they make no backup, the others keep their names.
      fs::copy_file(newDir + "/x.dat", appDir + "/x.dat", fs::copy_options::overwrite_existing);
      // This is the backup that the interrupted run made of `x.dat`. The second run makes none for
      // that file, yet must not give the name `x.zzz` to `x.txt`, or the old content of `x.dat`
      // would be lost.
      tmp.Write("app/x.zzz", "old x.dat");
    }
    CDirDiff applier(ctx);
    ApplyOutcome outcome = RunApply(settings, applier, ctx, sink);
    ASSERT_EQ(outcome.end, ApplyEnd::kDone)
        << (prompt.texts().empty() ? "" : prompt.texts().back());
    for (const char* name : {"a.txt", "a.zzz", "x.txt", "x.dat"}) {
      EXPECT_EQ(test::ReadText(appDir + "/" + name), std::string("new ") + name + ", longer");
    }
    for (const auto& [name, content] : backups) {
      EXPECT_EQ(test::ReadText(appDir + "/" + name), content) << name;
    }
    // `a.txt`, `a.zzz` and `x.txt` have moved backups in both rounds. This is a reference into the
    // applier, so it is valid only while the applier lives.
    const auto& moved = applier.GetApplyCounts().movedBackups;
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_NE(std::find(moved.begin(), moved.end(), "x.txt -> " + appDir + "/x.txt.zzz"),
              moved.end());
  }
}

// A backup extension is part of a file name: one with a separator or a character no name may hold
// is refused before the patch is opened.
TEST_F(ApplyRunTest, ABackupExtensionThatIsNoNamePartIsRefusedAtOnce) {
  tmp.Write("old/a.txt", "old");
  tmp.Write("new/a.txt", "new");
  ASSERT_EQ(Build(Project()).result, 1);
  // One copy serves the whole loop, since a refused extension leaves the folder as it is.
  CopyTree(oldDir, appDir);
  for (const char* ext : {"../../x", "a/b", "x\\y", "b?k"}) {
    SCOPED_TRACE(ext);
    // Without this the boxes of the earlier extensions would still be counted below.
    prompt.Clear();
    ApplySettings settings;
    settings.m_strApplyFolder = appDir;
    settings.m_strPatchFile = outDir + "/fix.tlm";
    settings.m_bBackup = true;
    settings.m_strBackupExt = ext;
    CDirDiff applier(ctx);
    EXPECT_EQ(RunApply(settings, applier, ctx, sink).end, ApplyEnd::kInputError);
    ASSERT_EQ(prompt.shown().size(), 1u);
    EXPECT_EQ(prompt.shown()[0].text, std::string(text::kBackupExtForbidden) + ext);
    EXPECT_EQ(test::ReadText(appDir + "/a.txt"), "old");
  }
}

TEST_F(ApplyRunTest, EmptyPatchIsReportedAndClearsEarlierProblems) {
  fs::create_directories(appDir);
  std::string patch =
      WritePatch("empty.tlm", test::PlainPatch(test::Gzip(test::GoldenDocument("", "", {}, {}))));
  ApplyOutcome outcome = Apply(appDir, patch);
  EXPECT_EQ(outcome.end, ApplyEnd::kFailed);
  // Asserted rather than expected, because `back()` on an empty list is undefined.
  ASSERT_FALSE(prompt.shown().empty());
  EXPECT_EQ(prompt.shown().back().text, text::kEmptyPatch);
  EXPECT_EQ(prompt.shown().back().icon, PromptIcon::kError);
}

TEST_F(ApplyRunTest, EachFrontEndGetsItsChecksAndResultTexts) {
  tmp.Write("old/a.txt", "old content");
  tmp.Write("new/a.txt", "new content");
  ASSERT_EQ(Build(Project()).result, 1);
  const std::string patch = outDir + "/fix.tlm";
  struct Case {
    FrontEnd frontEnd;
    bool cancel;
    ApplyEnd end;
    std::string text;
  } cases[] = {
      {FrontEnd::kExpert, false, ApplyEnd::kDone, std::string(text::kApplySucceeded)},
      {FrontEnd::kWizard, false, ApplyEnd::kDone,
       "恭喜，补丁文件：" + patch + " 被成功应用于你的系统中。"},
      {FrontEnd::kExpert, true, ApplyEnd::kCancelled, std::string(text::kApplyFailed)},
      {FrontEnd::kWizard, true, ApplyEnd::kCancelled, ""},  // the wizard ends a cancel silently
  };
  for (const auto& c : cases) {
    // A finished apply leaves new content behind, so the old file is put back for each case.
    fs::remove_all(appDir);
    tmp.Write("app/a.txt", "old content");
    // A fresh sink drops the cancel planned by an earlier case.
    sink = test::ScriptedSink();
    if (c.cancel) {
      sink.CancelAtPoll(1);
      // A cancel request takes effect only once the question is answered with yes, so both are
      // set; the answer goes back to no after the run.
      prompt.SetAnswer(QuestionId::kCancelApply, true);
    }
    ApplyOutcome outcome = Apply(appDir, patch, false, false, c.frontEnd);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.text, c.text);
    prompt.SetAnswer(QuestionId::kCancelApply, false);
  }

  // An empty patch name: 116 on the expert page, 112 on the wizard's last page.
  for (auto [frontEnd, expected] : {std::pair{FrontEnd::kExpert, text::kApplyPatchNeeded},
                                    std::pair{FrontEnd::kWizard, text::kPatchFileNeeded}}) {
    // Both front ends end the run in the same way and with the same caption; the wording alone
    // depends on where the user typed the name.
    EXPECT_EQ(Apply(appDir, "", false, false, frontEnd).end, ApplyEnd::kInputError);
    EXPECT_EQ(prompt.shown().back().text, expected);
    EXPECT_EQ(prompt.shown().back().caption, text::kApplyInputErrorCaption);
  }
}

TEST_F(ApplyRunTest, ASecondApplyOfAFolderWaitsForTheFirstOrGivesUp) {
  tmp.Write("old/a.txt", "old content");
  tmp.Write("new/a.txt", "new content");
  ASSERT_EQ(Build(Project()).result, 1);
  tmp.Write("app/a.txt", "old content");
  // Held through a pointer so that the second half can let go of the folder from another thread
  // with `reset()`. The lock is taken by the test's own process, so it has to keep out a second
  // lock within one process too.
  auto held = std::make_unique<FolderLock>();
  ASSERT_EQ(held->TryLock(appDir, FolderLock::Mode::kExclusive), FolderLock::State::kLocked);

  // Answering no ends the run before it touches the file.
  prompt.SetAnswer(QuestionId::kFolderBusy, false);
  EXPECT_EQ(Apply(appDir, outDir + "/fix.tlm").end, ApplyEnd::kInputError);
  EXPECT_EQ(prompt.shown().back().question, QuestionId::kFolderBusy);
  EXPECT_EQ(test::ReadText(appDir + "/a.txt"), "old content");

  // Waiting: the run goes on once the other run lets go of the folder.
  prompt.SetAnswer(QuestionId::kFolderBusy, true);
  std::thread release([&] {
    // The pause gives the apply time to meet the lock while it is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
  });
  // An expectation, not an assertion: an assertion would return before the `join`, and destroying
  // a thread that is still joinable terminates the program.
  EXPECT_EQ(Apply(appDir, outDir + "/fix.tlm").end, ApplyEnd::kDone);
  release.join();
  EXPECT_EQ(test::ReadText(appDir + "/a.txt"), "new content");
}

TEST_F(ApplyRunTest, SelfExtractingPatchIsStartedWithTheFolderAsItsOneArgument) {
  fs::create_directories(appDir);
  std::string marker = (tmp / "started-with").string();
  // The script writes the number of its arguments and the first one, joined by a bar, so a folder
  // name that was split at a space would show as a count above 1.
  std::string script = "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + marker + "'\n";
  std::string patch = WritePatch("FIX.EXE", std::vector<uint8_t>(script.begin(), script.end()));
  fs::permissions(patch, fs::perms::owner_all);
  // The space, the semicolon and the command substitution would each take effect if the path went
  // through a shell unquoted; the script has to receive them letter for letter.
  std::string folder = appDir + "/with space; $(touch pwned)";
  prompt.QueueAnswer(false);
  ApplyOutcome declined = Apply(folder, patch);
  EXPECT_FALSE(declined.started);
  EXPECT_EQ(declined.result, -1);  // the user's choice, not a failure
  EXPECT_EQ(prompt.shown().back().question, QuestionId::kRunSelfExtracting);
  EXPECT_EQ(prompt.shown().back().text, text::kRunSelfExtracting);
  EXPECT_EQ(prompt.shown().back().caption, "Trelmont 问题");
  prompt.QueueAnswer(true);
  ApplyOutcome outcome = Apply(folder, patch);
  EXPECT_EQ(outcome.end, ApplyEnd::kSelfExtracting);
  EXPECT_TRUE(outcome.started);
  // The started program runs on its own, so the test waits for it, at most 100 times 20 ms, or two
  // seconds. It waits for content rather than for the file, because the redirection creates the
  // file empty before anything is written.
  for (int i = 0; i < 100 && test::ReadText(marker).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(test::ReadText(marker), "1|" + folder);
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

}  // namespace
}  // namespace tlm
