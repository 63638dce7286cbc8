#include "engine/rebuild.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/apply_texts.h"
#include "engine/chunked_digest.h"
#include "engine/record_stream.h"
#include "platform/background_sha256.h"
#include "platform/background_writer.h"
#include "platform/record_format.h"

namespace tlm {
namespace {

using record_format::FitsIn;

// The rebuilt file is written in pieces of this size, and files are measured through buffers of
// it: few system calls, and buffers small enough to stay in the processor's cache while their
// bytes are summed and hashed. Every page of a buffer is touched once per run (the allocator
// keeps them), and a first touch is dear: 1 MiB buffers cost the apply of a 200-file update some
// 250 page faults more each.
constexpr size_t kWriteBuffer = size_t{256} << 10;
// Overlapping pieces of a file up to this size are laid over one another in memory and the file
// is written once; a larger one is written piece by piece at the pieces' places.
constexpr uint32_t kInMemoryLimit = uint32_t{16} << 20;
// Old pieces that reach back at most this far are put together stretch by stretch (see
// WriteInWindows): the pieces held meanwhile stay few.
constexpr uint64_t kMaxWindowReachBack = uint64_t{64} << 10;
// Pieces that reach back further are put together stretch by stretch as long as the held pieces
// looked at over the whole file stay below this many: a piece whose new range starts up to R
// bytes before the end of the one before it is held in at most 2R / kWriteBuffer + 2 stretches
// beyond those its own bytes fill. A large file with long repeated stretches (pieces reaching back
// a few MiB, a few hundred pieces) is then still written once and never read back; a record of
// millions of tiny pieces reaching far back is not.
constexpr uint64_t kMaxHeldPieceLooks = uint64_t{1} << 24;
// A rebuilt file of at least this size is started on its way to the disk as it is written (every
// this many bytes), so that the flush which makes it durable finds the work done, rather than
// waiting for all of it after the CPU's part is over. Every rebuilt file is started once it is
// complete (CFilePatch::PrepareApply).
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

Status OutOfRange(const File& file) {
  return Status::Error(ErrorKind::kDamaged,
                       std::string(apply_text::kPieceOutOfRange) + file.path().string());
}

// Contents from this size on have their digest worked out on a second thread.
constexpr uint64_t kBackgroundHashFrom = uint64_t{4} << 20;
bool HashesInBackground(bool withHash, uint64_t size) {
  return withHash && size >= kBackgroundHashFrom;
}

// A chunked digest of a content that may span more than one chunk is worked out on helper
// threads, at most this many for one content: writing a rebuilt file is slower than hashing on
// two cores, and each helper keeps two chunks of the content in memory.
constexpr unsigned kMaxChunkHelpers = 4;
// A file measured with a chunked digest is read on at most this many threads at once, each with a
// buffer of one chunk: on a 1 GB file 4 threads took about a quarter of the time one reader and its
// digest thread took, and the records that
// workers check at once each have threads of their own.
constexpr unsigned kMaxChunkReaders = 8;
bool HashesInChunks(bool withHash, DigestWay way, uint64_t size) {
  return withHash && way.chunked && SpansChunks(size);
}
// The helpers beside the caller's thread and, when a thread of its own writes the content out,
// beside that one too.
unsigned ChunkHelpers(DigestWay way, bool writerThread = false) {
  const unsigned others = writerThread ? 2 : 1;
  return std::clamp(way.threads, others + 1, kMaxChunkHelpers + others) - others;
}

// Adds up what a check compares, over bytes in the order of the file. The bytes handed to Add()
// must stay as they are until BackgroundSha256::kQueued further Add()s or Result() have returned,
// and until the meter is destroyed: for a large content (HashesInBackground) the digest is worked
// out on a second thread meanwhile, while the caller reads or writes the next bytes. A chunked
// digest of a large content (HashesInChunks) is worked out on helper threads; every Add() but the
// last then hands over whole chunks.
class ContentMeter {
 public:
  ContentMeter(bool withHash, uint64_t expectedSize, DigestWay way = {}) : m_withHash(withHash) {
    // A content of at most one chunk has the plain digest as its chunked one.
    if (HashesInChunks(withHash, way, expectedSize)) {
      m_chunks.emplace(ChunkHelpers(way));
    } else if (HashesInBackground(withHash, expectedSize)) {
      m_background.emplace();
    }
  }
  void Add(const uint8_t* data, size_t size) {
    if (m_chunks) {
      for (size_t at = 0; at < size; at += kDigestChunk) {
        m_chunks->Add(data + at, std::min(kDigestChunk, size - at));
      }
      return;
    }
    if (m_background) {
      m_background->Update(data, size);
    } else if (m_withHash) {
      m_sha.Update(data, size);
    }
    m_measured.size += size;
    m_measured.sum += CFilePatch::ByteSum(data, size);
  }
  MeasuredContent Result() {
    if (m_chunks) {
      const ChunkedMeasure total = m_chunks->Final();
      return MeasuredContent{total.size, total.sum, m_withHash ? total.hash : Sha256Digest{}};
    }
    if (m_background) {
      m_measured.hash = m_background->Final();
    } else if (m_withHash) {
      m_measured.hash = m_sha.Final();
    }
    return m_measured;
  }

