// The pieces of a member inflated by isa-l on worker threads; see container/parallel_inflate.h.
// A piece's decoder is fresh (no history, so isa-l refuses a distance before the piece's start) and
// is given the input up to the next seam only: it counts when it took all of it, waits for a
// block header and holds no bits, which is a block boundary exactly at the seam. Pieces are taken
// in order into a ring of output slots that the caller's thread frees as it emits them, so the
// memory held is the ring's, whatever the document's size.

#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "container/parallel_inflate.h"

namespace tlm {
namespace {

constexpr size_t kHeaderSize = 10, kTrailerSize = 8;
constexpr uint8_t kPlainHeader[4] = {0x1F, 0x8B, 8, 0};  // magic, deflate, no flags
constexpr uint8_t kMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
// Seams closer than this (compressed) are not used: a marker that is no seam costs a piece
// decoded twice, and tiny pieces cost more to hand round than they save.
constexpr size_t kMinPiece = 64 * 1024;
// The most output a piece may have: twice our writer's largest chunk. A longer piece (another
// writer's, with few markers) is decoded on the caller's thread instead.
constexpr size_t kPieceCap = size_t(8) << 20;
constexpr size_t kHistory = 32 * 1024;
// Four workers inflate faster than the document is written; more would only hold more slots
// (each piece's output, up to kPieceCap, waits in one), against the apply's memory goal.
constexpr unsigned kMaxWorkers = 4;

// The workers to inflate with when `workers` threads may run: one core is left to the caller's
// thread, which writes the output; the pieces wait for it in order, and a worker that shares its
// core made libLLVM's apply on 4 cores swing between 0.20 and 0.45 s (3 workers: 0.20-0.23 s).
unsigned InflateWorkers(unsigned workers) {
  return std::clamp(workers > 1 ? workers - 1 : 1u, 1u, kMaxWorkers);
}
constexpr size_t kRedoStep = 256 * 1024;

uint32_t LoadU32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Where the deflate data ended, once isa-l finished the final block: isa-l reads ahead whole bytes
// into its bit buffer beyond the bits that pad the last deflate byte.
size_t DeflateEnd(const inflate_state& s, const uint8_t* data) {
  const size_t ahead = s.read_in_length > 0 ? size_t(s.read_in_length) / 8 : 0;
  return size_t(s.next_in - data) - ahead;
}

// True when the decoder stands between two blocks with no input or output held back.
bool AtBlockBoundary(const inflate_state& s) {
  return s.avail_in == 0 && s.block_state == ISAL_BLOCK_NEW_HDR && s.read_in_length == 0 &&
         s.tmp_in_size == 0 && s.tmp_out_valid == s.tmp_out_processed;
}

// Gives the whole pages of a read-only file mapping's data[from, to) back to the system (the file's
// cache keeps them; of memory that is no file's they would be cleared). Returns where they end.
size_t DropPages(const uint8_t* data, size_t from, size_t to) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(data + from) + page - 1) & ~(page - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(data + to) & ~(page - 1);
  if (last <= first) return from;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return size_t(last - reinterpret_cast<uintptr_t>(data));
}

void InitRaw(inflate_state& s) {
  isal_inflate_init(&s);
  s.crc_flag = ISAL_GZIP_NO_HDR;
  s.hist_bits = 0;
}

struct Piece {
  size_t begin = 0, end = 0;  // its deflate data in the member
  enum State { kWaiting, kBusy, kGood, kBad } state = kWaiting;
  size_t made = 0;
  uint32_t crc = 0;
  size_t deflateEnd = 0;  // the last piece's: where the trailer begins
};

class PieceInflater {
 public:
  PieceInflater(const uint8_t* data, size_t size, std::vector<Piece> pieces, unsigned workers,
                const std::function<bool(const uint8_t*, size_t)>& emit, bool fileMapped)
      : m_data(data),
        m_size(size),
        m_pieces(std::move(pieces)),
        m_emit(emit),
        m_slots(workers + 2),
        m_fileMapped(fileMapped) {
    for (unsigned t = 0; t < workers; ++t) {
      try {
        m_threads.emplace_back(&PieceInflater::Work, this);
      } catch (const std::system_error&) {
        break;  // the pieces no worker takes are decoded on the caller's thread
      }
    }
    if (m_threads.empty()) m_slots.clear();
  }
  ~PieceInflater() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  PieceInflateResult Run();

 private:
  void Work();
  void Decode(Piece& piece, uint8_t* out);
  // Emits output in order, keeping its CRC-32, length and last 32 KiB.
  bool Emit(const uint8_t* p, size_t n, uint32_t crc);
  // Piece k is done with (emitted or decoded again): its slot is free.
  void Release(size_t k);
  Piece::State WaitFor(size_t k);
  // Decodes from piece k's start on this thread, with the history before it. kDone with *next
  // set: stands at a true seam whose piece counted, to go on with; with *next 0: the final block
  // ended at *deflateEnd.
  PieceInflateResult::Kind Redo(size_t k, size_t* next, size_t* deflateEnd);
  PieceInflateResult::Kind Trailer(size_t deflateEnd, PieceInflateResult* result);

