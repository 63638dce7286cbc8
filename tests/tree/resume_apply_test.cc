// Applying again: a target that already is the new file is taken as done, so a second apply (or
// one after an interrupted run) completes the update. The hash trailer: digests that catch what
// byte sums cannot, a trailer that does not hold up read as none, and the self-test of a build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "container/hash_trailer.h"
#include "container/patch_format.h"
#include "engine/apply_texts.h"
#include "support/chunked_reference.h"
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

// Contents larger than one chunk: the trailer's second version, whose chunked digests the apply
// works out on several cores, beside an empty file and a file that shrinks to nothing.
class ChunkedTrailerTest : public ResumeApplyTest {
 protected:
  std::string oldLarge, newLarge;

  void SetUp() override {
    ResumeApplyTest::SetUp();
    ctx.workers = 4;
    std::mt19937 rng(11);
    oldLarge.resize((size_t{5} << 19) + 777);  // 2.5 MiB and a bit: no whole number of chunks
    for (char& c : oldLarge) c = static_cast<char>(rng() % 5 == 0 ? rng() : 'a' + rng() % 3);
    newLarge = oldLarge;
    newLarge[100] ^= 1;
    newLarge.insert(size_t{3} << 19, "inserted in the second chunk");
    tmp.Write("old/large.bin", oldLarge);
    tmp.Write("new/large.bin", newLarge);
    tmp.Write("new/empty.txt", "");
    tmp.Write("old/shrinks.txt", "to nothing");
    tmp.Write("new/shrinks.txt", "");
  }

  void ExpectNewLargeTree() {
    ExpectNewTree();
    EXPECT_TRUE(test::ReadText(appDir + "/large.bin") == newLarge);
    EXPECT_EQ(test::ReadText(appDir + "/empty.txt"), "");
    EXPECT_EQ(test::ReadText(appDir + "/shrinks.txt"), "");
  }

  // The trailer of `patch`, and the index of the large file's record in it.
  HashTrailer Trailer(const std::string& patch, size_t* large) {
    CPatchDoc doc(ctx);
    doc.SetPathName(patch);
    EXPECT_EQ(doc.OpenPatch(), 1);
    if (doc.Hashes() == nullptr) {
      ADD_FAILURE() << "no trailer";
      return {};
    }
    HashTrailer trailer = *doc.Hashes();
    const Sha256Digest newDigest = test::ChunkedDigestByHand(newLarge);
    *large = std::find_if(trailer.records.begin(), trailer.records.end(),
                          [&](const RecordHashes& r) { return r.newHash == newDigest; }) -
             trailer.records.begin();
    EXPECT_LT(*large, trailer.records.size()) << "the large file's digest is not there";
    return trailer;
  }

  // `patch` with its trailer replaced by `records` as `version`.
  std::string WithTrailer(const std::string& patch, const std::vector<RecordHashes>& records,
                          uint32_t version, const std::string& name) {
    std::string document = Document(patch);
    const size_t start = document.size() - pf::HashTrailerLength(records.size());
    return WritePatch(document.substr(0, start) + EncodeHashTrailer(records, start, version), name);
  }
};

TEST_F(ChunkedTrailerTest, LargeContentsGetTheSecondVersionWhichOlderReadersTakeForNone) {
  // Without a content of more than one chunk the trailer stays at the version every reader knows.
  {
    fs::remove(oldDir + "/large.bin");
    fs::remove(newDir + "/large.bin");
    const std::string small = BuildPatch(true);
    CPatchDoc doc(ctx);
    doc.SetPathName(small);
    ASSERT_EQ(doc.OpenPatch(), 1);
    ASSERT_NE(doc.Hashes(), nullptr);
    EXPECT_EQ(doc.Hashes()->version, 1u);
    fs::remove(small);
    tmp.Write("old/large.bin", oldLarge);
    tmp.Write("new/large.bin", newLarge);
  }
  const std::string patch = BuildPatch(true);
  size_t large = 0;
  const HashTrailer trailer = Trailer(patch, &large);
  EXPECT_EQ(trailer.version, 2u);
  ASSERT_LT(large, trailer.records.size());
  EXPECT_EQ(trailer.records[large].oldHash, test::ChunkedDigestByHand(oldLarge));

  FreshApp();
  ASSERT_EQ(Apply(appDir, patch).end, ApplyEnd::kDone);
  ExpectNewLargeTree();

  // A reader that knows the first version only (as every earlier one) finds no trailer and
  // applies the patch by its sums.
  FreshApp();
  CPatchDoc doc(ctx);
  doc.SetPathName(patch);
  doc.SetNewestTrailerVersion(1);
  ASSERT_EQ(doc.OpenPatch(), 1);
  EXPECT_EQ(doc.Hashes(), nullptr);
  CDirDiff applier(ctx);
  EXPECT_EQ(applier.ApplyPatch(doc, appDir, false, "bak", sink, false), 1);
  doc.ClosePatch();
  ExpectNewLargeTree();
}

