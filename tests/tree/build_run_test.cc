// The build run over whole folders: outcomes per file, status lines, cancel, folder checks and
// the checks a front end makes before it starts.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "container/patch_doc.h"
#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "platform/format_limits.h"
#include "platform/stored_name.h"
#include "tree/strings.h"
#include "tree_fixture.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;
using test::TreeTest;

// Only the inequality of the two times matters to the tests: kTime2 lies 10,000,000 units after
// kTime1, so a pair stamped with one of each differs in write time while its content can stay the
// same.
constexpr FileTime kTime1 = 130000000000000000ull;
constexpr FileTime kTime2 = 130000000010000000ull;

// Holds copies of the record fields the tests compare, so they stay usable after ReadRecords has
// closed the patch and its reader is gone.
struct ReadBack {
  std::string name;
  bool newFile;
  uint64_t oldPieces, newPieces;
};

class BuildRunTest : public TreeTest {
 protected:
  // Opens the patch from disk with a fresh CPatchDoc, so the tests judge what was really written
  // and not what the building object still holds in memory. An empty result can also mean that the
  // patch did not open; the failure is then already recorded.
  std::vector<ReadBack> ReadRecords(const std::string& patch) {
    CPatchDoc doc(ctx);
    doc.SetPathName(patch);
    std::vector<ReadBack> out;
    if (doc.OpenPatch() != 1) {
      // ASSERT macros return without a value and so cannot be used in a function that returns a
      // vector; hence the recorded failure and the explicit return.
      ADD_FAILURE() << "patch does not open";
      return out;
    }
    RecordReader reader(doc.PatchFile(), doc.GetFileRecords(), ctx);
    // One CFilePatch serves for the whole loop and is refilled by each Next, so its fields have to
    // be copied out before the next turn.
    for (CFilePatch record(ctx); reader.Next(record) == 1;) {
      out.push_back(
          {record.m_strName, record.m_bNewFile, record.OldPieceCount(), record.NewPieceCount()});
    }
    // The loop ends on any result other than 1, so these two checks tell a full read from one that
    // broke off: no failure, and as many records passed as the patch says it has.
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Index(), doc.GetFileRecords());
    doc.ClosePatch();
    return out;
  }
};

TEST_F(BuildRunTest, EachKindOfFileGetsItsOutcome) {
  // 5000 bytes with a line break at every multiple of 37. Position 2500 is no such multiple (67 *
  // 37 = 2479), so the 'Y' replaces an 'x': the length and the line breaks stay as they were and
  // one byte differs.
  std::string text(5000, 'x');
  for (size_t i = 0; i < text.size(); i += 37) text[i] = '\n';
  std::string changed = text;
  changed[2500] = 'Y';
  tmp.Write("old/same.txt", text);
  tmp.Write("new/same.txt", text);
  tmp.Write("old/touched.txt", text);
  tmp.Write("new/touched.txt", text);
  tmp.Write("old/changed.txt", text);
  tmp.Write("new/changed.txt", changed);
  tmp.Write("new/sub/added.txt", "hello");
  tmp.Write("new/empty.txt", "");
  tmp.Write("new/skipme.txt", "excluded");
  tmp.Write("old/gone.txt", "only old");
  // Files written one after the other can get different write times. Without equal stamps on both
  // sides, same.txt could count as a time-only change and bring a fifth record.
  for (const char* name : {"same.txt", "touched.txt", "changed.txt"}) {
    SetWriteTime(oldDir + "/" + name, kTime1);
    SetWriteTime(newDir + "/" + name, kTime1);
  }
  // Only the new copy moves on, which makes touched.txt the one pair with equal content and
  // different times.
  SetWriteTime(newDir + "/touched.txt", kTime2);
  // Exclude names are full paths below the new folder, not names relative to it.
  dirDiff.AddExcludeName(newDir + "/skipme.txt");

  BuildOutcome outcome = Build(Project());
  ASSERT_EQ(outcome.result, 1) << outcome.text;
  EXPECT_EQ(outcome.text, "恭喜，补丁文件：" + outDir + "/fix.tlm 已经被成功地创建！");

  auto records = ReadRecords(outDir + "/fix.tlm");
  // Six files lie in the new folder. same.txt and skipme.txt give no record, which leaves four;
  // gone.txt exists only in the old folder and gives none either, nor does it become a deletion by
  // itself.
  ASSERT_EQ(records.size(), 4u);
  // byte-wise order of the full paths
  EXPECT_EQ(records[0].name, "changed.txt");
  EXPECT_FALSE(records[0].newFile);
  EXPECT_EQ(records[0].newPieces, 1u);
  EXPECT_EQ(records[1].name, "empty.txt");
  EXPECT_TRUE(records[1].newFile);
  EXPECT_EQ(records[1].newPieces, 0u);
  // Names are stored relative to the folder and with backslashes, whatever separator the file
  // system uses.
  EXPECT_EQ(records[2].name, "sub\\added.txt");
  EXPECT_TRUE(records[2].newFile);
  EXPECT_EQ(records[2].newPieces, 1u);
  EXPECT_EQ(records[3].name, "touched.txt");
  // Both counts are unsigned, so a sum of zero means that each is zero: the record carries the new
  // time and no content.
  EXPECT_EQ(records[3].oldPieces + records[3].newPieces, 0u);

  const BuildCounts& c = dirDiff.GetBuildCounts();
  EXPECT_EQ(c.newFiles, 2);
  // changed.txt has the same size and the same write time on both sides, so only a comparison of
  // the content can find this change.
  EXPECT_EQ(c.changedFiles, 1);
  EXPECT_EQ(c.timeOnlyFiles, 1);
  EXPECT_EQ(c.unchangedFiles, 1);
  EXPECT_EQ(c.excludedFiles, 1);
  EXPECT_EQ(dirDiff.GetFileCount(), 0);  // emptied after a complete run
}