 private:
  bool m_withHash;
  MeasuredContent m_measured;
  Sha256 m_sha;
  std::optional<BackgroundSha256> m_background;
  std::optional<ChunkHasher> m_chunks;
};

// Buffers used in turn: while a large content's digest is worked out on a second thread, the
// chunks it has not hashed yet stay as they are (BackgroundSha256::kQueued of them) while the
// next buffer is filled.
class RotatingBuffers {
 public:
  RotatingBuffers(size_t size, bool hashedInBackground)
      : m_buffers(hashedInBackground ? BackgroundSha256::kQueued + 1 : 1) {
    for (auto& buffer : m_buffers) buffer.reset(new uint8_t[size]);  // read or written first
  }
  uint8_t* Current() { return m_buffers[m_current].get(); }
  void Turn() { m_current = (m_current + 1) % m_buffers.size(); }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> m_buffers;
  size_t m_current = 0;
};

// Buffers of one chunk each, filled by the caller in turn while the chunks handed over are
// measured on helper threads (and, with a BackgroundWriter, written out); a buffer is filled again
// only once its last chunk was measured and written.
class ChunkBuffers {
 public:
  // Two buffers (one filled while the other is measured and written) and, from the budget the
  // contents at work share, two more for every helper.
  explicit ChunkBuffers(unsigned helpers, File* out = nullptr, bool startWriteback = false)
      : m_extra(2 * helpers), m_buffers(2 + size_t{m_extra.Granted()}), m_hasher(helpers) {
    if (out) m_writer.emplace(*out, startWriteback ? kWritebackStep : 0);
  }
  // The buffer of the next chunk (it waits, when it has to, until the buffer is free again).
  uint8_t* Current() {
    const size_t index = m_hasher.Count();
    if (index >= m_buffers.size()) {
      m_hasher.WaitFor(index - m_buffers.size());
      if (m_writer) m_writer->WaitFor(index - m_buffers.size());
    }
    auto& buffer = m_buffers[index % m_buffers.size()];
    if (!buffer) buffer.reset(new uint8_t[kDigestChunk]);  // written first
    return buffer.get();
  }
  // Hands over the first `size` bytes of Current() as the next chunk.
  void Hand(size_t size) {
    uint8_t* chunk = Current();
    if (m_writer) m_writer->Add(chunk, size);
    m_hasher.Add(chunk, size);
  }
  // A write failed: nothing more is written (Finish() says why).
  bool WriteFailed() { return m_writer && m_writer->Failed(); }
  // Waits for every chunk to be written: the first failure, if any.
  Status Finish() { return m_writer ? m_writer->Finish() : Status::Ok(); }
  MeasuredContent Result() {
    const ChunkedMeasure total = m_hasher.Final();
    return MeasuredContent{total.size, total.sum, total.hash};
  }

 private:
  ChunkBudget m_extra;
  std::vector<std::unique_ptr<uint8_t[]>> m_buffers;  // outlive the threads that read them
  ChunkHasher m_hasher;
  std::optional<BackgroundWriter> m_writer;
};

// Writes a file front to back through a buffer, measuring every byte on its way out. Callers
// fill the free part of the buffer in place (a positional read straight into it, say), at most
// kWriteBuffer bytes at a time. A large content with a chunked digest is put together in buffers
// of one chunk, each handed to the helper threads once it is written out.
class FrontToBackWriter {
 public:
  FrontToBackWriter(File& out, bool withHash, uint64_t size, bool startWriteback, DigestWay way)
      : m_out(out), m_startWriteback(startWriteback), m_meter(withHash, size) {
    if (HashesInChunks(withHash, way, size)) {
      m_chunks.emplace(ChunkHelpers(way, /*writerThread=*/true), &out, startWriteback);
    } else {
      m_buffers.emplace(kWriteBuffer, HashesInBackground(withHash, size));
    }
  }