  const uint8_t* m_data;
  size_t m_size;
  std::vector<Piece> m_pieces;
  const std::function<bool(const uint8_t*, size_t)>& m_emit;
  std::vector<std::unique_ptr<uint8_t[]>> m_slots;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_wake;  // a piece done, a slot freed, or stop
  size_t m_next = 0;               // the next piece a worker takes
  size_t m_base = 0;               // pieces before it have their slots freed
  bool m_stop = false;
  bool m_fileMapped;
  size_t m_dropped = 0;  // the member's bytes given back to the system

  uint32_t m_crc = 0;
  uint64_t m_length = 0;
  uint8_t m_history[kHistory];
  size_t m_historySize = 0;
};

void PieceInflater::Work() {
  for (;;) {
    size_t k;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] {
        return m_stop || m_next >= m_pieces.size() || m_next < m_base + m_slots.size();
      });
      if (m_stop || m_next >= m_pieces.size()) return;
      k = m_next++;
      m_pieces[k].state = Piece::kBusy;
    }
    // Slot k's previous piece was emitted and released before piece k could be taken: the slot
    // is this worker's alone until piece k is done.
    std::unique_ptr<uint8_t[]>& slot = m_slots[k % m_slots.size()];
    if (!slot) slot.reset(new (std::nothrow) uint8_t[kPieceCap]);  // written only as far as used
    Piece piece = m_pieces[k];
    if (slot) {
      Decode(piece, slot.get());
    } else {
      piece.state = Piece::kBad;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pieces[k] = piece;
    }
    m_wake.notify_all();
  }
}

void PieceInflater::Decode(Piece& piece, uint8_t* out) {
  piece.state = Piece::kBad;
  if (piece.end - piece.begin > UINT32_MAX) return;
  auto state = std::make_unique<inflate_state>();
  inflate_state& s = *state;
  InitRaw(s);
  s.next_in = const_cast<uint8_t*>(m_data + piece.begin);
  s.avail_in = uint32_t(piece.end - piece.begin);
  s.next_out = out;
  s.avail_out = uint32_t(kPieceCap);
  const int rc = isal_inflate(&s);
  if (rc < 0) return;
  piece.made = kPieceCap - s.avail_out;
  piece.crc = s.crc;
  const bool last = piece.end == m_size;
  if (last ? s.block_state == ISAL_BLOCK_FINISH : s.avail_out > 0 && AtBlockBoundary(s)) {
    piece.deflateEnd = DeflateEnd(s, m_data);
    piece.state = Piece::kGood;
  }
}

bool PieceInflater::Emit(const uint8_t* p, size_t n, uint32_t crc) {
  if (n == 0) return true;
  m_crc = m_length == 0 ? crc : uint32_t(crc32_combine(m_crc, crc, z_off_t(n)));
  m_length += n;
  if (n >= kHistory) {
    std::memcpy(m_history, p + n - kHistory, kHistory);
    m_historySize = kHistory;
  } else {
    const size_t keep = std::min(m_historySize, kHistory - n);
    std::memmove(m_history, m_history + m_historySize - keep, keep);
    std::memcpy(m_history + keep, p, n);
    m_historySize = keep + n;
  }
  return m_emit(p, n);
}

void PieceInflater::Release(size_t k) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_base = std::max(m_base, k + 1);
  }
  m_wake.notify_all();
  // The member's pages before the next piece are read no more.
  if (m_fileMapped && k + 1 < m_pieces.size()) {
    m_dropped = std::max(m_dropped, DropPages(m_data, m_dropped, m_pieces[k + 1].begin));
  }
}

Piece::State PieceInflater::WaitFor(size_t k) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_threads.empty()) return Piece::kBad;
  m_wake.wait(
      lock, [&] { return m_pieces[k].state == Piece::kGood || m_pieces[k].state == Piece::kBad; });
  return m_pieces[k].state;
}

