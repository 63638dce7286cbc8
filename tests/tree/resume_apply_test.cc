// Applying again: a target that already is the new file is taken as done, so a second apply (or
// one after an interrupted run) completes the update. The hash trailer: digests that catch what
// byte sums cannot, a trailer that does not hold up read as none, and the self-test of a build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "container/hash_trailer.h"
#include "container/patch_format.h"
#include "engine/apply_texts.h"
#include "tree/strings.h"
#include "tree_fixture.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;
namespace pf = patch_format;

class ResumeApplyTest : public test::TreeTest {
 protected:
  std::string appDir = (tmp / "app").string();
  std::string shared = std::string(70000, 'x') + "middle" + std::string(5000, 'y');

  void SetUp() override {
    TreeTest::SetUp();
    tmp.Write("old/changed.bin", "old head" + shared);
    tmp.Write("new/changed.bin", "new head!" + shared + "tail");
    tmp.Write("old/same.txt", "same");
    tmp.Write("new/same.txt", "same");
    SetWriteTime(oldDir + "/same.txt", 130000000000000000);
    SetWriteTime(newDir + "/same.txt", 130000000000000000);
    tmp.Write("new/sub/added.txt", "fresh content");
    tmp.Write("old/swap.txt", "abcdefgh");
    tmp.Write("new/swap.txt", "abcdefgh and more");
  }

  std::string BuildPatch(bool hashes) {
    PatchProject project = Project(hashes ? "hashed.tlm" : "plain.tlm");
    if (auto problem = CheckBuildSettings(project)) ADD_FAILURE() << problem->text;
    BuildExtras extras;
    extras.writeHashes = hashes;
    CDirDiff builder(ctx);
    EXPECT_EQ(RunBuild(project, builder, ctx, sink, {}, extras).result, 1);
    return project.m_strPatchFile;
  }

  void FreshApp() {
    fs::remove_all(appDir);
    fs::copy(oldDir, appDir, fs::copy_options::recursive);
  }

  void ExpectNewTree() {
    for (const char* name : {"changed.bin", "same.txt", "sub/added.txt", "swap.txt"}) {
      EXPECT_EQ(test::ReadText(fs::path(appDir) / name), test::ReadText(fs::path(newDir) / name))
          << name;
    }
  }

  // The uncompressed document of `patch`, as the apply reads it.
  std::string Document(const std::string& patch) {
    CPatchDoc doc(ctx);
    doc.SetPathName(patch);
    EXPECT_EQ(doc.OpenPatch(), 1);
    std::string bytes = test::ReadText(doc.WorkPath());
    doc.ClosePatch();
    return bytes;
  }

  // A plain patch holding `document` uncompressed behind its outer block (readers take a stream
  // without the gzip magic as it stands).
  std::string WritePatch(const std::string& document, const std::string& name) {
    return tmp.Write("out/" + name, std::string(pf::kOuterBlockSize, '\0') + document).string();
  }
};

