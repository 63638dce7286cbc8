#pragma once
// xz (LZMA2) for the sections of the second patch format that it packs smaller than zstd (the
// difference and literal streams of executables, measured: 7-10% smaller at about the same
// build time). XzReader decompresses one stored .xz stream from a stretch of a file as it is
// read; XzPackStreams packs files into one stream each, their blocks on several threads. The
// stretch a reader is given is outside input: damage, an early end, bytes after the stream or a
// dictionary above kMaxDictionary are refused as kDamaged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/memory_gate.h"
#include "platform/status.h"
#include "platform/zstd_stream.h"

namespace tlm {

class XzReader : public SectionReader {
 public:
  // The largest dictionary a stored stream may ask the apply to hold (64 MiB).
  static constexpr uint64_t kMaxDictionary = uint64_t{64} << 20;

  XzReader();
  ~XzReader() override;
  XzReader(const XzReader&) = delete;
  XzReader& operator=(const XzReader&) = delete;

  // The memory the blocks unpacked at once may take (with `threads` above 1). A block takes
  // its dictionary and its unpacked bytes: the build's literal blocks of up to 11 MiB take 22
  // MiB each, and a stream whose one block does not fit is unpacked on one thread (libLLVM's
  // 55 MB of literals: an apply of 0.50 s took 0.70 s with 24 MiB here).
  static constexpr uint64_t kThreadedMemory = uint64_t{96} << 20;

  // As ZstdReader::Open: positional reads of `length` bytes of `file` from `offset`. With
  // `threads` above 1 a stream of several blocks is unpacked on up to that many threads. With
  // `checkContent` false the CRC-32 of the blocks' content is not worked out (the headers and
  // the index are still checked): for a stream whose every byte ends in content that is
  // measured against its SHA-256 anyway.
  Status Open(File& file, uint64_t offset, uint64_t length, unsigned threads = 1,
              bool checkContent = true);

 protected:
  Status Decode(const uint8_t** data, size_t* size) override;

 private:
  // Decompressed this much at a time.
  static constexpr size_t kOutBuffer = 128 * 1024;
  struct Decoder;  // liblzma's stream (its type cannot be declared ahead)
  std::unique_ptr<Decoder> m_decoder;
  bool m_started = false;
  File* m_file = nullptr;
  uint64_t m_next = 0;
  uint64_t m_end = 0;
  std::vector<uint8_t> m_in;
  std::vector<uint8_t> m_out;
  bool m_done = false;
};

// What a stream holds, which sets the LZMA2 settings its blocks are packed with.
enum class XzContent {
  // Control bytes, literal bytes, the directory: preset 9 (a nice length of 64 and a dictionary
  // of the block; the extreme flag packs them no smaller, measured, at some 5% more time).
  kGeneral,
  // The bytes of difference pieces, mostly zeros: matches of up to 128 bytes (the extreme
  // preset's 273 packs them 1.4% smaller at 1.4 times the time) and a dictionary of 1 MiB
  // whatever the block (a larger one packs them less than 0.1% smaller, and the encoder's memory
  // is about ten times its dictionary).
  kDifferences,
  // The literal bytes: as kGeneral, with 4 literal context bits instead of 3 (the literals of
  // machine code pack 0.2% smaller, other streams no smaller).
  kLiterals,
  // --best: the extreme preset 9, a dictionary of the input (at most 16 MiB).
  kBest,
};

// One stream to pack: `size` bytes of `raw` (read from its start) into one .xz stream written
// to `out` at its position, cut into blocks of `blockBytes` (0: one block), each block packed on
// its own. `status` receives the outcome.
struct XzStreamJob {
  File* raw = nullptr;
  uint64_t size = 0;
  File* out = nullptr;
  uint64_t blockBytes = 0;
  XzContent content = XzContent::kGeneral;
  Status status = Status::Ok();
};

// Packs every job. The blocks of all jobs are shared out among up to `threads` threads, in job
// order and block by block, so that no core waits for the end of a stream while blocks of the
// next are left. Each block takes its share of `gate` before it starts (its encoder, a part of
// its input and its packed bytes), gives the encoder's back when it is packed and its packed
// bytes when they are written; the shares are taken in block order. Each stream is the same
// whatever the thread count and the budget. The first failing job's status is also returned.
Status XzPackStreams(std::vector<XzStreamJob>& jobs, unsigned threads, MemoryGate& gate);

// One job of XzPackStreams on the calling thread.
Status XzCompressFile(File& raw, uint64_t size, File& out, XzContent content = XzContent::kGeneral,
                      uint64_t blockBytes = 0);

}  // namespace tlm
