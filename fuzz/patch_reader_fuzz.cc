// Fuzz target: bytes -> a plain patch file (outer block, numbered parts, gzip stream, header,
// records) opened with CPatchDoc::OpenPatch, every record read as `tlm info` reads them, and the
// patch closed. Fails on a sanitizer report, on working files left in the temporary folder, and
// on a record count that disagrees with the header.

#include <cstddef>
#include <cstdint>

#include "container/patch_doc.h"
#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "fuzz_support.h"

namespace {

// The reader follows the document's sizes when it decompresses and never holds the pieces, so
// only the screen's own inflating (in memory) is bounded (see fuzz/README.md).
constexpr tlm::fuzz::ScreenLimits kLimits{
    .maxDocumentBytes = 64u << 20,
    .maxNewSize = UINT64_MAX,
    .maxTotalNewSize = UINT64_MAX,
    .maxPieces = UINT64_MAX,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tlm;
  namespace fz = tlm::fuzz;
  if (!fz::WithinLimits(data, size, kLimits)) return -1;
  const fz::fs::path folder = fz::PrivateRoot() / "in";
  std::string patch = fz::WritePatchFiles(folder, "fix.tlm", data, size);

  fz::AutoPrompt prompt;  // a missing part is not supplied
  LogFile log;
  RunContext ctx{prompt, log};
  {
    CPatchDoc doc(ctx);
    doc.SetPathName(patch);
    if (doc.OpenPatch() == 1) {
      if (doc.Header().fileRecords != doc.GetFileRecords()) {
        fz::Fail("header record count differs from GetFileRecords");
      }
      RecordReader reader(doc.PatchFile(), doc.GetFileRecords(), ctx);
      for (CFilePatch record(ctx); reader.Next(record) == 1;) {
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