// An emptied file has no new bytes for pieces to cover, much like a file whose time alone moved.
// The run must therefore tell the two apart by something other than the pieces, and the pair here
// holds one of each kind.
TEST_F(BuildRunTest, FileEmptiedToNothingCountsAsChangedNotTimeOnly) {
  tmp.Write("old/emptied.txt", "had content");
  tmp.Write("new/emptied.txt", "");
  tmp.Write("old/touched.txt", "same");
  tmp.Write("new/touched.txt", "same");
  SetWriteTime(oldDir + "/touched.txt", kTime1);
  SetWriteTime(newDir + "/touched.txt", kTime2);
  ASSERT_EQ(Build(Project()).result, 1);
  EXPECT_EQ(dirDiff.GetBuildCounts().changedFiles, 1);
  EXPECT_EQ(dirDiff.GetBuildCounts().timeOnlyFiles, 1);
}

TEST_F(BuildRunTest, DefaultFolderFollowsTheOldFolderWhileFlaggedOrEmpty) {
  struct Case {
    bool follows;
    std::string given, expected;
  } cases[] = {
      {true, "/elsewhere", oldDir}, {false, "/elsewhere", "/elsewhere"}, {false, "", oldDir}};
  for (const auto& c : cases) {
    PatchProject p = Project();
    // Whatever the name says, a set flag makes the default folder follow the old folder and
    // overrides a folder that was given; with the flag off, "/elsewhere" is kept.
    p.m_bDefaultEqualsNew = c.follows;
    p.m_strDefaultFolder = c.given;
    ApplyDefaultFolderRule(p);
    EXPECT_EQ(p.m_strDefaultFolder, c.expected);
  }
}

TEST_F(BuildRunTest, ProjectLoadFillsSettingsAndBothListsOrSaysItCannotRead) {
  PatchProject saved = Project();
  saved.m_strDialogText = "说明";
  // The delete and exclude lists live in the CDirDiff and not in the PatchProject, so saving and
  // loading both need the two objects.
  dirDiff.AddDeleteName(oldDir + "/gone.dll");
  dirDiff.AddExcludeName(newDir + "/skip.txt");
  std::string written;
  std::vector<std::string> warnings;
  ASSERT_TRUE(SaveProjectFrom(outDir + "/proj", saved, dirDiff, written, warnings).ok());
  // The save adds the extension to the name it was given and hands back the path it really wrote;
  // the load below has to use that path.
  EXPECT_EQ(written, outDir + "/proj.tlj");

  CDirDiff other(ctx);
  // Loading replaces the lists instead of adding to them: this entry must be gone afterwards.
  other.AddDeleteName("/stale");
  PatchProject loaded;
  ProjectLoad load = LoadProjectInto(written, loaded, other);
  ASSERT_TRUE(load.ok);
  EXPECT_EQ(loaded.m_strDialogText, "说明");
  EXPECT_EQ(other.DeleteNames(), (std::vector<std::string>{oldDir + "/gone.dll"}));
  EXPECT_EQ(other.ExcludeNames(), (std::vector<std::string>{newDir + "/skip.txt"}));

  // The load goes into the objects already filled above, so a failed one that cleared or half
  // filled them would show in the dialog text.
  ProjectLoad missing = LoadProjectInto(outDir + "/none.tlj", loaded, other);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, std::string(text::kProjectUnreadable) + outDir + "/none.tlj");
  EXPECT_EQ(loaded.m_strDialogText, "说明");  // nothing changed
}

TEST_F(BuildRunTest, StatusLinesCountExcludedFilesButShowNoLineForThem) {
  tmp.Write("new/1.txt", "one");
  tmp.Write("new/2.txt", "two");
  tmp.Write("new/3.txt", "three");
  dirDiff.AddExcludeName(newDir + "/2.txt");
  ASSERT_EQ(Build(Project()).result, 1);
  std::vector<std::string> fileLines;
  for (const auto& line : sink.statusTexts) {
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // does not search the whole line.
    if (line.rfind("正在创建补丁文件", 0) == 0) fileLines.push_back(line);
  }
  EXPECT_EQ(fileLines, (std::vector<std::string>{"正在创建补丁文件...  第 1 共 3.",
                                                 "正在创建补丁文件...  第 3 共 3."}));
  // The percentage is the number of files already passed, excluded ones included, over the total
  // and rounded down: 0 * 100 / 3 = 0 for the first file and 2 * 100 / 3 = 66 for the third. The
  // 33 of the excluded second file is never shown.
  EXPECT_EQ(sink.overallPercents, (std::vector<int>{0, 66}));
  EXPECT_EQ(sink.fileNames, (std::vector<std::string>{"1.txt", "3.txt"}));
  EXPECT_EQ(sink.statusTexts.back(), "正在压缩 Trelmont 文件......");
}