TEST_F(ResumeApplyTest, ApplyingAgainFinishesTheUpdateAndSaysWhatWasAlreadyNew) {
  for (bool hashes : {true, false}) {
    SCOPED_TRACE(hashes ? "with hashes" : "without hashes");
    const std::string patch = BuildPatch(hashes);

    FreshApp();
    ASSERT_EQ(Apply(appDir, patch).end, ApplyEnd::kDone);
    ExpectNewTree();
    EXPECT_TRUE(lastCounts.upToDateNames.empty());

    // Twice: nothing left to do, every changed and new file is named as already new.
    prompt.Clear();
    ASSERT_EQ(Apply(appDir, patch).end, ApplyEnd::kDone);
    ExpectNewTree();
    EXPECT_EQ(lastCounts.updatedFiles, 0);
    EXPECT_EQ(lastCounts.upToDateNames,
              (std::vector<std::string>{"changed.bin", "sub\\added.txt", "swap.txt"}));
    EXPECT_TRUE(prompt.shown().empty()) << prompt.texts()[0];

    // A tree an interrupted run left half done: some files new, some old.
    FreshApp();
    fs::copy_file(newDir + "/swap.txt", appDir + "/swap.txt", fs::copy_options::overwrite_existing);
    tmp.Write("app/sub/added.txt", "fresh content");
    ASSERT_EQ(Apply(appDir, patch, /*checkOnly=*/true).end, ApplyEnd::kDone);
    ASSERT_EQ(Apply(appDir, patch).end, ApplyEnd::kDone);
    ExpectNewTree();
    EXPECT_EQ(lastCounts.updatedFiles, 1);
    EXPECT_EQ(lastCounts.upToDateNames, (std::vector<std::string>{"sub\\added.txt", "swap.txt"}));

    // A new file's name holding something else is still replaced; a changed file that is neither
    // old nor new is still a problem and nothing changes.
    FreshApp();
    tmp.Write("app/sub/added.txt", "someone else's");
    tmp.Write("app/changed.bin", "neither");
    EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kProblems);
    ASSERT_EQ(lastProblems.size(), 1u);
    EXPECT_EQ(lastProblems[0], std::string(apply_text::kTargetMismatch) + appDir + "/changed.bin" +
                                   std::string(apply_text::kProblemEnd));
    EXPECT_EQ(test::ReadText(appDir + "/sub/added.txt"), "someone else's");
  }
}

TEST_F(ResumeApplyTest, DigestsCatchSwappedBytesThatTheSumsMiss) {
  const std::string hashed = BuildPatch(true);
  const std::string plain = BuildPatch(false);
  // Same size, same byte sum as the old file, other content.
  FreshApp();
  tmp.Write("app/swap.txt", "bacdefgh");
  EXPECT_EQ(Apply(appDir, hashed).end, ApplyEnd::kProblems);
  ASSERT_EQ(lastProblems.size(), 1u);
  EXPECT_EQ(lastProblems[0].rfind(apply_text::kTargetMismatch, 0), 0u) << lastProblems[0];
  EXPECT_EQ(test::ReadText(appDir + "/swap.txt"), "bacdefgh");
  // Without digests the sums cannot tell: the pre-check passes.
  EXPECT_EQ(Apply(appDir, plain, /*checkOnly=*/true).end, ApplyEnd::kDone);
}

TEST_F(ResumeApplyTest, DigestsCatchLiteralBytesForgedToKeepTheSums) {
  for (bool hashes : {true, false}) {
    SCOPED_TRACE(hashes ? "with hashes" : "without hashes");
    std::string document = Document(BuildPatch(hashes));
    // The literal data of the new file: swap two of its bytes, the sum stays.
    size_t at = document.find("fresh content");
    ASSERT_NE(at, std::string::npos);
    std::swap(document[at], document[at + 1]);
    const std::string forged = WritePatch(document, "forged.tlm");

    FreshApp();
    prompt.SetAnswer(QuestionId::kPatchDamaged, true);  // stop
    ApplyOutcome outcome = Apply(appDir, forged);
    if (hashes) {
      EXPECT_NE(outcome.end, ApplyEnd::kDone);
      EXPECT_FALSE(fs::exists(appDir + "/sub/added.txt"));
    } else {
      EXPECT_EQ(outcome.end, ApplyEnd::kDone);  // what the sums alone let through
      EXPECT_EQ(test::ReadText(appDir + "/sub/added.txt"), "rfesh content");
    }
  }
}

