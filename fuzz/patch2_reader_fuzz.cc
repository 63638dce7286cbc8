// Fuzz target: bytes -> a plain patch of the second format (outer block, then the stream) opened
// with CPatchDoc::OpenPatch, every record read from the directory and rebuilt from the piece
// streams into a scratch file (the own old file and the other sources taken from a folder of a
// few old files), and the patch closed. Fails on a sanitizer report, on working files left in
// the temporary folder, and on a record count that disagrees with the header.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "container/patch_doc.h"
#include "engine/file_patch.h"
#include "engine/rebuild.h"
#include "fuzz_support.h"
#include "patch2_screen.h"
#include "tree/patch2_records_source.h"

namespace {

namespace fz = tlm::fuzz;

constexpr fz::ScreenLimits kLimits{
    .maxDocumentBytes = 16u << 20,
    .maxNewSize = 1u << 20,
    .maxTotalNewSize = 8u << 20,
    .maxPieces = 32u << 20,  // bytes the records take of the three streams
};

// The old files the records may read: the name each record's own old file is looked for at
// (its name inside this folder) and the sources.
const fz::fs::path& OldFolder() {
  static const fz::fs::path folder = [] {
    fz::fs::path made = fz::PrivateRoot() / "old";
    fz::fs::create_directories(made / "sub");
    std::ofstream(made / "a.txt") << std::string(3000, 'a') << "the old text\n";
    std::ofstream(made / "sub" / "b.dll") << std::string(5000, '\x90') << "code";
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tlm;
  if (!fz::IsSecondFormat(data, size)) return -1;
  if (!fz::SecondFormatWithinLimits(data, size, kLimits)) return -1;
  const fz::fs::path folder = fz::PrivateRoot() / "in";
  std::string patch = fz::WritePatchFiles(folder, "fix.tlm", data, size);
  const fz::fs::path& old = OldFolder();

  fz::AutoPrompt prompt;
  LogFile log;
  RunContext ctx{prompt, log};
  {
    CPatchDoc doc(ctx);
    doc.SetPathName(patch);
    if (doc.OpenPatch() == 1) {
      if (doc.Header().fileRecords != doc.GetFileRecords()) {
        fz::Fail("header record count differs from GetFileRecords");
      }
      Patch2RecordSource records(doc, ctx, old.string(), /*pieces=*/true);
      if (records.Open()) {
        const fz::fs::path scratch = fz::PrivateRoot() / "rebuilt";
        for (CFilePatch record(ctx); records.Index() < records.Count();) {
          const int index = records.Index();
          if (records.Next(record) != 1) break;
          (void)records.CheckOtherSources(index, record);
          auto own = File::Open(old / "a.txt", OpenMode::kRead);
          auto out = File::Open(scratch, OpenMode::kCreateReadWrite, 0600);
          if (!out) fz::Fail("cannot make the scratch file");
          bool damaged = false;
          MeasuredContent measured;
          Status st = record.m_pContent->Write(record, own && !record.m_bNewFile ? &*own : nullptr,
                                               *out, {}, &damaged, &measured);
          if (st && measured.size != record.m_nNewSize) {
            fz::Fail("a record rebuilt to another size than it states");
          }
        }
      }
      doc.ClosePatch();
    }
  }
  std::error_code ec;
  if (!fz::fs::is_empty(fz::CoreTempFolder(), ec)) {
    fz::Fail("working files left in the temporary folder after the patch was closed");
  }
  return 0;
}