TEST_F(BuildRunTest, CancelAskedPerFileYesStopsNoGoesOn) {
  tmp.Write("new/1.txt", "one");
  tmp.Write("new/2.txt", "two");
  sink.CancelAtPoll(1);
  prompt.QueueAnswer(false);  // No: go on with the same file
  ASSERT_EQ(Build(Project()).result, 1);
  // A "No" settles that one request: the question is not put again for the files that follow.
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, text::kBuildCancelQuestion);
  EXPECT_EQ(prompt.shown()[0].owner, PromptOwner::kProgress);

  // A new sink starts with fresh polls and empty texts, so the second run is not judged by the
  // lines the first one left in the fixture's sink.
  test::ScriptedSink cancelSink;
  cancelSink.CancelAtPoll(2);
  prompt.QueueAnswer(true);
  PatchProject second = Project("second.tlm");
  // RunBuild is called directly to pass in the other sink, so the settings check that a front end
  // makes first has to be made here. It must find no problem.
  ASSERT_FALSE(CheckBuildSettings(second));
  BuildOutcome outcome = RunBuild(second, dirDiff, ctx, cancelSink);
  // -1 stands for a cancelled run, apart from 0 for a refused or needless one and 1 for a patch
  // created. The text is empty because the user already knows why it stopped.
  EXPECT_EQ(outcome.result, -1);
  EXPECT_TRUE(outcome.text.empty());
  EXPECT_EQ(cancelSink.statusTexts.back(), text::kCompressing);  // shown whatever the outcome
  EXPECT_FALSE(fs::exists(outDir + "/second.tlm"));
  // The one entry left is fix.tlm from the first run, so the cancelled run has removed its work
  // file too.
  EXPECT_EQ(std::distance(fs::directory_iterator(outDir), fs::directory_iterator()), 1);
}

TEST_F(BuildRunTest, NothingToPatchLeavesNoFileBehind) {
  tmp.Write("old/a.txt", "same");
  tmp.Write("new/a.txt", "same");
  // The times have to agree as well as the content; a differing time alone would give a record,
  // and there would be something to patch.
  SetWriteTime(oldDir + "/a.txt", kTime1);
  SetWriteTime(newDir + "/a.txt", kTime1);
  BuildOutcome outcome = Build(Project());
  EXPECT_EQ(outcome.result, 0);
  ASSERT_FALSE(prompt.shown().empty());
  EXPECT_EQ(prompt.shown().back().text,
            "旧文件所在文件夹与新文件所在文件夹完全相同。\nTrelmont 补丁文件未被创建。");
  // Checks the whole folder and not just the patch name, so a leftover work file would fail the
  // test too.
  EXPECT_TRUE(fs::is_empty(outDir));
}

TEST_F(BuildRunTest, FolderProblemsGiveTheirTexts) {
  struct Case {
    std::string oldFolder, newFolder;
    std::string_view text;
  } cases[] = {
      {"", newDir, text::kTwoFoldersNeeded},
      {oldDir, oldDir + "/", text::kFoldersMustDiffer},
      {oldDir + "/missing", newDir, text::kOldFolderMissing},
      {oldDir, newDir + "/missing", text::kNewFolderMissing},
  };
  for (const auto& c : cases) {
    CPatchDoc doc(ctx);
    doc.SetPathName(outDir + "/x.tlm");
    // BuildPatch adds records to a document that is already begun, so the header comes first even
    // in cases where no record will follow.
    ASSERT_EQ(doc.WriteHeader(PatchHeader{}), 1);
    std::string errorText;
    // Folder problems come back as a result of 0 with the text in errorText; the caller still owns
    // the begun document and must finish or abandon it.
    EXPECT_EQ(dirDiff.BuildPatch(c.oldFolder, c.newFolder, errorText, sink, doc), 0);
    EXPECT_EQ(errorText, c.text);
    // Drops the work file begun for this case. Without it the next case would start over a
    // leftover, and the check for an empty folder at the end would fail.
    doc.AbandonPatch();
  }
  EXPECT_TRUE(fs::is_empty(outDir));
}

TEST_F(BuildRunTest, TrailingSeparatorOrRelativeFolderDoesNotCorruptNames) {
  tmp.Write("old/sub/a.txt", "old content of a");
  tmp.Write("new/sub/a.txt", "new content of a");
  PatchProject p = Project();
  p.m_strOldFolder = oldDir + "/";
  std::string cwd = fs::current_path().string();
  // The relative name "new" means the right folder only while the working directory is the
  // temporary one, so the change must span the whole build.
  fs::current_path(tmp.path());
  p.m_strNewFolder = "new";
  BuildOutcome outcome = Build(p);
  // Restored before the first ASSERT, which would leave the test at once and let later tests run
  // from a temporary folder that is about to go.
  fs::current_path(cwd);
  ASSERT_EQ(outcome.result, 1) << outcome.text;
  auto records = ReadRecords(outDir + "/fix.tlm");
  ASSERT_EQ(records.size(), 1u);
  // A stored name is the full path with the folder cut off the front. Cutting by the length of the
  // folder as typed, with its extra "/" or as the short "new", would lose or keep characters here.
  EXPECT_EQ(records[0].name, "sub\\a.txt");
  EXPECT_FALSE(records[0].newFile);
}

