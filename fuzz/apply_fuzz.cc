// Fuzz target: bytes -> a patch applied in process (RunApply with fixed answers and a silent
// progress sink) to a sandbox folder of a few old files. The sandbox lies in a parent folder that
// also holds a sentinel file; the target fails when anything outside the sandbox changed (the
// sentinel, new or removed entries beside it, the patch files, the temporary folder left
// non-empty), when a refused run or a check-only run changed the sandbox, or when a hidden rebuilt
// file is left in the sandbox.
//
// Input: one byte of options, then the patch as one byte stream (see WritePatchFiles).
//   bit 0  back up files before changing them
//   bit 1  answer to "the file was modified": Yes stops the run, No skips the file
//   bit 2  answer to "the record cannot be applied correctly": Yes stops, No skips
//   bit 3  check only (verify)
//   bit 4  the sandbox holds backup names that are links out of it (a symbolic and a hard link)
//
// With TLM_FUZZ_DUMP_OLD=<folder> in the environment the target writes the sandbox's old files
// into <folder> and exits, so that the seed script builds its patches against the same files.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "fuzz_support.h"
#include "patch2_screen.h"
#include "tree/apply_run.h"

namespace {

namespace fz = tlm::fuzz;
namespace fs = std::filesystem;

// The apply refuses pieces that cannot describe their file and follows the document's sizes
// when it decompresses, but a valid record may still describe a file of gigabytes (old pieces
// copying a small old file again and again): the sizes stay bounded so that a run writes little
// (see fuzz/README.md).
constexpr fz::ScreenLimits kLimits{
    .maxDocumentBytes = 16u << 20,
    .maxNewSize = 1u << 20,
    .maxTotalNewSize = 8u << 20,
    .maxPieces = 1u << 20,
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fz::Fail("cannot write " + path.string());
}

// The old files every apply starts from (regular files only).
void WriteOldFiles(const fs::path& folder) {
  fs::create_directories(folder / "sub");
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the old text\n";
  WriteFile(folder / "a.txt", text);
  std::string binary(3000, '\0');
  uint32_t x = 12345;
  for (char& c : binary) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  WriteFile(folder / "sub" / "b.dll", binary);
  WriteFile(folder / "旧文件.txt", "中文名称的旧文件\n");
  WriteFile(folder / "gone.txt", "to be removed\n");
  WriteFile(folder / "empty.dat", "");
}

// Makes the sandbox afresh: the old files and the links a user's folder may hold.
void ResetSandbox(const fs::path& parent, const fs::path& sandbox, bool backupLinks) {
  if (fs::exists(sandbox)) fz::RemoveTree(sandbox);
  fs::create_directories(sandbox);
  WriteOldFiles(sandbox);
  fs::create_symlink("../sentinel.txt", sandbox / "out.txt");
  fs::create_directory_symlink("..", sandbox / "up");
  if (backupLinks) {
    fs::create_symlink("../victim.bak", sandbox / "a.bak");
    fs::create_hard_link(parent / "hard-outside.dat", sandbox / "sub" / "b.bak");
  }
}

struct Sandbox {
  fs::path parent, sandbox, patchFolder;
};

const Sandbox& Setup() {
  static const Sandbox s = [] {
    Sandbox made;
    made.parent = fz::PrivateRoot() / "parent";
    made.sandbox = made.parent / "sandbox";
    made.patchFolder = fz::PrivateRoot() / "in";
    fs::create_directories(made.parent);
    WriteFile(made.parent / "sentinel.txt", "the sentinel outside the folder being updated\n");
    WriteFile(made.parent / "hard-outside.dat", "a file outside, hard linked from inside\n");
    return made;
  }();
  return s;
}

// A hidden rebuilt file left beside a target.
std::string LeftoverRebuilt(const fz::TreeState& state) {
  for (const auto& [name, entry] : state) {
    if (fs::path(name).filename().string().rfind(".TrelmontTemp", 0) == 0) return name;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dump = std::getenv("TLM_FUZZ_DUMP_OLD")) {
    WriteOldFiles(dump);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tlm;
  if (size < 1) return -1;
  const uint8_t options = data[0];
  ++data;
  --size;
  if (!fz::WithinLimits(data, size, kLimits)) return -1;
  if (!fz::SecondFormatWithinLimits(data, size, kLimits)) return -1;

  const Sandbox& s = Setup();
  ResetSandbox(s.parent, s.sandbox, options & 16);
  std::string patch = fz::WritePatchFiles(s.patchFolder, "fix.tlm", data, size);
  const fz::TreeState outsideBefore = fz::Snapshot(fz::PrivateRoot(), "parent/sandbox");
  const fz::TreeState insideBefore = fz::Snapshot(s.sandbox);

  fz::AutoPrompt prompt;
  prompt.answers[QuestionId::kFileModified] = options & 2;
  prompt.answers[QuestionId::kPatchDamaged] = options & 4;
  LogFile log;
  RunContext ctx{prompt, log};
  NullProgressSink sink;
  ApplySettings settings;
  settings.m_strApplyFolder = s.sandbox.string();
  settings.m_strPatchFile = patch;
  settings.m_bBackup = options & 1;
  const bool checkOnly = options & 8;
  ApplyOutcome outcome;
  {
    CDirDiff dirDiff(ctx);
    outcome = RunApply(settings, dirDiff, ctx, sink, checkOnly, FrontEnd::kCommandLine);
  }

  std::string outside =
      fz::Difference(outsideBefore, fz::Snapshot(fz::PrivateRoot(), "parent/sandbox"));
  if (!outside.empty()) fz::Fail("the apply changed something outside the sandbox:\n" + outside);
  const fz::TreeState insideAfter = fz::Snapshot(s.sandbox);
  const bool refused = outcome.end == ApplyEnd::kProblems || outcome.end == ApplyEnd::kOpenFailed ||
                       outcome.end == ApplyEnd::kInputError;
  if (refused || checkOnly) {
    std::string inside = fz::Difference(insideBefore, insideAfter);
    if (!inside.empty()) {
      fz::Fail(std::string(checkOnly ? "a check-only run" : "a refused apply") +
               " changed the sandbox:\n" + inside);
    }
  }
  if (std::string left = LeftoverRebuilt(insideAfter); !left.empty()) {
    fz::Fail("a rebuilt file was left in the sandbox: " + left);
  }
  return 0;
}
