#include "platform/xz_stream.h"

#include <lzma.h>

#include <algorithm>

namespace tlm {
namespace {

Status Damaged(const std::string& why) {
  return Status::Error(ErrorKind::kDamaged, "压缩数据已损坏：" + why);
}

}  // namespace

struct XzReader::Decoder {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~Decoder() { lzma_end(&stream); }
};

XzReader::XzReader() : m_decoder(std::make_unique<Decoder>()) {}

XzReader::~XzReader() = default;

Status XzReader::Open(File& file, uint64_t offset, uint64_t length, unsigned threads) {
  auto size = file.Size();
  if (!size) return size.status();
  if (offset > *size || length > *size - offset) return Damaged("数据段超出了文件的长度。");
  // The decoder refuses what needs more memory than a dictionary of kMaxDictionary takes; one
  // .xz stream only, its check verified, nothing after it.
  const uint64_t memlimit = kMaxDictionary + (uint64_t{16} << 20);
  lzma_stream* lz = &m_decoder->stream;
  lzma_ret rc = LZMA_OK;
  if (threads > 1) {
    // The blocks of a stream are unpacked on several threads at once, each holding a block and
    // its dictionary, as long as they fit in kThreadedMemory; beyond that (or for a stream of
    // one block) the decoder goes on on one thread.
    lzma_mt mt{};
    mt.threads = threads;
    mt.memlimit_threading = kThreadedMemory;
    mt.memlimit_stop = memlimit;
    rc = lzma_stream_decoder_mt(lz, &mt);
  } else {
    rc = lzma_stream_decoder(lz, memlimit, 0);
  }
  if (rc != LZMA_OK) return Status::Error(ErrorKind::kIo, "xz: out of memory");
  m_started = true;
  m_file = &file;
  m_next = offset;
  m_end = offset + length;
  m_in.resize(1 << 16);
  m_out.resize(kOutBuffer);
  lz->next_in = nullptr;
  lz->avail_in = 0;
  m_done = false;
  Restart();
  return Status::Ok();
}

Status XzReader::Decode(const uint8_t** data, size_t* size) {
  *size = 0;
  if (!m_started) return Damaged("数据段未打开。");
  if (m_done) return Status::Ok();
  lzma_stream* lz = &m_decoder->stream;
  lz->next_out = m_out.data();
  lz->avail_out = m_out.size();
  while (lz->avail_out > 0) {
    lzma_action action = LZMA_RUN;
    if (lz->avail_in == 0) {
      if (m_next < m_end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(m_in.size(), m_end - m_next));
        if (Status st = m_file->ReadExactAt(m_next, m_in.data(), want); !st) return st;
        m_next += want;
        lz->next_in = m_in.data();
        lz->avail_in = want;
      } else {
        action = LZMA_FINISH;
      }
    }
    const lzma_ret rc = lzma_code(lz, action);
    if (rc == LZMA_STREAM_END) {
      if (lz->avail_in != 0 || m_next != m_end) return Damaged("数据段的结尾有多余的字节。");
      m_done = true;
      break;
    }
    if (rc == LZMA_BUF_ERROR) return Damaged("数据段提前结束。");
    if (rc != LZMA_OK) return Damaged("xz 数据无法解压缩。");
  }
  *data = m_out.data();
  *size = m_out.size() - lz->avail_out;
  return Status::Ok();
}

Status XzCompressFile(File& raw, uint64_t size, File& out, const XzPackOptions& pack) {
  constexpr uint64_t kMaxEncoderDictionary = uint64_t{16} << 20;
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) {
    return Status::Error(ErrorKind::kIo, "xz: no preset");
  }
  // The encoder takes about 11 bytes per dictionary byte: beyond 16 MiB (some 180 MiB of
  // memory) a larger one buys little on streams whose repeats lie close together.
  uint64_t dictionary = uint64_t{1} << 20;
  while (dictionary < size && dictionary < kMaxEncoderDictionary) dictionary <<= 1;
  // A block starts with an empty dictionary: one larger than the block holds nothing more, and
  // the encoder's memory follows the dictionary, not its stored size (a power of two or 1.5 times
  // one, rounded up).
  if (pack.blockBytes > 0) {
    dictionary = std::clamp(std::min(size, pack.blockBytes), uint64_t{1} << 20, dictionary);
  }
  options.dict_size = static_cast<uint32_t>(dictionary);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret started = LZMA_OK;
  if (pack.blockBytes > 0) {
    lzma_mt mt{};
    mt.block_size = pack.blockBytes;
    mt.threads = std::max(1u, pack.threads);
    mt.filters = filters;
    mt.check = LZMA_CHECK_CRC32;
    started = lzma_stream_encoder_mt(&strm, &mt);
  } else {
    started = lzma_stream_encoder(&strm, filters, LZMA_CHECK_CRC32);
  }
  if (started != LZMA_OK) return Status::Error(ErrorKind::kIo, "xz: out of memory");
  std::vector<uint8_t> in(1 << 20), buffer(1 << 20);
  uint64_t at = 0;
  Status st = Status::Ok();
  for (;;) {
    lzma_action action = LZMA_RUN;
    if (strm.avail_in == 0) {
      if (at < size) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), size - at));
        st = raw.ReadExactAt(at, in.data(), n);
        if (!st) break;
        at += n;
        strm.next_in = in.data();
        strm.avail_in = n;
      } else {
        action = LZMA_FINISH;
      }
    }
    strm.next_out = buffer.data();
    strm.avail_out = buffer.size();
    const lzma_ret rc = lzma_code(&strm, action);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
      st = Status::Error(ErrorKind::kIo, "xz: compression failed");
      break;
    }
    st = out.WriteAll(buffer.data(), buffer.size() - strm.avail_out);
    if (!st || rc == LZMA_STREAM_END) break;
  }
  lzma_end(&strm);
  return st;
}

}  // namespace tlm