TEST_F(BuildRunTest, SettingsChecksInTheirOrderWithEachFrontEndsWords) {
  const std::string expert(text::kInputErrorCaption), wizard(text::kApplyInputErrorCaption);
  const auto kE = FrontEnd::kExpert, kW = FrontEnd::kWizard;
  // Each case spoils one setting of a project that is otherwise valid, so the problem reported can
  // only come from that change. The field tells the front end where to put the focus; kNone leaves
  // it with no single field.
  struct Case {
    std::function<void(PatchProject&)> change;
    FrontEnd frontEnd;
    std::string text;
    std::string caption;
    BuildField field;
  } cases[] = {
      {[](PatchProject& p) { p.m_strOldFolder.clear(); }, kE, std::string(text::kTwoFoldersNeeded),
       expert, BuildField::kOldFolder},
      {[](PatchProject& p) { p.m_strOldFolder += "?"; }, kE,
       std::string(text::kFolderForbiddenChar), expert, BuildField::kOldFolder},
      {[](PatchProject& p) { p.m_strNewFolder.clear(); }, kE, std::string(text::kTwoFoldersNeeded),
       expert, BuildField::kNewFolder},
      {[](PatchProject& p) { p.m_strNewFolder += "|"; }, kE,
       std::string(text::kFolderForbiddenChar), expert, BuildField::kNewFolder},
      {[](PatchProject& p) { p.m_strNewFolder = p.m_strOldFolder; }, kE,
       std::string(text::kFoldersMustDiffer), expert, BuildField::kNone},
      {[](PatchProject& p) { p.m_strNewFolder = p.m_strOldFolder + "/"; }, kE,
       std::string(text::kFoldersMustDiffer), expert, BuildField::kNone},
      {[](PatchProject& p) { p.m_strPatchFile.clear(); }, kE, std::string(text::kPatchFileNeeded),
       expert, BuildField::kPatchFile},
      {[](PatchProject& p) { p.m_strPatchFile += "*"; }, kE, std::string(text::kFileForbiddenChar),
       expert, BuildField::kPatchFile},
      {[](PatchProject& p) { p.m_strDefaultFolder = "C:\\app<"; }, kE,
       std::string(text::kFolderForbiddenChar), expert, BuildField::kDefaultFolder},
      {[](PatchProject& p) { p.m_bSelfExtract = true; }, kE,
       std::string(text::kSelfExtractNeedsExe), expert, BuildField::kPatchFile},
      {[](PatchProject& p) {
         p.m_bSelfExtract = true;
         // The name contains ".exe" but ends in ".tlm": only the last extension counts for a
         // self-extracting patch.
         p.m_strPatchFile = "/x/fix.exe.tlm";
       },
       kE, std::string(text::kSelfExtractNeedsExe), expert, BuildField::kPatchFile},
      // The wizard's pages: their own texts for empty folders, its caption, the focus on the new
      // folder for equal folders, and "！" for the self-extract name as on the expert page.
      {[](PatchProject& p) { p.m_strOldFolder.clear(); }, kW,
       std::string(text::kOldFolderNeededWizard), wizard, BuildField::kOldFolder},
      {[](PatchProject& p) { p.m_strNewFolder.clear(); }, kW,
       std::string(text::kNewFolderNeededWizard), wizard, BuildField::kNewFolder},
      {[](PatchProject& p) { p.m_strNewFolder = p.m_strOldFolder; }, kW,
       std::string(text::kFoldersMustDiffer), wizard, BuildField::kNewFolder},
      {[](PatchProject& p) { p.m_strPatchFile.clear(); }, kW, std::string(text::kPatchFileNeeded),
       wizard, BuildField::kPatchFile},
      {[](PatchProject& p) { p.m_bSelfExtract = true; }, kW,
       std::string(text::kSelfExtractNeedsExe), expert, BuildField::kPatchFile},
  };
  for (const auto& c : cases) {
    PatchProject p = Project();
    c.change(p);
    auto problem = CheckBuildSettings(p, c.frontEnd);
    // Has to be fatal, because the lines below dereference the result.
    ASSERT_TRUE(problem) << c.text;
    EXPECT_EQ(problem->text, c.text);
    EXPECT_EQ(problem->caption, c.caption) << c.text;
    EXPECT_EQ(problem->field, c.field) << c.text;
  }
  // The extension is compared without regard to letter case, so "FIX.EXE" will do for a
  // self-extracting patch.
  PatchProject upper = Project("FIX.EXE");
  upper.m_bSelfExtract = true;
  upper.m_strDefaultFolder = "C:\\Program Files\\App";  // backslash and colon are allowed
  EXPECT_FALSE(CheckBuildSettings(upper));

  PatchProject inside = Project();
  // The new folder is what the run walks, so a patch file anywhere below it, even in a subfolder
  // that does not exist yet, would be written into its own input.
  inside.m_strPatchFile = newDir + "/sub/fix.tlm";
  auto problem = CheckBuildSettings(inside);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->text, std::string(text::kPatchInsideNewFolder) + newDir + "/sub/fix.tlm");

  PatchProject work = Project("fix.~tlm");
  EXPECT_TRUE(CheckBuildSettings(work));

  PatchProject bare = Project();
  // The check also changes the project it is given: a bare file name becomes an absolute path with
  // the same last part, so callers must go on with the checked project and not with an earlier
  // copy.
  bare.m_strPatchFile = "fix.tlm";
  EXPECT_FALSE(CheckBuildSettings(bare));
  EXPECT_EQ(fs::path(bare.m_strPatchFile).filename(), "fix.tlm");
  EXPECT_TRUE(fs::path(bare.m_strPatchFile).is_absolute());
}

TEST_F(BuildRunTest, DeleteNamesAreStoredRelativeToDefaultOrOldFolder) {
  // The first name lies below the default folder and loses "/app/". The second does not, so the
  // old folder is tried and "/o/" is cut off; the separator at the end of that folder does no
  // harm.
  auto stored = MakeStoredDeleteNames({"/app/sub/old.dll", "/o/x/y.dll"}, "/app", "/o/");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, (std::vector<std::string>{"sub\\old.dll", "x\\y.dll"}));
  // Windows paths are matched as text with their own separators, although the test runs on a
  // system where a backslash is an ordinary character.
  auto windows = MakeStoredDeleteNames({"C:\\app\\sub\\old.dll"}, "C:\\app", "/o");
  ASSERT_TRUE(windows.ok());
  EXPECT_EQ(*windows, (std::vector<std::string>{"sub\\old.dll"}));
  // "/app2/x.dll" begins with the letters of "/app" but does not lie in that folder. A match has
  // to end at a separator; otherwise the name would be stored as something like "2/x.dll".
  auto outside = MakeStoredDeleteNames({"/app2/x.dll"}, "/app", "/o");
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.message(), std::string(text::kDeleteNameOutside) + "/app2/x.dll");
}