TEST_F(ChunkedTrailerTest, ADamagedChunkedDigestIsRefusedBeforeAnythingChanges) {
  const std::string patch = BuildPatch(true);
  size_t large = 0;
  const HashTrailer trailer = Trailer(patch, &large);
  ASSERT_LT(large, trailer.records.size());

  // The rebuilt file does not give the new digest: the patch is damaged, the target stays.
  std::vector<RecordHashes> records = trailer.records;
  records[large].newHash[17] ^= 0x20;
  FreshApp();
  prompt.SetAnswer(QuestionId::kPatchDamaged, true);  // stop
  EXPECT_NE(Apply(appDir, WithTrailer(patch, records, 2, "new-digest.tlm")).end, ApplyEnd::kDone);
  EXPECT_TRUE(test::ReadText(appDir + "/large.bin") == oldLarge);

  // The old file does not give the old digest: the pre-check says so.
  records = trailer.records;
  records[large].oldHash[0] ^= 0x01;
  FreshApp();
  EXPECT_EQ(Apply(appDir, WithTrailer(patch, records, 2, "old-digest.tlm")).end,
            ApplyEnd::kProblems);
  ASSERT_EQ(lastProblems.size(), 1u);
  EXPECT_EQ(lastProblems[0], std::string(apply_text::kTargetMismatch) + appDir + "/large.bin" +
                                 std::string(apply_text::kProblemEnd));

  // Two bytes of the target's second chunk swapped: size and sum stay, its digest does not.
  FreshApp();
  std::string swapped = oldLarge;
  size_t at = size_t{3} << 19;
  while (swapped[at] == swapped[at + 1]) ++at;
  std::swap(swapped[at], swapped[at + 1]);
  tmp.Write("app/large.bin", swapped);
  EXPECT_EQ(Apply(appDir, patch).end, ApplyEnd::kProblems);
  ASSERT_EQ(lastProblems.size(), 1u);
  EXPECT_EQ(lastProblems[0].rfind(apply_text::kTargetMismatch, 0), 0u) << lastProblems[0];
}

TEST_F(ChunkedTrailerTest, ATrailerOfTheFirstVersionIsReadAsPlainDigests) {
  // A patch that carries plain SHA-256 digests of its large contents (the first version, as
  // earlier builds wrote it) applies as it always did.
  const std::string patch = BuildPatch(true);
  size_t large = 0;
  const HashTrailer trailer = Trailer(patch, &large);
  ASSERT_LT(large, trailer.records.size());
  std::vector<RecordHashes> plain = trailer.records;
  plain[large].oldHash = Sha256::Of(oldLarge.data(), oldLarge.size());
  plain[large].newHash = Sha256::Of(newLarge.data(), newLarge.size());
  FreshApp();
  ASSERT_EQ(Apply(appDir, WithTrailer(patch, plain, 1, "plain.tlm")).end, ApplyEnd::kDone);
  ExpectNewLargeTree();
  ASSERT_EQ(Apply(appDir, WithTrailer(patch, plain, 1, "plain.tlm")).end, ApplyEnd::kDone);
  EXPECT_EQ(lastCounts.updatedFiles, 0);  // the second time every target is already new

  // The chunked digests under the first version's number are no plain digests of these files.
  FreshApp();
  EXPECT_EQ(Apply(appDir, WithTrailer(patch, trailer.records, 1, "mislabelled.tlm")).end,
            ApplyEnd::kProblems);
  EXPECT_TRUE(test::ReadText(appDir + "/large.bin") == oldLarge);
}

}  // namespace
}  // namespace tlm
