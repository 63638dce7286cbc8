#pragma once
// Rebuilding one file: the new content of a record written from its pieces into the rebuilt file
// and measured while it is written (size, byte sum and, when the record carries digests, SHA-256
// or the chunked digest, engine/chunked_digest.h),
// so that neither the apply nor the check has to read the rebuilt file again.
//
// The file is written front to back, 256 KiB at a time: each stretch is put together from the
// pieces that write into it, in the order the format gives them (old pieces, then new pieces; a
// later piece writes over an earlier one where they overlap), then measured and written. One write
// per stretch, one positional read per piece and stretch, no seek. This needs to know how far old
// pieces reach back over the ones before them (CFilePatch::StoredPieces::oldReachBack, from the
// reader). Pieces that reach back so far, and are so many, that looking at the ones held for every
// stretch would cost more than writing the file, or that were never checked by the reader, are
// laid over one another whole: in memory for a file up to 16 MiB, else at their places in the
// file, which is then read back to be measured.

#include <cstdint>
#include <functional>

#include "engine/file_patch.h"
#include "platform/file_io.h"
#include "platform/sha256.h"

namespace tlm {

// What a file holds, measured as the applier measures it.
struct MeasuredContent {
  uint64_t size = 0;
  uint32_t sum = 0;
  Sha256Digest hash{};  // only when measured with digests
};

// Reads `file` from its current position to its end, adding up what the checks compare. With
// `withHash` the digest is computed too, the way `way` says. Reading stops after `limit` bytes: a
// file measured against an expected size need not be read beyond one byte more than that, and
// MeasureContentAt takes a read that ends at that size as the end of the file (no further read
// asks for it).
Status MeasureContent(File& file, bool withHash, MeasuredContent* measured,
                      uint64_t limit = UINT64_MAX, DigestWay way = {});
// The same from the file's start, with positional reads that leave its position alone: another
// thread may read the file meanwhile. A chunked digest of a file of more than one chunk is worked
// out on several threads, each reading chunks of its own.
Status MeasureContentAt(File& file, bool withHash, MeasuredContent* measured,
                        uint64_t limit = UINT64_MAX, DigestWay way = {});

struct RebuildHooks {
  // Called with the number of piece bytes written, batch by batch (progress, cancel polling).
  std::function<void(size_t)> onChunk;
  // Called with the number and the piece of every new piece written (the log).
  std::function<void(size_t, const CNewPatch&)> onNewPiece;
  // The rebuilt file is to stay (an apply, not a check): a large one is started on its way to
  // the disk while it is written.
  bool startWriteback = false;
};

// Writes the pieces of `record` into `out`, a file created for it (by CreateZeroFile) and standing
// at its start: old pieces from `oldFile` (the verified target, read at the pieces' offsets; null
// when the record has no old pieces) and new pieces from the work file `work`, whose position is
// left alone. `*measured` receives what was written, with the digest when the record carries
// digests. A piece outside the old file, the new size or the work file sets `*damaged` and stops.
Status RebuildContent(const CFilePatch& record, File* oldFile, File& work, File& out,
                      const RebuildHooks& hooks, bool* damaged, MeasuredContent* measured);

// Whether RebuildContent writes `record` front to back, stretch by stretch, rather than laying its
// pieces over one another whole.
bool RebuildsStretchByStretch(const CFilePatch& record);

// Whether RebuildContent moves the position of the work file (it writes the pieces at their places
// in the file rather than stretch by stretch or in memory): no other rebuild may read the work
// file meanwhile. Every other rebuild reads it at offsets only.
bool RebuildMovesWorkFile(const CFilePatch& record);

// Whether `measured` is the record's new content (size, sum and, when it has them, digest).
bool IsRecordNewContent(const CFilePatch& record, const MeasuredContent& measured);

}  // namespace tlm