TEST_F(BuildRunTest, NamesTheFormatCannotHoldAreRefusedBeforeAnyRecord) {
  // The long name has 130 + 1 + 129 = 260 characters. It is split over a folder and a file because
  // common Linux file systems allow at most 255 bytes for one part, so a single name of that
  // length could not be created.
  struct Case {
    std::string name;
    std::string_view text;
  } cases[] = {
      {"back\\slash.txt", ""},
      {std::string(130, 'd') + "/" + std::string(129, 'n'), format_limits::kNameTooLong},
      {"smile😀.txt", ""},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case keeps one case's bad name from being the reason for the
    // next refusal.
    test::TempFolder local;
    local.Write("old/keep", "k");
    local.Write("new/" + c.name, "content");
    PatchProject p = Project();
    p.m_strOldFolder = (local / "old").string();
    p.m_strNewFolder = (local / "new").string();
    p.m_strDefaultFolder = p.m_strOldFolder;
    BuildOutcome outcome = Build(p);
    EXPECT_EQ(outcome.result, 0) << c.name;
    EXPECT_NE(outcome.text.find((local / "new").string()), std::string::npos) << outcome.text;
    // The opening words are compared only where the case gives them; for the others it is enough
    // that the message names a path in the new folder.
    if (!c.text.empty()) {
      EXPECT_EQ(outcome.text.rfind(c.text, 0), 0u) << outcome.text;
    }
    EXPECT_TRUE(fs::is_empty(outDir));
  }
}

// A cancel (a Ctrl-C or SIGTERM of the terminal front ends) is answered after the records too:
// before the document is compressed and before anything reaches the patch path. The earlier
// patch at the path stays as it was.
TEST_F(BuildRunTest, ACancelAfterTheRecordsStopsTheBuildAndKeepsTheEarlierPatch) {
  tmp.Write("old/a.txt", "old a");
  tmp.Write("new/a.txt", "new a, longer");
  tmp.Write("new/b.txt", "a new file");
  ASSERT_EQ(Build(Project()).result, 1);
  const std::string patch = outDir + "/fix.tlm";
  const std::string earlier = test::ReadText(patch);
  const int polls = sink.polls;  // the polls of a whole build: the last two come after the records
  ASSERT_GE(polls, 4);
  tmp.Write("new/a.txt", "newer a");
  for (int poll : {polls - 1, polls}) {
    SCOPED_TRACE(poll);
    test::ScriptedSink cancelling;
    cancelling.CancelAtPoll(poll);
    prompt.Clear();
    prompt.QueueAnswer(true);  // yes, cancel
    PatchProject p = Project();
    ASSERT_FALSE(CheckBuildSettings(p));
    CDirDiff diff(ctx);
    BuildOutcome outcome = RunBuild(p, diff, ctx, cancelling);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(test::ReadText(patch), earlier);
    EXPECT_EQ(std::distance(fs::directory_iterator(outDir), fs::directory_iterator()), 1);
  }
}

// What no apply could finish is refused before anything is written, naming the file: a name the
// readers refuse, an old file that became a folder, an old folder that became a file. Names that
// differ only in case are written with a warning that names both.
TEST_F(BuildRunTest, WhatNoApplyCouldFinishIsRefusedNamingTheFile) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative name, content
    std::string_view text;
    std::string named;  // relative to the test's folder
  } cases[] = {
      {"a drive letter",
       {{"old/keep", "k"}, {"new/a:b", "x"}},
       format_limits::kNameRefusedByReaders,
       "new/a:b"},
      {"a file that became a folder",
       {{"old/docs", "a file"}, {"new/docs/readme.txt", "now in a folder"}},
       format_limits::kFileBecomesFolder,
       "old/docs"},
      {"a file that became a folder, deeper",
       {{"old/a/docs", "a file"}, {"new/a/docs/b/readme.txt", "deeper"}},
       format_limits::kFileBecomesFolder,
       "old/a/docs"},
      {"a folder that became a file",
       {{"old/lib/x.dll", "in a folder"}, {"new/lib", "now a file"}},
       format_limits::kFolderBecomesFile,
       "old/lib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder local;
    for (const auto& [name, content] : c.files) local.Write(name, content);
    fs::create_directories(local / "old");
    PatchProject p = Project();
    p.m_strOldFolder = (local / "old").string();
    p.m_strNewFolder = (local / "new").string();
    p.m_strDefaultFolder = p.m_strOldFolder;
    BuildOutcome outcome = Build(p);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text, std::string(c.text) + (local / c.named).string());
    EXPECT_TRUE(fs::is_empty(outDir));
  }

  tmp.Write("old/a.txt", "old");
  tmp.Write("new/a.txt", "new");
  tmp.Write("new/A.txt", "twin");
  prompt.Clear();
  ASSERT_EQ(Build(Project()).result, 1);
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, std::string(format_limits::kCaseTwins) + "A.txt\na.txt\n");
  EXPECT_EQ(prompt.shown()[0].icon, PromptIcon::kWarning);
}