  // The free part of the buffer: at least one byte, after a flush if needed.
  Status Space(uint8_t** at, size_t* size) {
    if (m_used == Capacity()) {
      if (Status st = Flush(); !st) return st;
    }
    *at = Buffer() + m_used;
    *size = std::min(kWriteBuffer, Capacity() - m_used);
    return Status::Ok();
  }
  void Filled(size_t size) { m_used += size; }
  // Writes out what was filled; a chunked digest's chunk is written out once it is full, by the
  // BackgroundWriter's thread (a failure there shows at a later Flush() or at Finish()).
  Status Flush() {
    if (m_chunks) {
      m_flushed = m_used;
      if (m_used == kDigestChunk) {
        m_chunks->Hand(m_used);
        m_used = m_flushed = 0;
      }
      return m_chunks->WriteFailed() ? m_chunks->Finish() : Status::Ok();
    }
    if (m_used == 0) return Status::Ok();
    uint8_t* buffer = m_buffers->Current();
    m_meter.Add(buffer, m_used);
    Status st = m_out.WriteAll(buffer, m_used);
    m_buffers->Turn();
    m_written += m_used;
    m_used = 0;
    if (m_startWriteback && m_written - m_handedToDisk >= kWritebackStep) {
      m_out.StartWriteback(m_handedToDisk, m_written - m_handedToDisk);
      m_handedToDisk = m_written;
    }
    return st;
  }
  // After the last Flush(): waits until everything is written; the first failure, if any.
  Status Finish() {
    if (!m_chunks) return Status::Ok();
    if (m_flushed > 0) m_chunks->Hand(m_flushed);
    m_used = m_flushed = 0;
    return m_chunks->Finish();
  }
  // What was written out (after Finish()).
  MeasuredContent Result() { return m_chunks ? m_chunks->Result() : m_meter.Result(); }

 private:
  size_t Capacity() const { return m_chunks ? kDigestChunk : kWriteBuffer; }
  uint8_t* Buffer() { return m_chunks ? m_chunks->Current() : m_buffers->Current(); }

  File& m_out;
  bool m_startWriteback;
  std::optional<RotatingBuffers> m_buffers;  // outlive the meter, which may still be reading them
  ContentMeter m_meter;
  std::optional<ChunkBuffers> m_chunks;  // instead of both, for a chunked digest
  size_t m_used = 0;
  size_t m_flushed = 0;  // bytes of the chunk's buffer flushed
  uint64_t m_written = 0;
  uint64_t m_handedToDisk = 0;  // [0, m_handedToDisk) was started on its way to the disk
};

void StartWritebackOfLargeFile(File& out, uint64_t size, const RebuildHooks& hooks) {
  if (hooks.startWriteback && size >= kWritebackStep) out.StartWriteback(0, size);
}

// The rebuilt file comes with its final size (CreateZeroFile). Every write into it then lands in
// a hole, and the file system looks up the blocks of each page first: on ext4 a 3.5 GB file took
// twice as long to write that way as at its end. A large file written front to back is emptied
// first and grows as it is written.
Status EmptyLargeFileWrittenFrontToBack(File& out, uint64_t size) {
  return size >= kWritebackStep ? out.Truncate(0) : Status::Ok();
}

// Reads the old file at the old pieces' offsets. Most old pieces are short and lie close together
// in the old file, each a little further on (on the openssl update 4,200 of them, 540 bytes on
// average): one positional read of a window ahead serves the next ones from memory, some 380
// reads in place of 4,200, for a few more bytes copied. A piece the window cannot hold is read
// straight to where it goes.
class OldPieceReader {
 public:
  explicit OldPieceReader(File* file) : m_file(file) {}

