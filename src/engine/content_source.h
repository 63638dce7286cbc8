#pragma once
// ContentSource: where a record's new content comes from when it is not in the first format's
// work file. A record of the second format (engine/patch2_content.h) carries one; the applier
// (CFilePatch::Apply, CheckRebuild) then writes the rebuilt file through it instead of from the
// record's pieces, and every check around the rebuild (the target measured, the rebuilt file
// measured against the record's size, sum and digest, the replacement) stays the same.

#include "engine/rebuild.h"
#include "platform/file_io.h"

namespace tlm {

class CFilePatch;

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // Writes the new content of `record` into `out` (created for it at the new size, standing at
  // its start), reading the record's own old file from `ownOld` (the verified target; null for a
  // new file) and measuring what it writes into `*measured`. Damaged pieces set `*damaged`.
  virtual Status Write(const CFilePatch& record, File* ownOld, File& out, const RebuildHooks& hooks,
                       bool* damaged, MeasuredContent* measured) = 0;
  // Whether the content is read from streams that other records read too, at their places: such
  // a record is rebuilt with no other at work. Else any thread may write it at any time.
  virtual bool ReadsSharedStreams() const { return true; }
  // The bytes it deflates while it writes (a gzip file made again): about a hundred times the
  // work of copying as many bytes.
  virtual uint64_t DeflatedBytes() const { return 0; }
};

}  // namespace tlm
