#pragma once
// xz (LZMA2) for the sections of the second patch format that it packs smaller than zstd (the
// difference and literal streams of executables, measured: 7-10% smaller at about the same
// build time). XzReader decompresses one stored .xz stream from a stretch of a file as it is
// read; XzCompressFile packs a whole file into one. The stretch a reader is given is outside
// input: damage, an early end, bytes after the stream or a dictionary above kMaxDictionary are
// refused as kDamaged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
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

  // The memory the blocks unpacked at once may take (with `threads` above 1).
  static constexpr uint64_t kThreadedMemory = uint64_t{24} << 20;

  // As ZstdReader::Open: positional reads of `length` bytes of `file` from `offset`. With
  // `threads` above 1 a stream of several blocks is unpacked on up to that many threads.
  Status Open(File& file, uint64_t offset, uint64_t length, unsigned threads = 1);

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

struct XzPackOptions {
  // 0: one block, packed on the calling thread. Else blocks of this many bytes, each packed on
  // its own, up to `threads` at once: the stream is the same whatever the thread count.
  uint64_t blockBytes = 0;
  unsigned threads = 1;
};

// Packs the first `size` bytes of `raw` into one .xz stream written to `out`: LZMA2 at preset 9
// with the extreme flag and a dictionary of the input's size, at most one block's (1 MiB to
// 16 MiB, so that the encoder stays below some 180 MiB per thread; a reader accepts up to
// kMaxDictionary).
Status XzCompressFile(File& raw, uint64_t size, File& out, const XzPackOptions& pack = {});

}  // namespace tlm