  // As File::ReadExactAt.
  Status ReadExactAt(uint64_t offset, uint8_t* to, size_t length) {
    if (length > kWindow / 2) return m_file->ReadExactAt(offset, to, length);
    if (!m_window || offset < m_pos || offset + length > m_pos + m_length) {
      if (!m_window) m_window.reset(new uint8_t[kWindow]);  // no zero fill: read first
      size_t got = 0;
      m_length = 0;
      // Content with the piece's bytes: a window that reaches past the end of the file needs no
      // second read to find that end.
      if (Status st = m_file->ReadAt(offset, m_window.get(), kWindow, &got, length); !st) {
        return st;
      }
      m_pos = offset;
      m_length = got;
      // Only the end of the file stops a read short: the exact read says so as it always does.
      if (got < length) return m_file->ReadExactAt(offset, to, length);
    }
    std::copy_n(m_window.get() + (offset - m_pos), length, to);
    return Status::Ok();
  }

 private:
  static constexpr size_t kWindow = size_t{16} << 10;
  File* m_file;
  std::unique_ptr<uint8_t[]> m_window;
  uint64_t m_pos = 0;
  uint64_t m_length = 0;
};

// Reads `length` bytes at `offset` of `from` (a File or an OldPieceReader; or copies them from
// `data`, when it already holds them) to `to`, a stretch at a time so that progress and cancel
// keep moving.
template <class Source>
Status ReadInto(Source& from, uint64_t offset, const uint8_t* data, uint8_t* to, uint64_t length,
                const std::function<void(size_t)>& onChunk) {
  for (uint64_t done = 0; done < length;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(kWriteBuffer, length - done));
    if (data) {
      std::copy_n(data + done, take, to + done);
    } else if (Status st = from.ReadExactAt(offset + done, to + done, take); !st) {
      return st;
    }
    done += take;
    if (onChunk) onChunk(take);
  }
  return Status::Ok();
}

// Whether a piece lies inside the files it is read from and written to; the reader checked it
// against the same sizes, but a piece must never read or write outside whoever filled it.
bool OldPieceFits(const CFilePatch& record, const File* oldFile, const COldPatch& piece) {
  return oldFile && FitsIn(piece.m_nOldOffset, piece.m_nLength, record.m_nOldSize) &&
         FitsIn(piece.m_nNewOffset, piece.m_nLength, record.m_nNewSize);
}
bool NewPieceFits(const CFilePatch& record, uint64_t workSize, const CNewPatch& piece) {
  return FitsIn(piece.m_nDataPos, piece.m_nLength, workSize) &&
         FitsIn(piece.m_nNewOffset, piece.m_nLength, record.m_nNewSize);
}

// One old piece held while the stretches it writes into are put together.
struct HeldOldPiece {
  uint32_t oldOffset;
  uint32_t begin;  // in the new file
  uint64_t end;
};

// The bytes of [from, from + length) in the new file that fall into the stretch [at, at + size),
// as an offset into the piece and one into the stretch; false when none do.
bool Overlap(uint64_t from, uint64_t length, uint64_t at, uint64_t size, uint64_t* intoPiece,
             uint64_t* intoStretch, uint64_t* count) {
  const uint64_t lo = std::max(from, at);
  const uint64_t hi = std::min(from + length, at + size);
  if (lo >= hi) return false;
  *intoPiece = lo - from;
  *intoStretch = lo - at;
  *count = hi - lo;
  return true;
}

// The file written front to back, one stretch of kWriteBuffer bytes at a time. Each stretch is put
// together in the writer's buffer from every piece that writes into it: old pieces first, then new
// pieces, each list in its order. Where pieces overlap a later one wins, exactly as if each had
// been laid over the whole file in turn; the stretch is then measured and written out.
//
// Which old pieces write into a stretch follows from the reader's reach-back: old pieces end
// further and further on, and none starts more than `oldReachBack` bytes before the end of the
// one before it. Once an old piece ends that far beyond a stretch, no later one starts inside it,
// so the pieces held at any time are those ending within a stretch and that far after it.
Status WriteInWindows(const CFilePatch& record, File* oldFile, File& work, File& out,
                      const RebuildHooks& hooks, bool* damaged, MeasuredContent* measured) {
  const uint64_t workSize = record.m_stored.workSize;
  const uint64_t reachBack = record.m_stored.oldReachBack;
  const uint64_t newSize = record.m_nNewSize;
  FrontToBackWriter writer(out, record.m_bHasHashes, newSize, hooks.startWriteback,
                           record.HashWay());
  OldPieceReader oldReader(oldFile);
  PieceCursor olds(record, work);
  PieceCursor news(record, work);
  Status st = Status::Ok();
  std::deque<HeldOldPiece> heldOld;
  bool oldsLeft = true;
  uint64_t lastOldEnd = 0;
  bool anyOld = false;
  // The new piece that reaches beyond the stretch laid last, or that starts after it.
  std::optional<CNewPatch> heldNew;
  bool newsLeft = true;
  size_t newIndex = 0;

  uint64_t at = 0;
  do {
    uint8_t* stretch = nullptr;
    size_t room = 0;
    if (st = writer.Space(&stretch, &room); !st) return st;
    const uint64_t size = std::min<uint64_t>(room, newSize - at);
    const uint64_t end = at + size;
    uint64_t intoPiece = 0, intoStretch = 0, count = 0;

    while (oldsLeft && (!anyOld || lastOldEnd < end + reachBack)) {
      COldPatch piece;
      if (!olds.NextOld(piece, &st)) {
        if (!st) return st;
        oldsLeft = false;
        break;
      }
      if (!OldPieceFits(record, oldFile, piece)) {
        *damaged = true;
        return OutOfRange(out);
      }
      lastOldEnd = uint64_t(piece.m_nNewOffset) + piece.m_nLength;
      anyOld = true;
      heldOld.push_back({piece.m_nOldOffset, piece.m_nNewOffset, lastOldEnd});
    }
    for (const HeldOldPiece& piece : heldOld) {
      if (!Overlap(piece.begin, piece.end - piece.begin, at, size, &intoPiece, &intoStretch,
                   &count)) {
        continue;
      }
      st = ReadInto(oldReader, piece.oldOffset + intoPiece, nullptr, stretch + intoStretch, count,
                    hooks.onChunk);
      if (!st) return st;
    }
    while (!heldOld.empty() && heldOld.front().end <= end) heldOld.pop_front();

    // New pieces follow one another without overlapping: the one held, then the next ones
    // while they start inside the stretch. Bytes the cursor has just read are taken from it.
    for (;;) {
      const uint8_t* data = nullptr;
      CNewPatch piece;
      if (heldNew) {
        piece = *heldNew;
        heldNew.reset();
      } else if (newsLeft && news.NextNew(piece, &st)) {
        if (!NewPieceFits(record, workSize, piece)) {
          *damaged = true;
          return OutOfRange(work);
        }
        data = news.BufferedData();
      } else {
        if (!st) return st;
        newsLeft = false;
        break;
      }
      const uint64_t pieceEnd = uint64_t(piece.m_nNewOffset) + piece.m_nLength;
      if (piece.m_nLength > 0 && piece.m_nNewOffset >= end) {
        heldNew = piece;  // starts after this stretch
        break;
      }
      if (Overlap(piece.m_nNewOffset, piece.m_nLength, at, size, &intoPiece, &intoStretch,
                  &count)) {
        st = ReadInto(work, piece.m_nDataPos + intoPiece, data ? data + intoPiece : nullptr,
                      stretch + intoStretch, count, hooks.onChunk);
        if (!st) return st;
      }
      if (pieceEnd > end) {
        heldNew = piece;  // goes on in the next stretch
        break;
      }
      if (hooks.onNewPiece) hooks.onNewPiece(newIndex, piece);
      ++newIndex;
    }

    writer.Filled(static_cast<size_t>(size));
    if (st = writer.Flush(); !st) return st;
    at = end;
  } while (at < newSize);
  if (st = writer.Finish(); !st) return st;
  *measured = writer.Result();
  return Status::Ok();
}

// Puts `length` bytes, read at `fromOffset` of `from` (or taken from `data`, when it already holds
// them), at `newOffset` of the new file.
using PlaceBytes = std::function<Status(File& from, uint64_t fromOffset, const uint8_t* data,
                                        uint64_t newOffset, uint64_t length)>;

// Overlapping pieces, in the order the format gives them: old pieces first, then new pieces, each
// put at its place, so that a later piece writes over an earlier one.
Status LayPiecesInOrder(const CFilePatch& record, File* oldFile, File& work, uint64_t workSize,
                        const PlaceBytes& place, const RebuildHooks& hooks, bool* damaged,
                        const File& out) {
  PieceCursor pieces(record, work);
  Status st = Status::Ok();
  COldPatch oldPiece;
  while (pieces.NextOld(oldPiece, &st)) {
    if (!OldPieceFits(record, oldFile, oldPiece)) {
      *damaged = true;
      return OutOfRange(out);
    }
    st = place(*oldFile, oldPiece.m_nOldOffset, nullptr, oldPiece.m_nNewOffset, oldPiece.m_nLength);
    if (!st) return st;
  }
  if (!st) return st;
  CNewPatch newPiece;
  for (size_t i = 0; pieces.NextNew(newPiece, &st); ++i) {
    if (!NewPieceFits(record, workSize, newPiece)) {
      *damaged = true;
      return OutOfRange(work);
    }
    st = place(work, newPiece.m_nDataPos, pieces.BufferedData(), newPiece.m_nNewOffset,
               newPiece.m_nLength);
    if (!st) return st;
    if (hooks.onNewPiece) hooks.onNewPiece(i, newPiece);
  }
  return st;
}

// A large file: the pieces are written at their places in the file.
Status WriteInPlace(const CFilePatch& record, File* oldFile, File& work, uint64_t workSize,
                    File& out, const RebuildHooks& hooks, bool* damaged) {
  std::vector<char> buffer;
  auto place = [&](File& from, uint64_t fromOffset, const uint8_t* data, uint64_t newOffset,
                   uint64_t length) {
    if (Status st = out.Seek(newOffset); !st) return st;
    if (data) {
      Status st = out.WriteAll(data, static_cast<size_t>(length));
      if (st && hooks.onChunk && length > 0) hooks.onChunk(static_cast<size_t>(length));
      return st;
    }
    if (Status st = from.Seek(fromOffset); !st) return st;
    return CopyBytes(from, out, length, buffer, hooks.onChunk);
  };
  return LayPiecesInOrder(record, oldFile, work, workSize, place, hooks, damaged, out);
}

// A small file: the pieces are laid over one another in memory, then the file is written and
// measured at once.
Status WriteInMemory(const CFilePatch& record, File* oldFile, File& work, uint64_t workSize,
                     File& out, const RebuildHooks& hooks, bool* damaged,
                     MeasuredContent* measured) {
  std::vector<uint8_t> content(record.m_nNewSize);
  OldPieceReader oldReader(oldFile);
  auto place = [&](File& from, uint64_t fromOffset, const uint8_t* data, uint64_t newOffset,
                   uint64_t length) {
    uint8_t* to = content.data() + newOffset;
    // Old pieces come from the old file (the only source that is not the work file).
    if (&from == oldFile) return ReadInto(oldReader, fromOffset, data, to, length, hooks.onChunk);
    return ReadInto(from, fromOffset, data, to, length, hooks.onChunk);
  };
  Status st = LayPiecesInOrder(record, oldFile, work, workSize, place, hooks, damaged, out);
  if (!st) return st;
  ContentMeter meter(record.m_bHasHashes, content.size(), record.HashWay());
  meter.Add(content.data(), content.size());
  if (st = out.WriteAll(content.data(), content.size()); !st) return st;
  *measured = meter.Result();
  return Status::Ok();
}

}  // namespace

