// The self-test after a build: the finished patch is applied to a scratch copy of the old files
// it changes (and of those it deletes), exactly as a user's apply would run, and every file it
// writes is compared with the new folder byte for byte.

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/patch_doc.h"
#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "platform/private_temp_dir.h"
#include "platform/stored_name.h"
#include "tree/build_run.h"
#include "tree/patch2_records_source.h"
#include "tree/strings.h"

namespace tlm {
namespace {

// Collects what the apply would show and answers its questions so that the run stops at the
// first file that does not apply; a cancel question goes to the person running the build.
class SelfTestPrompt : public UserPrompt {
 public:
  explicit SelfTestPrompt(UserPrompt& person) : m_person(person) {}
  void Message(std::string_view text, std::string_view, PromptIcon, PromptOwner) override {
    m_said += std::string(text) + "\n";
  }
  bool AskYesNo(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                PromptOwner owner) override {
    if (id == QuestionId::kCancelApply) return m_person.AskYesNo(id, text, caption, icon, owner);
    m_said += std::string(text) + "\n";
    return true;  // stop
  }
  bool AskOkCancel(QuestionId, std::string_view text, std::string_view, PromptIcon,
                   PromptOwner) override {
    m_said += std::string(text) + "\n";
    return false;
  }
  const std::string& Said() const { return m_said; }

 private:
  UserPrompt& m_person;
  std::string m_said;
};

bool SameContent(const std::string& a, const std::string& b) {
  auto fileA = File::Open(a, OpenMode::kRead);
  auto fileB = File::Open(b, OpenMode::kRead);
  if (!fileA || !fileB) return false;
  std::vector<uint8_t> bufA(kTransferChunk), bufB(kTransferChunk);
  for (;;) {
    size_t gotA = 0, gotB = 0;
    if (!fileA->Read(bufA.data(), bufA.size(), &gotA)) return false;
    // Fill the second buffer to the same length (a short read is not a difference).
    while (gotB < gotA) {
      size_t more = 0;
      if (!fileB->Read(bufB.data() + gotB, gotA - gotB, &more)) return false;
      if (more == 0) break;
      gotB += more;
    }
    if (gotA != gotB || std::memcmp(bufA.data(), bufB.data(), gotA) != 0) return false;
    if (gotA == 0) {
      size_t extra = 0;
      return fileB->Read(bufB.data(), 1, &extra) && extra == 0;
    }
  }
}

// Copies `from` to `to`, making the missing folders of `to`.
Status CopyFileTo(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  if (ec)
    return Status::Error(ErrorKind::kIo, std::string(text::kSelfTestCopyFailed) + to.string());
  auto source = File::Open(from, OpenMode::kRead);
  if (!source) return source.status();
  auto size = source->Size();
  if (!size) return size.status();
  auto target = File::Open(to, OpenMode::kCreate, 0600);
  if (!target) return target.status();
  Status st = CopyBytes(*source, *target, *size);
  Status closed = target->Close();
  return st ? closed : st;
}

}  // namespace

std::string VerifyBuiltPatch(const PatchProject& project, RunContext& ctx, ProgressSink& sink) {
  SelfTestPrompt prompt(ctx.prompt);
  LogFile quietLog;
  RunContext testCtx{prompt, quietLog, ctx.files};
  auto fail = [&](std::string_view why, const std::string& detail) {
    std::string text = std::string(text::kSelfTestFailed) + std::string(why) + detail;
    if (!prompt.Said().empty()) text += "\n\n" + prompt.Said();
    return text;
  };

  std::filesystem::path parent = std::filesystem::path(project.m_strPatchFile).parent_path();
  auto scratch = PrivateTempDir::Create(ctx.files, parent, ".trelmont-selftest-");
  if (!scratch) return fail(text::kSelfTestCopyFailed, scratch.message());
  const std::string folder = scratch->path().string();

  CPatchDoc doc(testCtx);
  doc.SetPathName(project.m_strPatchFile);
  if (doc.OpenPatch() != 1) return fail(text::kSelfTestNotApplied, project.m_strPatchFile);

  // The old files the records change and the files the patch deletes, as the user has them.
  const std::string oldFolder = NormaliseFolder(project.m_strOldFolder);
  const std::string newFolder = NormaliseFolder(project.m_strNewFolder);
  std::vector<std::filesystem::path> written;
  std::unique_ptr<RecordSource> reader = OpenPatchRecords(doc, testCtx, folder, false, false);
  if (!reader) return fail(text::kSelfTestNotApplied, project.m_strPatchFile);
  bool failed = false;
  for (CFilePatch record(testCtx); reader->Index() < reader->Count();) {
    if (reader->Next(record) != 1) {
      failed = true;
      break;
    }
    auto relative = RelativePathFromStoredName(record.m_strName);
    if (!relative) return fail(text::kSelfTestNotApplied, relative.message());
    written.push_back(*relative);
    if (record.m_bNewFile) continue;
    if (Status st = CopyFileTo(oldFolder / *relative, folder / *relative); !st) {
      return fail(text::kSelfTestCopyFailed, st.message());
    }
  }
  if (failed) return fail(text::kSelfTestNotApplied, project.m_strPatchFile);
  // The other old files the records copy from (second format), as the user has them.
  for (const std::string& name : reader->OtherSourceNames()) {
    auto relative = RelativePathFromStoredName(name);
    if (!relative) return fail(text::kSelfTestNotApplied, relative.message());
    if (Status st = CopyFileTo(oldFolder / *relative, folder / *relative); !st) {
      return fail(text::kSelfTestCopyFailed, st.message());
    }
  }
  std::vector<std::filesystem::path> deleted;
  for (const std::string& name : doc.Header().deleteNames) {
    auto relative = RelativePathFromStoredName(name);
    if (!relative) return fail(text::kSelfTestNotApplied, relative.message());
    deleted.push_back(*relative);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(oldFolder / *relative, ec)) continue;
    if (Status st = CopyFileTo(oldFolder / *relative, folder / *relative); !st) {
      return fail(text::kSelfTestCopyFailed, st.message());
    }
  }

  sink.SetStatusText(text::kSelfTestRunning);
  CDirDiff applier(testCtx);
  if (applier.ApplyPatch(doc, folder, false, "bak", sink) != 1) {
    std::string problems;
    for (int i = 0; i < applier.GetProblemCount(); ++i) problems += applier.GetProblem(i);
    return fail(text::kSelfTestNotApplied, project.m_strPatchFile + "\n" + problems);
  }
  doc.ClosePatch();

  for (const auto& relative : written) {
    if (!SameContent(folder + "/" + relative.string(), newFolder + "/" + relative.string())) {
      return fail(text::kSelfTestDiffers, newFolder + "/" + relative.string());
    }
  }
  for (const auto& relative : deleted) {
    std::error_code ec;
    if (std::filesystem::exists(folder / relative, ec)) {
      return fail(text::kSelfTestDiffers, oldFolder + "/" + relative.string());
    }
  }
  return {};
}

}  // namespace tlm
