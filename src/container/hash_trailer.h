#pragma once
// The hash trailer: SHA-256 of the old and of the new content of every record, stored after the
// last record of the patch document (layout in container/patch_format.h and
// docs/patch_format.md). A reader that stops after the counted records, as every reader without
// this code does, never sees it, so a patch with a trailer stays readable everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/patch_format.h"
#include "platform/file_io.h"
#include "platform/sha256.h"

namespace tlm {

// The digests of one record. A new file has no old content: its old digest is all zero.
struct RecordHashes {
  Sha256Digest oldHash{};
  Sha256Digest newHash{};
};

struct HashTrailer {
  uint64_t start = 0;  // document offset of the trailer's first byte: where the records end
  // 1: plain SHA-256 digests; 2: chunked digests (engine/chunked_digest.h).
  uint32_t version = 1;
  std::vector<RecordHashes> records;
};

// The trailer's bytes for `records`, to be written at document offset `start`, as `version`.
std::string EncodeHashTrailer(const std::vector<RecordHashes>& records, uint64_t start,
                              uint32_t version = 1);

// Looks for a trailer at the end of the document in `work` (`size` bytes, body from `bodyPos`,
// `recordCount` records). A trailer counts only when everything holds up: magic, a version this
// reader knows, the record count, a start that lies in the body and makes the trailer end where
// the document ends, and its checksum. Anything else is no trailer (nothing; the document is read
// as one without hashes). An error only when the file cannot be read. The file's position is
// left where it was. The versions known are 1 to `newestVersion`: a reader of version 1 alone
// (as every reader before version 2 was) takes a version 2 trailer for no trailer.
Result<std::optional<HashTrailer>> ReadHashTrailer(
    File& work, uint64_t size, uint64_t bodyPos, uint16_t recordCount,
    uint32_t newestVersion = patch_format::kNewestHashTrailerVersion);

}  // namespace tlm