namespace {

// Measures what `read(at, buffer, want, &got, enough)` gives from offset 0 on, as MeasureContent
// does. A read may stop short once it has `enough` bytes: the bytes up to the size expected (one
// less than the limit). So the last read, which asks for one byte more than the file should
// have, tells by itself that the file ends there.
template <class ReadAt>
Status MeasureRead(const ReadAt& read, bool withHash, MeasuredContent* measured, uint64_t limit,
                   DigestWay way) {
  const uint64_t expected = limit == UINT64_MAX ? limit : limit - 1;
  if (HashesInChunks(withHash, way, limit)) {
    ChunkBuffers chunks(ChunkHelpers(way));
    for (uint64_t total = 0; total < limit;) {
      size_t got = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kDigestChunk, limit - total));
      const size_t enough = static_cast<size_t>(std::min<uint64_t>(want, expected - total));
      if (Status st = read(total, chunks.Current(), want, &got, enough); !st) return st;
      if (got > 0) chunks.Hand(got);
      total += got;
      if (got < want) break;
    }
    *measured = chunks.Result();
    return Status::Ok();
  }
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(limit, kWriteBuffer));
  RotatingBuffers buffers(std::max<size_t>(capacity, 1), HashesInBackground(withHash, limit));
  ContentMeter meter(withHash, limit, way);  // after the buffers: destroyed before them
  for (uint64_t total = 0; total < limit;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, limit - total));
    const size_t enough = static_cast<size_t>(std::min<uint64_t>(want, expected - total));
    uint8_t* buffer = buffers.Current();
    if (Status st = read(total, buffer, want, &got, enough); !st) return st;
    meter.Add(buffer, got);
    buffers.Turn();
    total += got;
    // A read stops short only at the end of the file: asking again would only find it again.
    if (got < want) break;
  }
  *measured = meter.Result();
  return Status::Ok();
}

}  // namespace