// Binary files with a byte changed every few hundred bytes, and blocks inserted and copied from
// elsewhere: nearly every block the classic rules cut is spoiled, while the fine builder joins
// its matches across the changed bytes. Its patch is the smaller one and applies byte for byte
// (its new pieces lie over old pieces, so the applier writes some bytes twice).
TEST_F(BuildRunTest, FineBuilderWinsOnScatteredChangesAndItsPatchApplies) {
  for (unsigned seed : {11u, 12u, 13u}) {
    // Fixed seeds keep the data the same from run to run, and the trace names the seed that
    // failed.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    test::TempFolder local;
    const fs::path oldRoot = local / "old", newRoot = local / "new";
    std::map<std::string, std::string> expected;
    for (int file = 0; file < 3; ++file) {
      std::string old(20000 + rng() % 150000, '\0');
      for (char& c : old) c = static_cast<char>(rng());
      std::string now = old;
      // The gaps run from 100 to 399 bytes. XOR with a value other than zero always alters the
      // byte, so no step is wasted.
      for (size_t at = rng() % 300; at < now.size(); at += 100 + rng() % 300) now[at] ^= 0x5A;
      for (int blocks = 1 + int(rng() % 3); blocks > 0; --blocks) {
        // old has at least 20,000 bytes, so the subtraction cannot wrap around, and even the
        // longest copy of 1,999 bytes from the highest start ends inside old.
        const size_t at = rng() % now.size(), from = rng() % (old.size() - 2000);
        // Either a block of 1,000 to 1,999 bytes copied from the old file, which a builder can
        // find again elsewhere, or 500 to 999 repeats of one byte. The copy comes from old and not
        // from now, so it arrives without the scattered changes.
        now.insert(at, rng() % 2 ? old.substr(from, 1000 + rng() % 1000)
                                 : std::string(500 + rng() % 500, static_cast<char>(rng())));
      }
      const std::string name = "f" + std::to_string(file) + ".bin";
      local.Write("old/" + name, old);
      local.Write("new/" + name, now);
      expected[name] = now;
    }
    expected["added.txt"] = "a new file travels whole either way";
    local.Write("new/added.txt", expected["added.txt"]);

    // Indexed by the flag: sizes[0] is the classic patch and sizes[1] the fine one.
    uintmax_t sizes[2] = {};
    for (bool fine : {false, true}) {
      SCOPED_TRACE(fine ? "fine" : "classic");
      PatchProject p = Project(std::string(fine ? "fine" : "classic") + std::to_string(seed));
      p.m_strOldFolder = oldRoot.string();
      p.m_strNewFolder = newRoot.string();
      p.m_strDefaultFolder = p.m_strOldFolder;
      p.m_bFineBuilder = fine;
      BuildOutcome built = Build(p);
      ASSERT_EQ(built.result, 1) << built.text;
      sizes[fine] = fs::file_size(p.m_strPatchFile);

      const fs::path target = local / (fine ? "fine" : "classic");
      // Each patch is applied to its own copy, so the second builder still finds the old folder
      // untouched.
      fs::copy(oldRoot, target, fs::copy_options::recursive);
      ApplyOutcome applied = Apply(target.string(), p.m_strPatchFile);
      ASSERT_EQ(applied.end, ApplyEnd::kDone) << applied.text;
      for (const auto& [name, content] : expected) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files of up to
        // some 170,000 bytes.
        EXPECT_TRUE(test::ReadText(target / name) == content) << name << " differs";
      }
    }
    EXPECT_LT(sizes[1] * 2, sizes[0]) << "fine " << sizes[1] << ", classic " << sizes[0];
  }
}

// The patch is the same whatever number of workers builds it: records in walk order, the same
// pieces, the document's chunks set by its size alone, the second format's xz blocks set by the
// streams' sizes alone; and the slowest level gives a patch that is smaller and applies.
TEST_F(BuildRunTest, EveryWorkerCountBuildsTheSamePatch) {
  std::mt19937 rng(7);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 20);
    return s;
  };
  // Many small pairs (built ahead on the workers), new, unchanged and removed files, a pair large
  // enough to be built by the run itself with every worker (and cut in chunks on them), and
  // before the small pairs one that the fine builder builds on the run while the workers go on.
  for (int i = 0; i < 400; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    std::string old = bytes(200 + rng() % 4000);
    tmp.Write("old/" + name, old);
    if (i % 3 != 0) old[rng() % old.size()] ^= 0x11;
    if (i % 11 != 5) tmp.Write("new/" + name, i % 13 == 0 ? bytes(3000) : old);
  }
  std::string large = bytes(9 << 19);
  tmp.Write("old/large.bin", large);
  for (size_t at = 1000; at < large.size(); at += 70000) large[at] ^= 0x5A;
  large += bytes(1 << 19);
  tmp.Write("new/large.bin", large);
  std::string shared = bytes(3 << 18);
  tmp.Write("old/b.bin", shared);
  shared[shared.size() / 2] ^= 0x11;
  tmp.Write("new/b.bin", shared);

  // Records hold the files' access times, which the first reading of a file may move on: a build
  // before the compared ones reads every file once.
  ASSERT_EQ(Build(Project("first.tlm")).result, 1);
  // classic, fine, classic at the slowest level, the second format, the second format's slowest
  for (int mode = 0; mode < 5; ++mode) {
    SCOPED_TRACE(mode);
    std::string first;
    // The second format at its slowest is only built once: its matcher's parts are compared on
    // their own (patch2_matcher_test.cc), and it takes seconds.
    const std::vector<unsigned> counts = mode == 4   ? std::vector<unsigned>{4}
                                         : mode == 3 ? std::vector<unsigned>{1, 4}
                                                     : std::vector<unsigned>{1, 2, 4};
    for (unsigned workers : counts) {
      ctx.workers = workers;
      PatchProject p = Project("m" + std::to_string(mode) + "w" + std::to_string(workers) + ".tlm");
      p.m_bFineBuilder = mode == 1;
      p.m_bBestCompression = mode == 2 || mode == 4;
      p.m_nFormat = mode >= 3 ? 2 : 1;
      BuildOutcome built = Build(p);
      ASSERT_EQ(built.result, 1) << built.text;
      const std::string patch = test::ReadText(p.m_strPatchFile);
      if (first.empty()) {
        first = patch;
      } else {
        EXPECT_TRUE(patch == first) << workers << " workers";
      }
    }
    if (mode == 2 || mode == 4) {
      const std::string plain = test::ReadText(outDir + (mode == 2 ? "/m0w1.tlm" : "/m3w1.tlm"));
      EXPECT_LT(first.size(), plain.size());
      const fs::path target = tmp / ("best" + std::to_string(mode));
      fs::copy(oldDir, target, fs::copy_options::recursive);
      ApplyOutcome applied =
          Apply(target.string(), outDir + "/m" + std::to_string(mode) + "w4.tlm");
      ASSERT_EQ(applied.end, ApplyEnd::kDone) << applied.text;
      EXPECT_TRUE(test::ReadText(target / "large.bin") == large);
    }
  }
  ctx.workers = 0;
}

