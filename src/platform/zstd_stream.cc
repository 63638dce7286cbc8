/*
 * Compresses bytes into one zstd frame in a file, decompresses a stored frame from a stretch of a
 * file, and parses varints, fixed bytes and text out of decompressed sections. Writing goes Start,
 * then Write as often as needed, then Finish, which flushes what zstd still holds. Reading starts
 * with Open; the SectionReader calls then serve from a kept stretch and, once it is used up,
 * Refill asks the virtual Decode for another, which for zstd runs Fill. That stretch points into
 * the reader's output buffer, so Fill may overwrite it only after it is consumed.
 */
#include "platform/zstd_stream.h"

// The size hint is one of zstd's experimental parameters; the shared and the static library are
// the same version from one Debian package.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/mapped_memory.h"

namespace tlm {
namespace {

Status ZstdError(size_t code) {
  return Status::Error(ErrorKind::kIo, std::string("zstd: ") + ZSTD_getErrorName(code));
}

Status Damaged(std::string why) {
  return Status::Error(ErrorKind::kDamaged, "压缩数据已损坏：" + why);
}

}  // namespace

ZstdWriter::~ZstdWriter() {
  if (m_cctx) ZSTD_freeCCtx(m_cctx);
}

namespace {

// The frame's parameters for `options` (the calling thread's part: no workers).
size_t SetParameters(ZSTD_CCtx_params* params, const ZstdWriter::Options& options) {
  // The first setting zstd refuses ends the chain below, and its error code is what the caller
  // gets.
  auto set = [&](ZSTD_cParameter p, int v) { return ZSTD_CCtxParams_setParameter(params, p, v); };
  // Capped at what ZstdReader::Open lets its decoder accept, so that a frame written here can be
  // read back.
  int windowLog = std::min(options.windowLog, ZstdReader::kMaxWindowLog);
  if (options.sizeHint > 0) {
    // The smallest window that covers the hint, within the cap: a hint of 3,000,000 bytes stops at
    // 22, since 2^21 is 2,097,152 and 2^22 is 4,194,304.
    int needed = 10;  // ZSTD_WINDOWLOG_MIN
    while (needed < windowLog && (uint64_t{1} << needed) < options.sizeHint) ++needed;
    windowLog = needed;
  }
  size_t rc = set(ZSTD_c_compressionLevel, options.level);
  if (!ZSTD_isError(rc) && options.sizeHint > 0) {
    // zstd parameters are ints, so a 64-bit hint is cut to INT32_MAX rather than wrapped to a
    // negative number.
    rc = set(ZSTD_c_srcSizeHint, static_cast<int>(std::min<uint64_t>(options.sizeHint, INT32_MAX)));
  }
  if (!ZSTD_isError(rc)) rc = set(ZSTD_c_windowLog, windowLog);
  if (!ZSTD_isError(rc) && options.longDistance) rc = set(ZSTD_c_enableLongDistanceMatching, 1);
  // The decoder verifies this checksum at the end of the frame; a mismatch comes out of Fill as
  // kDamaged.
  if (!ZSTD_isError(rc)) rc = set(ZSTD_c_checksumFlag, 1);
  if (!ZSTD_isError(rc)) rc = set(ZSTD_c_contentSizeFlag, 0);
  return rc;
}

void* ContextAllocate(void*, size_t size) {
  return MappedAllocate(size);
}
void ContextFree(void*, void* data) {
  MappedFree(data);
}

// The compressor's tables are mappings of their own, given back when it is freed.
const ZSTD_customMem kContextMemory = {ContextAllocate, ContextFree, nullptr};

}  // namespace

uint64_t ZstdWriter::Memory(const Options& options) {
  ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
  if (!params) return 0;
  // zstd's estimate divides by a long-distance setting it has not worked out yet: it is asked
  // without, and the long-distance table (some 8 bytes per 128 window bytes, its matches per
  // block besides) is added as a window's eighth.
  Options alone = options;
  alone.threads = 0;
  alone.longDistance = false;
  size_t bytes = SetParameters(params, alone);
  if (!ZSTD_isError(bytes)) bytes = ZSTD_estimateCStreamSize_usingCCtxParams(params);
  int windowLog = 0;
  if (ZSTD_isError(ZSTD_CCtxParams_getParameter(params, ZSTD_c_windowLog, &windowLog)))
    windowLog = 0;
  ZSTD_freeCCtxParams(params);
  if (ZSTD_isError(bytes)) return 0;
  // With a window of 2^27 the long-distance share is 16 MiB. The window read back is the one
  // SetParameters settled on, so a small size hint shrinks this share too.
  return bytes + (options.longDistance ? (uint64_t{1} << windowLog) / 8 : 0);
}

Status ZstdWriter::Start(File& out, const Options& options) {
  if (!m_cctx) m_cctx = ZSTD_createCCtx_advanced(kContextMemory);
  if (!m_cctx) return Status::Error(ErrorKind::kIo, "zstd: out of memory");
  // The context is reused from one frame to the next: the reset drops an unfinished frame and the
  // earlier settings.
  ZSTD_CCtx_reset(m_cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
  if (!params) return Status::Error(ErrorKind::kIo, "zstd: out of memory");
  size_t rc = SetParameters(params, options);
  // This replaces the context's whole parameter set, so the worker count and job size have to be
  // set after it.
  if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParametersUsingCCtxParams(m_cctx, params);
  ZSTD_freeCCtxParams(params);
  // Used for the worker settings, whose refusal does not fail Start. The job size is the hint
  // shared among the threads, between 1 MiB and 512 MiB: 8 MiB over 4 threads gives 2 MiB, while 2
  // MiB over 4 is raised from 512 KiB to 1 MiB.
  auto set = [&](ZSTD_cParameter p, int v) { return ZSTD_CCtx_setParameter(m_cctx, p, v); };
  // A library built without threads refuses workers: it then compresses on this thread.
  if (!ZSTD_isError(rc) && options.threads > 0 &&
      !ZSTD_isError(set(ZSTD_c_nbWorkers, options.threads)) && options.sizeHint > 0) {
    // Jobs small enough that every worker gets one: at the slow levels zstd's own job size is
    // several windows, and a stream of a few megabytes would go to one worker alone. Each job
    // still sees the window before it (the overlap), so little is lost.
    const uint64_t job = std::max<uint64_t>(uint64_t{1} << 20, options.sizeHint / options.threads);
    (void)set(ZSTD_c_jobSize, static_cast<int>(std::min<uint64_t>(job, 512u << 20)));
  }
  if (ZSTD_isError(rc)) return ZstdError(rc);
  m_out = &out;
  m_buffer.resize(ZSTD_CStreamOutSize());
  m_written = 0;
  m_taken = 0;
  return Status::Ok();
}

Status ZstdWriter::Write(const void* data, size_t size) {
  ZSTD_inBuffer in{data, size, 0};
  m_taken += size;
  // One call may take only part of the input, or take it and produce nothing yet. When the loop
  // ends all input is consumed, but compressed bytes may still sit in the context until Finish.
  while (in.pos < in.size) {
    ZSTD_outBuffer out{m_buffer.data(), m_buffer.size(), 0};
    size_t rc = ZSTD_compressStream2(m_cctx, &out, &in, ZSTD_e_continue);
    if (ZSTD_isError(rc)) return ZstdError(rc);
    if (out.pos > 0) {
      if (Status st = m_out->WriteAll(m_buffer.data(), out.pos); !st) return st;
      m_written += out.pos;
    }
  }
  return Status::Ok();
}

Status ZstdWriter::Finish(uint64_t* compressed) {
  ZSTD_inBuffer in{nullptr, 0, 0};
  for (;;) {
    ZSTD_outBuffer out{m_buffer.data(), m_buffer.size(), 0};
    // The result is how many bytes zstd still has to flush; only 0 means that the frame is
    // complete, so a full buffer leads to another round.
    size_t left = ZSTD_compressStream2(m_cctx, &out, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) return ZstdError(left);
    if (out.pos > 0) {
      if (Status st = m_out->WriteAll(m_buffer.data(), out.pos); !st) return st;
      m_written += out.pos;
    }
    if (left == 0) break;
  }
  *compressed = m_written;
  return Status::Ok();
}

Result<std::string> ZstdCompress(const void* data, size_t size, int level) {
  // Room for the worst case, so that a single call can finish the frame; the string is cut to the
  // real size afterwards.
  std::string out(ZSTD_compressBound(size), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx_advanced(kContextMemory);
  if (!cctx) return Status::Error(ErrorKind::kIo, "zstd: out of memory");
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, std::min(ZstdReader::kMaxWindowLog, 27));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  size_t made = ZSTD_compress2(cctx, out.data(), out.size(), data, size);
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(made)) return ZstdError(made);
  out.resize(made);
  return out;
}

ZstdReader::~ZstdReader() {
  if (m_dctx) ZSTD_freeDCtx(m_dctx);
}

Status ZstdReader::Open(File& file, uint64_t offset, uint64_t length) {
  if (!m_dctx) m_dctx = ZSTD_createDCtx();
  if (!m_dctx) return Status::Error(ErrorKind::kIo, "zstd: out of memory");
  ZSTD_DCtx_reset(m_dctx, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(m_dctx, ZSTD_d_windowLogMax, kMaxWindowLog);
  auto size = file.Size();
  if (!size) return size.status();
  // The offset is tested first so that the subtraction cannot wrap. In a file of 100 bytes, offset
  // 90 with length 20 is refused because 20 exceeds the 10 left. Past this test, offset + length
  // cannot overflow either.
  if (offset > *size || length > *size - offset) return Damaged("数据段超出了文件的长度。");
  m_file = &file;
  m_next = offset;
  m_end = offset + length;
  m_in.resize(ZSTD_DStreamInSize());
  m_out.resize(ZSTD_DStreamOutSize());
  m_inPos = m_inSize = m_outSize = 0;
  m_frameDone = false;
  m_flushPending = false;
  // Drops the base's pointers into m_out, which the resize may have moved, and starts Position
  // again at 0.
  Restart();
  return Status::Ok();
}

// Decompresses the next batch of output into m_out.
Status ZstdReader::Fill() {
  m_outSize = 0;
  // The decoder may take input without giving output, so this repeats until there is some or the
  // frame ends. An empty frame leaves m_outSize at 0, which Decode passes on as the end of the
  // section.
  while (m_outSize == 0 && !m_frameDone) {
    // With output pending the decoder is called even without new input. Otherwise a frame whose
    // last input was already read, but whose output did not fit the buffer, would be refused as
    // ending early.
    if (m_inPos == m_inSize && !m_flushPending) {
      if (m_next == m_end) return Damaged("数据段提前结束。");
      size_t want = static_cast<size_t>(std::min<uint64_t>(m_in.size(), m_end - m_next));
      if (Status st = m_file->ReadExactAt(m_next, m_in.data(), want); !st) return st;
      m_next += want;
      m_inPos = 0;
      m_inSize = want;
    }
    ZSTD_inBuffer in{m_in.data(), m_inSize, m_inPos};
    ZSTD_outBuffer out{m_out.data(), m_out.size(), 0};
    size_t rc = ZSTD_decompressStream(m_dctx, &out, &in);
    if (ZSTD_isError(rc)) return Damaged(ZSTD_getErrorName(rc));
    m_inPos = in.pos;
    m_outSize = out.pos;
    // A full output buffer may leave output inside the decoder: it is asked again first.
    m_flushPending = out.pos == out.size;
    if (rc == 0) {
      // One frame per stretch: nothing may follow it.
      if (m_inPos != m_inSize || m_next != m_end) return Damaged("数据段的结尾有多余的字节。");
      m_frameDone = true;
    }
  }
  return Status::Ok();
}

Status ZstdReader::Decode(const uint8_t** data, size_t* size) {
  *size = 0;
  // Open sets m_file only after its checks, so null means that no Open has succeeded.
  if (!m_file) return Damaged("数据段未打开。");
  // The last output and the end of the frame can arrive in the same Fill: that output is returned
  // first, and the next call reports the end with size 0.
  if (m_frameDone) return Status::Ok();
  if (Status st = Fill(); !st) return st;
  *data = m_out.data();
  *size = m_outSize;
  return Status::Ok();
}

// False with `*status` untouched means the end, false with an error in it means failure. Callers
// therefore pass in a status that is Ok and look at it afterwards.
bool SectionReader::Refill(Status* status) {
  while (m_keptNext == m_keptEnd) {
    if (m_ended) return false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (Status st = Decode(&data, &size); !st) {
      *status = std::move(st);
      return false;
    }
    if (size == 0) {
      m_ended = true;
      return false;
    }
    m_keptNext = data;
    m_keptEnd = data + size;
    m_decoded += size;
  }
  return true;
}

Status SectionReader::Read(void* data, size_t size, size_t* got) {
  *got = 0;
  auto* to = static_cast<uint8_t*>(data);
  while (*got < size) {
    Status st = Status::Ok();
    // At the end of the section `st` is still Ok, so the caller gets success with a short `*got`;
    // ReadExact turns that into kDamaged.
    if (m_keptNext == m_keptEnd && !Refill(&st)) return st;
    const size_t take = std::min(size - *got, static_cast<size_t>(m_keptEnd - m_keptNext));
    std::memcpy(to + *got, m_keptNext, take);
    m_keptNext += take;
    *got += take;
  }
  return Status::Ok();
}

Status SectionReader::ReadExact(void* data, size_t size) {
  size_t got = 0;
  if (Status st = Read(data, size, &got); !st) return st;
  if (got != size) return Damaged("数据比记录所说的短。");
  return Status::Ok();
}

Status SectionReader::Skip(uint64_t size) {
  while (size > 0) {
    Status st = Status::Ok();
    // An Ok status here means that the section ended before `size` bytes were dropped, which is
    // damage; a decoding error is passed on as it is.
    if (m_keptNext == m_keptEnd && !Refill(&st)) return st ? Damaged("数据比记录所说的短。") : st;
    const size_t take = static_cast<size_t>(
        std::min<uint64_t>(size, static_cast<uint64_t>(m_keptEnd - m_keptNext)));
    m_keptNext += take;
    size -= take;
  }
  return Status::Ok();
}

Status SectionReader::ExpectEnd() {
  Status st = Status::Ok();
  // Asking for one more stretch also drives the decoder to the end of its frame, so a bad checksum
  // or bytes after the frame show up here even when all the content was already read.
  if (m_keptNext != m_keptEnd || Refill(&st)) return Damaged("数据比记录所说的长。");
  return st;
}

Status SectionReader::Varint(uint64_t* value) {
  // The whole varint in the kept stretch: decoded in place.
  if (m_keptEnd - m_keptNext >= 10) {
    uint64_t result = 0;
    for (int i = 0; i < 10; ++i) {
      const uint8_t byte = m_keptNext[i];
      // Nine bytes carry 63 bits, so the tenth may add only bit 63: a value above 1 would overflow
      // or announce an eleventh byte.
      if (i == 9 && byte > 1) break;
      result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) {
        // Only a complete varint moves the read position. The bytes AC 02 give 44 + (2 << 7) = 300
        // and advance it by 2.
        m_keptNext += i + 1;
        *value = result;
        return Status::Ok();
      }
    }
    return Damaged("整数的编码太长。");
  }
  return SlowVarint(value);
}

// Takes one byte at a time through ReadExact, so a varint may straddle two stretches or lie in the
// last few bytes of the section. Its limits match those of the fast path.
Status SectionReader::SlowVarint(uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < 10; ++i) {
    uint8_t byte = 0;
    if (Status st = ReadExact(&byte, 1); !st) return st;
    if (i == 9 && byte > 1) break;
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      *value = result;
      return Status::Ok();
    }
  }
  return Damaged("整数的编码太长。");
}

void PutVarint(std::string& out, uint64_t value) {
  // 300 is written as AC 02: the low seven bits, 44, with the high bit set, then 2. Zero skips the
  // loop and takes one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

Status ByteSourceReader::Text(std::string* text, size_t limit) {
  uint64_t length = 0;
  if (Status st = Varint(&length); !st) return st;
  // Checked before the string is sized, so that a damaged length cannot ask for a huge allocation.
  if (length > limit) return Damaged("文本太长。");
  text->assign(static_cast<size_t>(length), '\0');
  return m_source.ReadExact(text->data(), text->size());
}

}  // namespace tlm
