#pragma once
// Finding the outer block of a patch file: at its start for a plain patch, behind the stub
// program and the marker for a self-extracting one. The stub reading its own file, `tlm info`,
// `tlm verify` and the reassembly of parts all find it here.
//
// No length of the stub is stored anywhere, and the stub's own bytes hold the marker text (the
// finder needs it), so a marker is accepted only when what follows it holds up:
//   - the outer block is plausible: (0, 0) for an unsplit patch, or a part count of at least 1
//     with a part size equal to the length of this first file (a split first file is exactly
//     one part long);
//   - the gzip magic (1F 8B 08, no reserved flag bits) follows the block;
//   - the start of the stream inflates to the patch document's magic text (as far as this file
//     holds the stream; a split patch may keep only a few bytes of it in the first file).
// The search starts where the stub ends when the file begins with an ELF program (the end of its
// headers, segments and sections), else at the start, and takes the first marker that holds up;
// a stub of any other kind (foreign bytes in front, decoy markers among them) is read the same way.

#include <cstdint>
#include <optional>

#include "platform/file_io.h"
#include "platform/status.h"

namespace tlm {

struct OuterBlockLocation {
  uint64_t blockOffset = 0;     // where the 8-byte outer block begins
  bool selfExtracting = false;  // the block follows a stub and the marker
  uint32_t partCount = 0;       // the block's fields
  uint32_t partSize = 0;
};

// The payload of a self-extracting patch: nothing when no marker in `file` holds up. Fails only
// when the file cannot be read.
Result<std::optional<OuterBlockLocation>> FindSelfExtractPayload(File& file);

// The outer block of the first file of a patch: at offset 0 when the file begins with a block
// and the gzip magic, else the payload of a self-extracting patch, else nothing (the caller reads
// the file as a plain patch and fails on it with its usual messages).
Result<std::optional<OuterBlockLocation>> LocateOuterBlock(File& file);

// The end of the ELF program at the start of `file` (0 when it is none): where a stub that we
// built ends and its marker begins.
uint64_t ElfImageEnd(File& file);

}  // namespace tlm
