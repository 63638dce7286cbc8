#pragma once
// Streaming zstd for the second patch format: ZstdWriter compresses bytes into a file as they
// come, ZstdReader decompresses one stored frame from a stretch of a file as it is read. Neither
// ever holds a whole stream: the writer keeps zstd's window, the reader zstd's window and one
// input buffer.
//
// The stretch a reader is given is outside input (a patch): a frame that is damaged, ends early,
// is followed by other bytes or asks for a window above kMaxWindowLog is refused with a
// kDamaged status, never read past.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/status.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace tlm {

class ZstdWriter {
 public:
  struct Options {
    int level = 19;
    // The window: how far back a match may reach (2^windowLog bytes). With long-distance
    // matching zstd also finds repeats that far back in large inputs cheaply.
    int windowLog = 27;
    bool longDistance = true;
    int threads = 0;  // 0: compress on the calling thread
    // About how many bytes the frame will take (0: unknown). zstd sizes its tables and the
    // window for it, so a small patch does not pay for a window of 128 MiB.
    uint64_t sizeHint = 0;
  };
  ZstdWriter() = default;
  ~ZstdWriter();
  ZstdWriter(const ZstdWriter&) = delete;
  ZstdWriter& operator=(const ZstdWriter&) = delete;

  // About the memory a writer with `options` takes on the calling thread (its tables and window;
  // 0 when zstd cannot say).
  static uint64_t Memory(const Options& options);

  // Starts one frame written to `out` at its current position.
  Status Start(File& out, const Options& options);
  Status Write(const void* data, size_t size);
  // Ends the frame; `*compressed` receives the bytes written to the file.
  Status Finish(uint64_t* compressed);
  uint64_t Taken() const { return m_taken; }

 private:
  ZSTD_CCtx_s* m_cctx = nullptr;
  File* m_out = nullptr;
  std::vector<uint8_t> m_buffer;
  uint64_t m_written = 0;
  uint64_t m_taken = 0;
};

// Compresses `data` as one frame into a string (small sections such as the directory).
Result<std::string> ZstdCompress(const void* data, size_t size, int level);

// A stored section decompressed as it is read (zstd: ZstdReader; xz: XzReader, xz_stream.h).
// The reader hands out the bytes its decoder made in stretches (Decode), which this base keeps
// and serves from: a varint or a byte costs a few instructions, not a call into the decoder.
class SectionReader {
 public:
  virtual ~SectionReader() = default;
  // Up to `size` decompressed bytes; `*got` is 0 only at the section's end.
  Status Read(void* data, size_t size, size_t* got);
  // Exactly `size` bytes, or kDamaged when the section ends first.
  Status ReadExact(void* data, size_t size);
  // Reads and drops `size` bytes.
  Status Skip(uint64_t size);
  // Whether the section has ended and every byte of it was handed out.
  Status ExpectEnd();
  // A varint (see PutVarint): kDamaged when it runs past the end, is longer than 10 bytes or
  // above 64 bits.
  Status Varint(uint64_t* value);
  // Decompressed bytes handed out so far.
  uint64_t Position() const { return m_decoded - static_cast<uint64_t>(m_keptEnd - m_keptNext); }

 protected:
  // The next stretch of decompressed bytes, held by the reader until the next call; `*size` 0
  // only at the section's end (a section that ends early, or damage, is an error).
  virtual Status Decode(const uint8_t** data, size_t* size) = 0;
  // Forgets what was kept (a reader opened again).
  void Restart() {
    m_keptNext = m_keptEnd = nullptr;
    m_decoded = 0;
    m_ended = false;
  }

 private:
  // Fetches the next stretch when the kept one is used up; false at the end (or after an error,
  // in `*status`).
  bool Refill(Status* status);
  Status SlowVarint(uint64_t* value);
  const uint8_t* m_keptNext = nullptr;
  const uint8_t* m_keptEnd = nullptr;
  uint64_t m_decoded = 0;  // bytes the decoder made so far
  bool m_ended = false;
};

class ZstdReader : public SectionReader {
 public:
  // The largest window a stored frame may ask for (128 MiB): what the decoder may hold.
  static constexpr int kMaxWindowLog = 27;

  ZstdReader() = default;
  ~ZstdReader();
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  // Reads the frame stored in `length` bytes of `file` from `offset`, with positional reads (the
  // file's position is left alone, so several readers may share one file). The file must outlive
  // the reader.
  Status Open(File& file, uint64_t offset, uint64_t length);

 protected:
  Status Decode(const uint8_t** data, size_t* size) override;

 private:
  Status Fill();
  ZSTD_DCtx_s* m_dctx = nullptr;
  File* m_file = nullptr;
  uint64_t m_next = 0;  // next input byte in the file
  uint64_t m_end = 0;   // one past the stretch's last byte
  std::vector<uint8_t> m_in;
  size_t m_inPos = 0;
  size_t m_inSize = 0;
  std::vector<uint8_t> m_out;
  size_t m_outSize = 0;
  bool m_frameDone = false;
  bool m_flushPending = false;
};

// Variable-length unsigned integers: seven bits a byte, low bits first, the high bit set on every
// byte but the last. At most 10 bytes for 64 bits.
void PutVarint(std::string& out, uint64_t value);
// Signed values as unsigned: 0, -1, 1, -2, 2 ... become 0, 1, 2, 3, 4 ...
inline uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
inline int64_t UnZigZag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Reads varints and fixed fields from a byte source; a value that runs past the end, or a varint
// longer than 10 bytes or above 64 bits, is refused as damaged.
class ByteSourceReader {
 public:
  explicit ByteSourceReader(SectionReader& source) : m_source(source) {}
  Status Varint(uint64_t* value) { return m_source.Varint(value); }
  Status Bytes(void* data, size_t size) { return m_source.ReadExact(data, size); }
  // A length-prefixed byte string of at most `limit` bytes.
  Status Text(std::string* text, size_t limit);

 private:
  SectionReader& m_source;
};

}  // namespace tlm