// A file system on which the files named cannot be opened (the tests run as root, for whom no
// permission bits make a file unreadable). It holds no state, so two threads may call it.
class UnopenableFiles : public PosixFileSystem {
 public:
  explicit UnopenableFiles(std::vector<std::string> paths) : m_paths(std::move(paths)) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    for (const std::string& p : m_paths) {
      if (p == path) return -EACCES;
    }
    return PosixFileSystem::Open(path, flags, mode);
  }
  // The build opens its files by their names in their folders: the folder's path tells which.
  int OpenFollowingAt(int dirFd, const std::string& name, int flags) override {
    std::error_code ec;
    const auto folder = fs::read_symlink("/proc/self/fd/" + std::to_string(dirFd), ec);
    for (const std::string& p : m_paths) {
      if (!ec && (folder / name).string() == p) return -EACCES;
    }
    return PosixFileSystem::OpenFollowingAt(dirFd, name, flags);
  }

 private:
  std::vector<std::string> m_paths;
};

// Small pairs are built ahead on a second thread while the run writes their records. The records
// come out in walk order, byte for byte as before; a file that cannot be opened stops the run with
// its own message after exactly the records before it, whatever was built ahead past it (a
// second unopenable file further on included).
TEST_F(BuildRunTest, RecordsBuiltAheadKeepWalkOrderAndTheFirstUnopenableFileStops) {
  constexpr FileTime kWrite = 130000000000000000ull;
  std::mt19937 rng(7);
  std::vector<std::string> names, recorded;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    std::string content(100 + rng() % 3000, 'a');
    for (char& c : content) c = char('a' + rng() % 26);
    const bool isNew = i % 5 == 0, changed = i % 3 == 0;
    if (!isNew) tmp.Write("old/" + name, content);
    if (changed) content[content.size() / 2] = '!';
    tmp.Write("new/" + name, content);
    if (!isNew) SetWriteTime(oldDir + "/" + name, kWrite);
    SetWriteTime(newDir + "/" + name, kWrite);
    names.push_back(name);
    if (isNew || changed) recorded.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::sort(recorded.begin(), recorded.end());

  struct Run {
    int result = 0;
    std::vector<uint8_t> work;  // the work file when the records were done
    int records = 0;
    std::vector<std::string> shown;
  };
  auto run = [&](FileSystem& files) {
    prompt.Clear();
    RunContext runCtx{prompt, log, files};
    CDirDiff diff(runCtx);
    CPatchDoc doc(runCtx);
    doc.SetPathName(outDir + "/fix.tlm");
    PatchHeader header;
    header.defaultFolder = oldDir;
    Run out;
    if (doc.WriteHeader(header) != 1) {
      ADD_FAILURE() << "no work file";
      return out;
    }
    std::string error;
    out.result = diff.BuildPatch(oldDir, newDir, error, sink, doc);
    out.records = doc.GetFileRecords();
    auto size = doc.PatchFile().Size();
    EXPECT_TRUE(size.ok());
    out.work.resize(size.ok() ? static_cast<size_t>(*size) : 0);
    EXPECT_TRUE(doc.PatchFile().ReadExactAt(0, out.work.data(), out.work.size()).ok());
    out.shown = prompt.texts();
    if (out.result == 1) {
      EXPECT_EQ(doc.FinishPatch(false), 1);
    } else {
      doc.AbandonPatch();
    }
    return out;
  };

  PosixFileSystem plain;
  // Records hold the last-access time, which the first reading moves on (relatime): the runs
  // compared read files read before.
  (void)run(plain);
  const Run whole = run(plain);
  ASSERT_EQ(whole.result, 1);
  EXPECT_TRUE(whole.shown.empty());
  std::vector<std::string> expected;
  for (const std::string& name : recorded) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    expected.push_back(stored);
  }
  std::vector<std::string> got;
  for (const ReadBack& r : ReadRecords(outDir + "/fix.tlm")) got.push_back(r.name);
  EXPECT_EQ(got, expected);

  for (const size_t k : {size_t(0), size_t(121), size_t(299)}) {
    SCOPED_TRACE(names[k]);
    const std::string failing = newDir + "/" + names[k];
    std::vector<std::string> unopenable{failing};
    if (k + 40 < names.size()) unopenable.push_back(newDir + "/" + names[k + 40]);
    UnopenableFiles files(unopenable);
    const Run stopped = run(files);
    EXPECT_EQ(stopped.result, 0);
    // the file's name, then the system's reason
    EXPECT_EQ(stopped.shown,
              std::vector<std::string>{"无法打开这个文件：\n" + failing + "\n没有访问权限。"});
    const int before = static_cast<int>(
        std::lower_bound(recorded.begin(), recorded.end(), names[k]) - recorded.begin());
    EXPECT_EQ(stopped.records, before);
    ASSERT_LE(stopped.work.size(), whole.work.size());
    EXPECT_TRUE(std::equal(stopped.work.begin(), stopped.work.end(), whole.work.begin()))
        << "the records before the failing file are the same bytes";
  }
}