TEST_F(ResumeApplyTest, ATrailerThatDoesNotHoldUpIsNone) {
  const std::string patch = BuildPatch(true);
  const std::string document = Document(patch);
  const uint16_t records = 3;
  const size_t length = pf::HashTrailerLength(records);
  ASSERT_GT(document.size(), length);
  const size_t footer = document.size() - pf::kHashFooterSize;
  {
    CPatchDoc doc(ctx);
    doc.SetPathName(patch);
    ASSERT_EQ(doc.OpenPatch(), 1);
    ASSERT_NE(doc.Hashes(), nullptr);
    EXPECT_EQ(doc.Hashes()->start, document.size() - length);
    EXPECT_EQ(doc.Hashes()->records.size(), records);
  }
  struct Case {
    const char* what;
    size_t offset;  // in the document
  } cases[] = {{"magic", footer + pf::kHashFooterMagic + 3},
               {"version", footer + pf::kHashFooterVersion},
               {"count", footer + pf::kHashFooterCount},
               {"start", footer + pf::kHashFooterStart},
               {"checksum", footer + pf::kHashFooterChecksum + 31},
               {"an entry", document.size() - length + 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = document;
    damaged[c.offset] = static_cast<char>(damaged[c.offset] ^ 0x01);
    CPatchDoc doc(ctx);
    doc.SetPathName(WritePatch(damaged, "damaged.tlm"));
    ASSERT_EQ(doc.OpenPatch(), 1);
    EXPECT_EQ(doc.Hashes(), nullptr);
  }
}

TEST_F(ResumeApplyTest, ThePatchOfManyRecordsOpensWithItsLongTrailer) {
  // 1100 records: a trailer of more than 64 KB after the last record.
  for (int i = 0; i < 1100; ++i) tmp.Write("new/many/" + std::to_string(i), "");
  const std::string patch = BuildPatch(true);
  CPatchDoc doc(ctx);
  doc.SetPathName(patch);
  ASSERT_EQ(doc.OpenPatch(), 1) << (prompt.texts().empty() ? "" : prompt.texts().back());
  ASSERT_NE(doc.Hashes(), nullptr);
  EXPECT_EQ(doc.Hashes()->records.size(), 1103u);
}

TEST_F(ResumeApplyTest, ATrailerThatDoesNotBeginWhereTheRecordsEndMarksThePatchDamaged) {
  std::string document = Document(BuildPatch(true));
  const size_t length = pf::HashTrailerLength(3);
  const size_t start = document.size() - length;
  CPatchDoc original(ctx);
  original.SetPathName(tmp.str() + "/out/hashed.tlm");
  ASSERT_EQ(original.OpenPatch(), 1);
  std::vector<RecordHashes> hashes = original.Hashes()->records;
  original.ClosePatch();
  // Sixteen stray bytes after the records, then a trailer that is right in itself.
  std::string moved = document.substr(0, start) + std::string(16, '\0');
  moved += EncodeHashTrailer(hashes, moved.size());
  const std::string patch = WritePatch(moved, "moved.tlm");

  FreshApp();
  EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kProblems);
  ASSERT_EQ(lastProblems.size(), 1u);
  EXPECT_EQ(lastProblems[0], std::string(apply_text::kTrailerMisplaced) + patch +
                                 std::string(apply_text::kProblemEnd));
  EXPECT_EQ(test::ReadText(appDir + "/changed.bin"), test::ReadText(oldDir + "/changed.bin"));
}

TEST_F(ResumeApplyTest, SelfTestPassesAGoodPatchAndRefusesOneThatDoesNotMakeTheNewTree) {
  PatchProject project = Project();
  ASSERT_FALSE(CheckBuildSettings(project));
  tmp.Write("old/gone.txt", "only in the old tree");
  dirDiff.AddDeleteName(oldDir + "/gone.txt");
  BuildExtras extras;
  extras.verify = true;
  BuildOutcome built = RunBuild(project, dirDiff, ctx, sink, {}, extras);
  ASSERT_EQ(built.result, 1) << built.text;
  EXPECT_TRUE(fs::exists(project.m_strPatchFile));

  // The new folder moved on after the build: the patch no longer makes it.
  tmp.Write("new/swap.txt", "abcdefgh and less");
  std::string failure = VerifyBuiltPatch(project, ctx, sink);
  EXPECT_NE(failure.find(std::string(text::kSelfTestDiffers) + newDir + "/swap.txt"),
            std::string::npos)
      << failure;
  // Nothing of the self-test is left beside the patch.
  for (const auto& entry : fs::directory_iterator(outDir)) {
    EXPECT_EQ(entry.path().filename(), "fix.tlm");
  }
}

}  // namespace
}  // namespace tlm
