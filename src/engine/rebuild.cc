#include "engine/rebuild.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/apply_texts.h"
#include "engine/record_stream.h"
#include "platform/record_format.h"

namespace tlm {
namespace {

using record_format::FitsIn;

// The rebuilt file is written in pieces of this size: few system calls, little memory.
constexpr size_t kWriteBuffer = size_t{1} << 20;
// Overlapping pieces of a file up to this size are laid over one another in memory and the file
// is written once; a larger one is written piece by piece at the pieces' places.
constexpr uint32_t kInMemoryLimit = uint32_t{16} << 20;
// A rebuilt file of at least this size is started on its way to the disk as it is written (every
// this many bytes, and once it is complete), so that the flush which makes it durable finds the
// work done, rather than waiting for all of it after the CPU's part is over. Smaller files are
// left to that flush: for them the extra call costs more than the overlap gains.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

Status OutOfRange(const File& file) {
  return Status::Error(ErrorKind::kDamaged,
                       std::string(apply_text::kPieceOutOfRange) + file.path().string());
}

// Adds up what a check compares, over bytes in the order of the file.
class ContentMeter {
 public:
  explicit ContentMeter(bool withHash) : m_withHash(withHash) {}
  void Add(const uint8_t* data, size_t size) {
    m_measured.size += size;
    m_measured.sum += CFilePatch::ByteSum(data, size);
    if (m_withHash) m_sha.Update(data, size);
  }
  MeasuredContent Result() {
    if (m_withHash) m_measured.hash = m_sha.Final();
    return m_measured;
  }

 private:
  bool m_withHash;
  MeasuredContent m_measured;
  Sha256 m_sha;
};

// Writes a file front to back through one buffer, measuring every byte on its way out. Callers
// fill the free part of the buffer in place (a positional read straight into it, say).
class FrontToBackWriter {
 public:
  FrontToBackWriter(File& out, bool withHash)
      : m_out(out), m_meter(withHash), m_buffer(new uint8_t[kWriteBuffer]) {}

  // The free part of the buffer: at least one byte, after a flush if needed.
  Status Space(uint8_t** at, size_t* size) {
    if (m_used == kWriteBuffer) {
      if (Status st = Flush(); !st) return st;
    }
    *at = m_buffer.get() + m_used;
    *size = kWriteBuffer - m_used;
    return Status::Ok();
  }
  void Filled(size_t size) { m_used += size; }
  Status Flush() {
    if (m_used == 0) return Status::Ok();
    m_meter.Add(m_buffer.get(), m_used);
    Status st = m_out.WriteAll(m_buffer.get(), m_used);
    m_written += m_used;
    m_used = 0;
    if (m_written - m_handedToDisk >= kWritebackStep) {
      m_out.StartWriteback(m_handedToDisk, m_written - m_handedToDisk);
      m_handedToDisk = m_written;
    }
    return st;
  }
  MeasuredContent Result() { return m_meter.Result(); }