// The check before the records looks at a large tree in two halves at once: whichever problem
// comes first in walk order is the one reported, wherever the halves meet, and nothing is read.
TEST_F(BuildRunTest, TheFirstProblemInWalkOrderIsReportedFromEitherHalfOfTheCheck) {
  // The three digits with leading zeros make the byte order the same as the number order, so the
  // position of a file in the walk can be read off its name.
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    tmp.Write(std::string("old/") + name, "old");
    tmp.Write(std::string("new/") + name, "new");
  }
  const std::string backslashed = newDir + "/f040\\x.txt";  // sorts right after f040.txt
  const std::string huge = newDir + "/f250.txt";
  // 1 << 32 is 4,294,967,296 bytes. Growing the file this way leaves a hole instead of writing
  // data, so it takes hardly any time or disk space.
  fs::resize_file(huge, uint64_t(1) << 32);
  const std::string tooLarge = std::string(format_limits::kFileTooLarge) + huge;
  const std::string badName = std::string(kBackslashInName) + backslashed;
  struct Case {
    const char* what;
    bool withBackslash;
    std::string expected;
  } cases[] = {{"a too large file in the second half", false, tooLarge},
               {"a name in the first half before it", true, badName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file stays for the rest of the test, so the case without it has to come first. From here
    // on both problems exist, and the one at f040 must win over the one at f250.
    if (c.withBackslash) tmp.Write("new/f040\\x.txt", "x");
    // No fault is set; a new object for each case starts its counts at zero.
    FaultyFileSystem files;  // counts the calls
    RunContext counted{prompt, log, files};
    CDirDiff diff(counted);
    BuildOutcome outcome = RunBuild(Project(), diff, counted, sink);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text, c.expected);
    EXPECT_EQ(files.Calls(FileOp::kRead) + files.Calls(FileOp::kMap), 0);
  }
}

// The build looks at a tree the way its paths lead: an old file that is a link, and an old folder
// that is one, are followed to what they lead to (files of the new tree are found by the walk,
// which never follows a link; a new file below an old link is refused by the check, as a file
// where the apply makes a folder).
TEST_F(BuildRunTest, LinksInTheOldTreeAreFollowedAsTheirPathsLeadThere) {
  std::string text(6000, 'x');
  for (size_t i = 0; i < text.size(); i += 41) text[i] = '\n';
  std::string changed = text;
  changed[3000] = 'Y';
  tmp.Write("elsewhere/file.txt", text);
  tmp.Write("elsewhere/folder/inner.txt", text);
  fs::create_directories(oldDir);
  fs::create_symlink(tmp.path() / "elsewhere/file.txt", fs::path(oldDir) / "linked.txt");
  fs::create_directory_symlink(tmp.path() / "elsewhere/folder", fs::path(oldDir) / "sub");
  tmp.Write("new/linked.txt", changed);
  tmp.Write("new/sub/inner.txt", changed);

  BuildOutcome outcome = Build(Project());
  ASSERT_EQ(outcome.result, 1) << outcome.text;
  std::vector<ReadBack> records = ReadRecords(outDir + "/fix.tlm");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "linked.txt");
  EXPECT_EQ(records[1].name, "sub\\inner.txt");
  for (const ReadBack& record : records) {
    EXPECT_FALSE(record.newFile) << record.name;
    EXPECT_GT(record.oldPieces, 0u) << record.name;
  }
}

// A file of exactly 4 GiB, new or old, is refused from its size with its message before any
// record: no patch, and not one byte of it read or mapped (the files are sparse, so a read would
// take long and show in the counts).
TEST_F(BuildRunTest, FileOf4GiBIsRefusedFromItsSizeWithoutBeingRead) {
  for (const char* side : {"new", "old"}) {
    SCOPED_TRACE(side);
    test::TempFolder local;
    local.Write("old/keep", "k");
    local.Write("new/keep", "k2");
    // Both copies start small and different; only the side under test is then grown. The other
    // side stays an ordinary file, so the refusal can come from that one size alone.
    local.Write("old/big.bin", "small");
    local.Write("new/big.bin", "small too");
    const fs::path huge = local / side / "big.bin";
    fs::resize_file(huge, uint64_t(1) << 32);
    PatchProject p = Project();
    p.m_strOldFolder = (local / "old").string();
    p.m_strNewFolder = (local / "new").string();
    p.m_strDefaultFolder = p.m_strOldFolder;
    ASSERT_FALSE(CheckBuildSettings(p).has_value());
    FaultyFileSystem files;  // counts the calls
    // The counts are worth something only if the whole run goes through this file system, so both
    // the CDirDiff and RunBuild get this context instead of the fixture's.
    RunContext counted{prompt, log, files};
    CDirDiff diff(counted);
    BuildOutcome outcome = RunBuild(p, diff, counted, sink);
    EXPECT_EQ(outcome.result, 0);
    // The message names the copy that is too large, so for "old" it must give the path in the old
    // folder although the walk goes over the new one.
    EXPECT_EQ(outcome.text, std::string(format_limits::kFileTooLarge) + huge.string());
    EXPECT_EQ(files.Calls(FileOp::kRead), 0);
    EXPECT_EQ(files.Calls(FileOp::kMap), 0);
    EXPECT_TRUE(fs::is_empty(outDir));
  }
}

}  // namespace
}  // namespace tlm