Status MeasureContent(File& file, bool withHash, MeasuredContent* measured, uint64_t limit,
                      DigestWay way) {
  auto read = [&file](uint64_t, uint8_t* buffer, size_t want, size_t* got, size_t) {
    return file.Read(buffer, want, got);
  };
  return MeasureRead(read, withHash, measured, limit, way);
}

Status MeasureContentAt(File& file, bool withHash, MeasuredContent* measured, uint64_t limit,
                        DigestWay way) {
  if (HashesInChunks(withHash, way, limit)) {
    auto size = file.Size();
    if (!size) return size.status();
    limit = std::min(limit, *size + 1);
  }
  if (HashesInChunks(withHash, way, limit)) {
    // Each thread reads chunks of its own: the reads go on at once as the digests do.
    ChunkedMeasure total;
    const unsigned threads = std::clamp(way.threads, 1u, kMaxChunkReaders);
    if (Status st = MeasureChunksAt(file, limit, threads, &total); !st) {
      return st;
    }
    *measured = MeasuredContent{total.size, total.sum, total.hash};
    return Status::Ok();
  }
  auto read = [&file](uint64_t at, uint8_t* buffer, size_t want, size_t* got, size_t enough) {
    return file.ReadAt(at, buffer, want, got, enough);
  };
  return MeasureRead(read, withHash, measured, limit, way);
}