 private:
  File& m_out;
  ContentMeter m_meter;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_used = 0;
  uint64_t m_written = 0;
  uint64_t m_handedToDisk = 0;  // [0, m_handedToDisk) was started on its way to the disk
};

void StartWritebackOfLargeFile(File& out, uint64_t size) {
  if (size >= kWritebackStep) out.StartWriteback(0, size);
}

// Reads `length` bytes at `offset` of `from` (or copies them from `data`, when it already holds
// them) to `to`, a megabyte at a time so that progress and cancel keep moving.
Status ReadInto(File& from, uint64_t offset, const uint8_t* data, uint8_t* to, uint64_t length,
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

// Copies `length` bytes at `offset` of `from` (or from `data`, when it already holds them) into
// the writer.
Status Transfer(FrontToBackWriter& writer, File& from, uint64_t offset, const uint8_t* data,
                uint64_t length, const std::function<void(size_t)>& onChunk) {
  for (uint64_t done = 0; done < length;) {
    uint8_t* at = nullptr;
    size_t room = 0;
    if (Status st = writer.Space(&at, &room); !st) return st;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(room, length - done));
    Status st = ReadInto(from, offset + done, data ? data + done : nullptr, at, take, onChunk);
    if (!st) return st;
    writer.Filled(take);
    done += take;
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

// Tiled pieces: the old and the new pieces merged by their new offsets, each starting where the
// file written so far ends.
Status WriteFrontToBack(const CFilePatch& record, File* oldFile, File& work, uint64_t workSize,
                        File& out, const RebuildHooks& hooks, bool* damaged,
                        MeasuredContent* measured) {
  FrontToBackWriter writer(out, record.m_bHasHashes);
  PieceCursor olds(record, work);
  PieceCursor news(record, work);
  Status st = Status::Ok();
  COldPatch oldPiece;
  CNewPatch newPiece;
  bool haveOld = olds.NextOld(oldPiece, &st);
  if (!st) return st;
  bool haveNew = news.NextNew(newPiece, &st);
  if (!st) return st;
  uint64_t written = 0;
  size_t newIndex = 0;
  while (haveOld || haveNew) {
    if (haveOld && oldPiece.m_nNewOffset == written) {
      if (!OldPieceFits(record, oldFile, oldPiece)) {
        *damaged = true;
        return OutOfRange(out);
      }
      st = Transfer(writer, *oldFile, oldPiece.m_nOldOffset, nullptr, oldPiece.m_nLength,
                    hooks.onChunk);
      if (!st) return st;
      written += oldPiece.m_nLength;
      haveOld = olds.NextOld(oldPiece, &st);
    } else if (haveNew && newPiece.m_nNewOffset == written) {
      if (!NewPieceFits(record, workSize, newPiece)) {
        *damaged = true;
        return OutOfRange(work);
      }
      st = Transfer(writer, work, newPiece.m_nDataPos, news.BufferedData(), newPiece.m_nLength,
                    hooks.onChunk);
      if (!st) return st;
      if (hooks.onNewPiece) hooks.onNewPiece(newIndex, newPiece);
      ++newIndex;
      written += newPiece.m_nLength;
      haveNew = news.NextNew(newPiece, &st);
    } else {
      // The reader found these pieces tiling the file: the work file changed under the run.
      *damaged = true;
      return OutOfRange(work);
    }
    if (!st) return st;
  }
  if (Status flushed = writer.Flush(); !flushed) return flushed;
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
  auto place = [&](File& from, uint64_t fromOffset, const uint8_t* data, uint64_t newOffset,
                   uint64_t length) {
    return ReadInto(from, fromOffset, data, content.data() + newOffset, length, hooks.onChunk);
  };
  Status st = LayPiecesInOrder(record, oldFile, work, workSize, place, hooks, damaged, out);
  if (!st) return st;
  ContentMeter meter(record.m_bHasHashes);
  meter.Add(content.data(), content.size());
  if (st = out.WriteAll(content.data(), content.size()); !st) return st;
  *measured = meter.Result();
  return Status::Ok();
}

}  // namespace

Status MeasureContent(File& file, bool withHash, MeasuredContent* measured, uint64_t limit) {
  ContentMeter meter(withHash);
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(limit, kTransferChunk));
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<size_t>(capacity, 1)]);
  for (uint64_t total = 0; total < limit;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, limit - total));
    if (Status st = file.Read(buffer.get(), want, &got); !st) return st;
    meter.Add(buffer.get(), got);
    total += got;
    // Read stops short only at the end of the file: asking again would only find it again.
    if (got < want) break;
  }
  *measured = meter.Result();
  return Status::Ok();
}

Status RebuildContent(const CFilePatch& record, File* oldFile, File& work, File& out,
                      const RebuildHooks& hooks, bool* damaged, MeasuredContent* measured) {
  *damaged = false;
  if (record.m_stored.inWorkFile && record.m_stored.tiled) {
    // Positional reads only: the record stream goes on from where it stands.
    Status st = WriteFrontToBack(record, oldFile, work, record.m_stored.workSize, out, hooks,
                                 damaged, measured);
    if (st) StartWritebackOfLargeFile(out, record.m_nNewSize);
    return st;
  }
  auto workSize = work.Size();
  if (!workSize) return workSize.status();
  if (record.m_nNewSize <= kInMemoryLimit) {
    Status st = WriteInMemory(record, oldFile, work, *workSize, out, hooks, damaged, measured);
    if (st) StartWritebackOfLargeFile(out, record.m_nNewSize);
    return st;
  }
  auto remembered = work.Tell();
  if (!remembered) return remembered.status();
  Status st = WriteInPlace(record, oldFile, work, *workSize, out, hooks, damaged);
  // On its way to the disk while it is read back.
  if (st) StartWritebackOfLargeFile(out, record.m_nNewSize);
  if (st) st = out.Seek(0);
  if (st) st = MeasureContent(out, record.m_bHasHashes, measured);
  Status back = work.Seek(*remembered);
  return st ? back : st;
}

bool IsRecordNewContent(const CFilePatch& record, const MeasuredContent& measured) {
  return measured.size == record.m_nNewSize && measured.sum == record.m_nNewSum &&
         (!record.m_bHasHashes || measured.hash == record.m_newHash);
}

}  // namespace tlm