PieceInflateResult::Kind PieceInflater::Redo(size_t k, size_t* next, size_t* deflateEnd) {
  *next = 0;
  auto state = std::make_unique<inflate_state>();
  inflate_state& s = *state;
  InitRaw(s);
  if (m_historySize > 0 && isal_inflate_set_dict(&s, m_history, uint32_t(m_historySize)) != 0) {
    return PieceInflateResult::kDamaged;
  }
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kRedoStep]);
  if (!out) return PieceInflateResult::kDamaged;
  for (size_t i = k;; ++i) {
    const Piece& piece = m_pieces[i];
    for (size_t at = piece.begin;;) {
      if (s.avail_in == 0 && at < piece.end) {
        const uint32_t take = uint32_t(std::min<size_t>(piece.end - at, size_t(1) << 30));
        s.next_in = const_cast<uint8_t*>(m_data + at);
        s.avail_in = take;
        at += take;
      }
      const uint32_t inBefore = s.avail_in;
      s.next_out = out.get();
      s.avail_out = uint32_t(kRedoStep);
      if (isal_inflate(&s) < 0) return PieceInflateResult::kDamaged;
      const size_t made = kRedoStep - s.avail_out;
      if (!Emit(out.get(), made, uint32_t(crc32(0, out.get(), uInt(made))))) {
        return PieceInflateResult::kStopped;
      }
      if (s.block_state == ISAL_BLOCK_FINISH) {
        *deflateEnd = DeflateEnd(s, m_data);
        return PieceInflateResult::kDone;
      }
      // With input and room, a decoder that neither takes nor makes anything would never end.
      if (made == 0 && inBefore > 0 && s.avail_in == inBefore) return PieceInflateResult::kDamaged;
      if (s.avail_in == 0 && at == piece.end && s.avail_out > 0) break;
    }
    // A worker may still be writing this piece into its slot: the slot is freed once it is done.
    (void)WaitFor(i);
    Release(i);
    if (i + 1 == m_pieces.size()) return PieceInflateResult::kCutShort;
    if (AtBlockBoundary(s) && WaitFor(i + 1) == Piece::kGood) {
      *next = i + 1;  // a seam proven true: the workers' pieces are taken again from there
      return PieceInflateResult::kDone;
    }
  }
}

PieceInflateResult::Kind PieceInflater::Trailer(size_t deflateEnd, PieceInflateResult* result) {
  // As zlib reads it: the CRC-32 once its four bytes are there, then the length.
  const size_t have = std::min(kTrailerSize, m_size - deflateEnd);
  const uint8_t* t = m_data + deflateEnd;
  if (have >= 4 && LoadU32(t) != m_crc) return PieceInflateResult::kDamaged;
  if (have < kTrailerSize) return PieceInflateResult::kCutShort;
  if (LoadU32(t + 4) != uint32_t(m_length)) return PieceInflateResult::kDamaged;
  result->memberEnd = deflateEnd + kTrailerSize;
  return PieceInflateResult::kDone;
}

PieceInflateResult PieceInflater::Run() {
  PieceInflateResult result;
  for (size_t k = 0; k < m_pieces.size();) {
    if (WaitFor(k) == Piece::kGood) {
      const Piece& piece = m_pieces[k];
      ++result.piecesInParallel;
      if (!Emit(m_slots[k % m_slots.size()].get(), piece.made, piece.crc)) {
        result.kind = PieceInflateResult::kStopped;
        return result;
      }
      Release(k);
      if (piece.end == m_size) {
        result.kind = Trailer(piece.deflateEnd, &result);
        return result;
      }
      ++k;
      continue;
    }
    size_t next = 0, deflateEnd = 0;
    const size_t from = k;
    const PieceInflateResult::Kind kind = Redo(k, &next, &deflateEnd);
    if (kind == PieceInflateResult::kDone && next > from) {
      result.piecesRedone += next - from;
      k = next;
      continue;
    }
    result.piecesRedone += m_pieces.size() - from;
    result.kind = kind == PieceInflateResult::kDone ? Trailer(deflateEnd, &result) : kind;
    return result;
  }
  return result;  // not reached: the last piece ends the member or the data
}

}  // namespace

PieceInflateResult InflateMemberInPieces(const uint8_t* data, size_t size, unsigned workers,
                                         const std::function<bool(const uint8_t*, size_t)>& emit,
                                         bool fileMapped) {
  PieceInflateResult unsuitable;
  if (workers == 0 || size < kHeaderSize + kTrailerSize ||
      std::memcmp(data, kPlainHeader, sizeof kPlainHeader) != 0) {
    return unsuitable;
  }
  // The seams: the byte after each marker, far enough from the one before.
  std::vector<Piece> pieces;
  size_t begin = kHeaderSize;
  for (const uint8_t* at = data + kHeaderSize; at < data + size;) {
    const void* found = memmem(at, size_t(data + size - at), kMarker, sizeof kMarker);
    if (found == nullptr) break;
    const size_t seam = size_t(static_cast<const uint8_t*>(found) - data) + sizeof kMarker;
    if (seam >= size) break;
    if (seam - begin >= kMinPiece) {
      Piece piece;
      piece.begin = begin;
      piece.end = seam;
      pieces.push_back(piece);
      begin = seam;
    }
    at = data + seam;
  }
  // The scan brought the whole member in; the workers bring in each piece again as they take it.
  if (fileMapped) (void)DropPages(data, 0, size);
  if (pieces.empty()) return unsuitable;
  Piece last;
  last.begin = begin;
  last.end = size;
  pieces.push_back(last);
  auto inflater = std::make_unique<PieceInflater>(data, size, std::move(pieces),
                                                  InflateWorkers(workers), emit, fileMapped);
  return inflater->Run();
}

}  // namespace tlm