bool RebuildsStretchByStretch(const CFilePatch& record) {
  if (!record.m_stored.inWorkFile) return false;
  const uint64_t reachBack = record.m_stored.oldReachBack;
  if (reachBack <= kMaxWindowReachBack) return true;
  // Both factors are below 2^33 (a record holds fewer pieces than its new file has bytes).
  const uint64_t stretchesHeld = 2 * reachBack / kWriteBuffer + 2;
  return record.m_stored.oldCount <= kMaxHeldPieceLooks / stretchesHeld;
}

bool RebuildMovesWorkFile(const CFilePatch& record) {
  return !RebuildsStretchByStretch(record) && record.m_nNewSize > kInMemoryLimit;
}

Status RebuildContent(const CFilePatch& record, File* oldFile, File& work, File& out,
                      const RebuildHooks& hooks, bool* damaged, MeasuredContent* measured) {
  *damaged = false;
  if (RebuildsStretchByStretch(record)) {
    // Positional reads only: the record stream goes on from where it stands.
    Status st = EmptyLargeFileWrittenFrontToBack(out, record.m_nNewSize);
    if (st) st = WriteInWindows(record, oldFile, work, out, hooks, damaged, measured);
    return st;
  }
  auto workSize = work.Size();
  if (!workSize) return workSize.status();
  if (record.m_nNewSize <= kInMemoryLimit) {
    Status st = EmptyLargeFileWrittenFrontToBack(out, record.m_nNewSize);
    if (st) st = WriteInMemory(record, oldFile, work, *workSize, out, hooks, damaged, measured);
    return st;
  }
  auto remembered = work.Tell();
  if (!remembered) return remembered.status();
  Status st = WriteInPlace(record, oldFile, work, *workSize, out, hooks, damaged);
  // On its way to the disk while it is read back.
  if (st) StartWritebackOfLargeFile(out, record.m_nNewSize, hooks);
  if (st) st = out.Seek(0);
  if (st) {
    st = MeasureContent(out, record.m_bHasHashes, measured, uint64_t(record.m_nNewSize) + 1,
                        record.HashWay());
  }
  Status back = work.Seek(*remembered);
  return st ? back : st;
}

bool IsRecordNewContent(const CFilePatch& record, const MeasuredContent& measured) {
  return measured.size == record.m_nNewSize && measured.sum == record.m_nNewSum &&
         (!record.m_bHasHashes || measured.hash == record.m_newHash);
}

}  // namespace tlm
