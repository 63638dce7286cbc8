#pragma once
// The fine builder (`tlm build --builder fine`): old pieces from a hash index of every old
// position, grown over short changed stretches, and small new pieces for the bytes that differ;
// see fine_builder.cc. CFilePatch::Build runs it after the classic rules and keeps the record
// that compresses smaller.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlm {

struct FinePiece {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct FinePieces {
  // Old pieces as triples: old offset, new offset, length; in new-file order, not overlapping.
  std::vector<uint32_t> oldPieces;
  // New pieces, none empty and none overlapping another, in offset order. Together with the old
  // pieces they cover the new content; a new piece may lie over an old piece.
  std::vector<FinePiece> newPieces;
};

// The deflate level of the patch document of a fine build (CPatchDoc::SetCompressionLevel):
// level 11 packed the documents of the openssl and postgresql updates 1.2 and 2.4 percent smaller
// than level 6, but at 10 to 14 MB/s against 65 MB/s on one thread, and on a shared machine the
// second thread often finds no free core; level 10 packs them within 0.03 percent of level 11 in
// about 14 percent less time (postgresql's fine build 0.64 -> 0.60 s on 4 cores). It is given to
// as much of the document as the build's time allows (FineDocumentSlowBytes: a 24th of the old
// and new bytes of the changed files, in whole chunks; with 3 or 4 of its 8 chunks the postgresql
// build took 2.9 to 3.1 times the classic build's time at a load of 4 on two cores, with 2 of them
// 2.4 times), and not at all to a document above kFineDocumentLevelUpTo, whose build the fine
// builder already takes close to three times the classic build's time (the llvm pair's document
// is 102 MB).
inline constexpr int kFineDocumentLevel = 10;
inline constexpr uint64_t kFineDocumentLevelUpTo = uint64_t(32) << 20;
inline uint64_t FineDocumentSlowBytes(uint64_t changedBytes) {
  return changedBytes / 24;
}

// Files above this size are left to the classic rules.
inline constexpr size_t kFineBuilderMaxSize = size_t(256) << 20;

// The fine pieces of a changed file. `stop`, when given, is looked at every MiB of the old content
// indexed and of the new content searched, from whichever thread runs the search: once it reads
// true the search ends early, and the pieces returned are to be thrown away.
FinePieces BuildFinePieces(const uint8_t* oldData, size_t oldSize, const uint8_t* newData,
                           size_t newSize, const std::atomic<bool>* stop = nullptr);

// The deflated size of the pieces as the record stream lays them out (old pieces as triples),
// at the patch document's default level (6).
size_t CompressedPieceBytes(const std::vector<uint32_t>& oldPieces,
                            const std::vector<FinePiece>& newPieces, const uint8_t* newData);

// Whether the fine pieces compress smaller than the classic ones (old pieces as triples). A quick
// deflate of both decides when the two sizes differ by more than 3 percent; closer than that,
// the sizes at the document's default level (CompressedPieceBytes) do: both records are judged
// at the same level, also where the document gets kFineDocumentLevel, which shrinks both alike
// and would take several times as long to measure. Equal records are not smaller. The records are
// deflated a MiB at a time on up to `workers` threads; the answer does not depend on them.
bool FinerRecordIsSmaller(const FinePieces& fine, const std::vector<uint32_t>& classicOld,
                          const std::vector<FinePiece>& classicNew, const uint8_t* newData,
                          unsigned workers = 1);

}  // namespace tlm
