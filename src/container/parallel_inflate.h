#pragma once
// One gzip member inflated in pieces on several threads. Our writer (container/chunked_gzip.h)
// deflates a document in chunks that start without history and ends every chunk but the last with
// an empty stored block, whose length fields 00 00 FF FF lie on a byte boundary. The bytes after
// each such marker are taken as a possible seam; each piece between two seams is inflated on a
// worker as a raw deflate stream with no history, and counts only when it ends exactly at the next
// seam between two blocks. A marker that is no seam (those bytes inside a block), a piece that
// refers to bytes before its start (a stream flushed with its history kept) or a damaged piece is
// decoded again on the caller's thread, from the last seam proven true, with the history before
// it, until it stands between two blocks at a seam whose piece counted; so a member of any writer
// decodes to the very bytes a serial inflate makes, and fails with the same outcome.
//
// The output goes out in order on the caller's thread; at most a few pieces are held at once.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tlm {

struct PieceInflateResult {
  enum Kind {
    kUnsuitable,  // not a member to inflate in pieces (header, no markers): nothing was emitted
    kDone,        // the member was decoded and its trailer checked; it ends at memberEnd
    kStopped,     // emit answered false
    kDamaged,     // the deflate data or the trailer's check is wrong
    kCutShort,    // the data ended inside the member
  };
  Kind kind = kUnsuitable;
  size_t memberEnd = 0;
  // Pieces taken as the workers made them, and those decoded again on the caller's thread.
  size_t piecesInParallel = 0;
  size_t piecesRedone = 0;
};

// Inflates the gzip member that starts at data[0] (data[0, size) is all the input there is) on
// `workers` threads at most, the caller's among them (which hands the output to `emit` in order;
// at least one worker besides it, at most four); emit answers
// false to stop. Only a member with the plain ten-byte header is taken. Without isa-l (the stub's
// build) every member is unsuitable. `fileMapped`: data is a read-only mapping of a file, whose
// pages are given back to the system behind the pieces emitted (the file's cache keeps them).
PieceInflateResult InflateMemberInPieces(const uint8_t* data, size_t size, unsigned workers,
                                         const std::function<bool(const uint8_t*, size_t)>& emit,
                                         bool fileMapped = false);

}  // namespace tlm
