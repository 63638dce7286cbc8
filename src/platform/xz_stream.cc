#include "platform/xz_stream.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/mapped_memory.h"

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

Status XzReader::Open(File& file, uint64_t offset, uint64_t length, unsigned threads,
                      bool checkContent) {
  auto size = file.Size();
  if (!size) return size.status();
  if (offset > *size || length > *size - offset) return Damaged("数据段超出了文件的长度。");
  // The decoder refuses what needs more memory than a dictionary of kMaxDictionary takes; one
  // .xz stream only, its check verified, nothing after it.
  const uint64_t memlimit = kMaxDictionary + (uint64_t{16} << 20);
  lzma_stream* lz = &m_decoder->stream;
  lzma_ret rc = LZMA_OK;
  // The CRC-32 of libLLVM's 108 MB of piece streams took 3.5% of its apply's processor time.
  const uint32_t flags = checkContent ? 0 : LZMA_IGNORE_CHECK;
  if (threads > 1) {
    // The blocks of a stream are unpacked on several threads at once, each holding a block and
    // its dictionary, as long as they fit in kThreadedMemory; beyond that (or for a stream of
    // one block) the decoder goes on on one thread.
    lzma_mt mt{};
    mt.threads = threads;
    mt.memlimit_threading = kThreadedMemory;
    mt.memlimit_stop = memlimit;
    mt.flags = flags;
    rc = lzma_stream_decoder_mt(lz, &mt);
  } else {
    rc = lzma_stream_decoder(lz, memlimit, flags);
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

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

Status XzFailed(const char* what) {
  return Status::Error(ErrorKind::kIo, std::string("xz: ") + what);
}

// The LZMA2 settings of a block of `blockSize` bytes of a stream of `content`.
Status BlockOptions(XzContent content, uint64_t blockSize, lzma_options_lzma* options) {
  const uint32_t preset = content == XzContent::kBest ? (9 | LZMA_PRESET_EXTREME) : 9;
  if (lzma_lzma_preset(options, preset)) return XzFailed("no preset");
  // A block starts with an empty dictionary: one larger than the block holds nothing more, and
  // the encoder's memory follows the dictionary, not its stored size (about 11 bytes per
  // dictionary byte), so the dictionary is the block's size, not the next power of two (a
  // block of 11 MiB takes 138 MiB to pack instead of 185). Beyond 16 MiB a larger one buys
  // little on streams whose repeats lie close together.
  const uint64_t cap = content == XzContent::kDifferences ? kMiB : 16 * kMiB;
  options->dict_size = static_cast<uint32_t>(std::clamp(blockSize, kMiB, cap));
  if (content == XzContent::kDifferences) options->nice_len = 128;
  if (content == XzContent::kLiterals) options->lc = 4;
  return Status::Ok();
}

// A block packed, waiting for the blocks before it to be written.
struct PackedBlock {
  std::vector<uint8_t> header;
  std::vector<uint8_t> body;
  lzma_vli unpadded = 0;
  lzma_vli uncompressed = 0;
  uint64_t charged = 0;  // the part of its task's memory share it keeps until it is written
  bool ready = false;
};

struct StreamState {
  std::vector<PackedBlock> blocks;
  size_t written = 0;  // blocks written so far
  lzma_index* index = nullptr;
  bool failed = false;
};

// The raw stream is read this much at a time: the encoder copies its input into its own
// dictionary, so a block need not be held whole besides.
constexpr size_t kReadChunk = size_t{256} << 10;
constexpr size_t kWriteChunk = size_t{64} << 10;

void* EncoderAllocate(void*, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return MappedAllocate(count * size);
}

void EncoderFree(void*, void* data) {
  MappedFree(data);
}

// The encoders' tables are mappings of their own, given back when a block is done.
const lzma_allocator kEncoderAllocator = {EncoderAllocate, EncoderFree, nullptr};

// Packs `size` bytes of `raw` from `offset` as one block, read `chunk` at a time. The encoder
// is made for the block and ended with it, so that its memory is taken only while it packs.
Status PackBlock(const lzma_options_lzma& settings, File& raw, uint64_t offset, size_t size,
                 std::vector<uint8_t>& chunk, PackedBlock* block) {
  lzma_options_lzma options = settings;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_block head{};
  head.version = 0;
  head.check = LZMA_CHECK_CRC32;
  head.filters = filters;
  // The sizes stand in the block's header, so that a reader can unpack the blocks on several
  // threads: the header is made after the data.
  head.compressed_size = LZMA_VLI_UNKNOWN;
  head.uncompressed_size = LZMA_VLI_UNKNOWN;
  lzma_stream coder = LZMA_STREAM_INIT;
  coder.allocator = &kEncoderAllocator;
  if (lzma_block_encoder(&coder, &head) != LZMA_OK) {
    lzma_end(&coder);
    return XzFailed("out of memory");
  }
  chunk.resize(std::min(kReadChunk, std::max<size_t>(size, 1)));
  uint8_t out[kWriteChunk];
  uint64_t read = 0;
  Status st = Status::Ok();
  for (;;) {
    if (coder.avail_in == 0 && read < size) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - read));
      st = raw.ReadExactAt(offset + read, chunk.data(), n);
      if (!st) break;
      read += n;
      coder.next_in = chunk.data();
      coder.avail_in = n;
    }
    const lzma_action action = read == size && coder.avail_in == 0 ? LZMA_FINISH : LZMA_RUN;
    coder.next_out = out;
    coder.avail_out = sizeof out;
    const lzma_ret rc = lzma_code(&coder, action);
    block->body.insert(block->body.end(), out, out + (sizeof out - coder.avail_out));
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) {
      st = XzFailed("compression failed");
      break;
    }
  }
  lzma_end(&coder);
  if (!st) return st;
  // The header with the sizes the encoder filled in.
  if (lzma_block_header_size(&head) != LZMA_OK) return XzFailed("block header");
  block->header.resize(head.header_size);
  if (lzma_block_header_encode(&head, block->header.data()) != LZMA_OK) {
    return XzFailed("block header");
  }
  block->unpadded = lzma_block_unpadded_size(&head);
  block->uncompressed = head.uncompressed_size;
  return block->unpadded == 0 ? XzFailed("block size") : Status::Ok();
}

Status WriteStreamHead(File& out) {
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = LZMA_CHECK_CRC32;
  uint8_t head[LZMA_STREAM_HEADER_SIZE];
  if (lzma_stream_header_encode(&flags, head) != LZMA_OK) return XzFailed("stream header");
  return out.WriteAll(head, sizeof head);
}

// The index of the blocks and the stream footer.
Status WriteStreamEnd(File& out, const lzma_index* index) {
  std::vector<uint8_t> bytes(lzma_index_size(index) + LZMA_STREAM_HEADER_SIZE);
  size_t at = 0;
  if (lzma_index_buffer_encode(index, bytes.data(), &at, bytes.size()) != LZMA_OK) {
    return XzFailed("index");
  }
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = LZMA_CHECK_CRC32;
  flags.backward_size = lzma_index_size(index);
  if (lzma_stream_footer_encode(&flags, bytes.data() + at) != LZMA_OK) return XzFailed("footer");
  return out.WriteAll(bytes.data(), bytes.size());
}

uint64_t BlockBytesOf(const XzStreamJob& job) {
  return job.blockBytes == 0 ? std::max<uint64_t>(job.size, 1) : job.blockBytes;
}

}  // namespace

Status XzPackStreams(std::vector<XzStreamJob>& jobs, unsigned threads, MemoryGate& gate) {
  struct Task {
    size_t job;
    size_t block;
    uint64_t offset;
    size_t size;
    uint64_t memory;  // the share of the gate it takes: its encoder, input and packed bytes
    lzma_options_lzma options;
  };
  std::vector<Task> tasks;
  std::vector<StreamState> streams(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) {
    XzStreamJob& job = jobs[j];
    job.status = Status::Ok();
    streams[j].index = lzma_index_init(nullptr);
    if (!streams[j].index) job.status = XzFailed("out of memory");
    if (job.status) job.status = WriteStreamHead(*job.out);
    const uint64_t blockBytes = BlockBytesOf(job);
    lzma_options_lzma options{};
    if (job.status)
      job.status = BlockOptions(job.content, std::min(blockBytes, job.size), &options);
    if (!job.status) {
      streams[j].failed = true;
      continue;
    }
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t coder = lzma_raw_encoder_memusage(filters);
    for (uint64_t at = 0; at < job.size; at += blockBytes) {
      const size_t size = static_cast<size_t>(std::min(blockBytes, job.size - at));
      // The packed block is counted at the size of its input (what an incompressible block
      // takes), and the part of it that is kept until the blocks before it are written.
      const uint64_t memory = coder + std::min<uint64_t>(size, kReadChunk) + size;
      tasks.push_back({j, streams[j].blocks.size(), at, size, memory, options});
      streams[j].blocks.emplace_back();
    }
  }

  std::mutex mutex;  // the streams and `next`
  std::mutex turn;   // taken by the thread whose task waits for its share: shares go in order
  size_t next = 0;
  // Hands a block's bytes to its stream and writes what is ready, in order (under `mutex`);
  // gives back the task's share but for what its block keeps while it waits.
  auto conclude = [&](const Task& task, PackedBlock block, Status st) {
    StreamState& stream = streams[task.job];
    XzStreamJob& job = jobs[task.job];
    if (!st && !stream.failed) {
      stream.failed = true;
      job.status = std::move(st);
    }
    block.charged = std::min<uint64_t>(task.memory, block.header.size() + block.body.size());
    uint64_t given = task.memory - block.charged;
    stream.blocks[task.block] = std::move(block);
    stream.blocks[task.block].ready = true;
    while (stream.written < stream.blocks.size() && stream.blocks[stream.written].ready) {
      PackedBlock& ready = stream.blocks[stream.written];
      if (!stream.failed) {
        Status wrote = job.out->WriteAll(ready.header.data(), ready.header.size());
        if (wrote) wrote = job.out->WriteAll(ready.body.data(), ready.body.size());
        if (wrote && lzma_index_append(stream.index, nullptr, ready.unpadded, ready.uncompressed) !=
                         LZMA_OK) {
          wrote = XzFailed("index");
        }
        if (!wrote) {
          stream.failed = true;
          job.status = std::move(wrote);
        }
      }
      given += ready.charged;
      ready = PackedBlock{};
      ready.ready = true;
      ++stream.written;
    }
    gate.Give(given);
  };
  auto work = [&] {
    std::vector<uint8_t> chunk;
    for (;;) {
      std::unique_lock<std::mutex> myTurn(turn);
      std::unique_lock<std::mutex> lock(mutex);
      if (next >= tasks.size()) break;
      const Task& task = tasks[next++];
      const bool skip = streams[task.job].failed;
      lock.unlock();
      gate.Take(task.memory);
      myTurn.unlock();
      PackedBlock block;
      Status st = Status::Ok();
      if (!skip) {
        st = PackBlock(task.options, *jobs[task.job].raw, task.offset, task.size, chunk, &block);
      }
      lock.lock();
      conclude(task, std::move(block), std::move(st));
    }
  };
  const size_t count = std::clamp<size_t>(threads, 1, std::max<size_t>(tasks.size(), 1));
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < count; ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the calling thread packs what is left
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();

  Status first = Status::Ok();
  for (size_t j = 0; j < jobs.size(); ++j) {
    XzStreamJob& job = jobs[j];
    if (job.status) job.status = WriteStreamEnd(*job.out, streams[j].index);
    if (streams[j].index) lzma_index_end(streams[j].index, nullptr);
    if (!job.status && first) first = job.status;
  }
  return first;
}

Status XzCompressFile(File& raw, uint64_t size, File& out, XzContent content, uint64_t blockBytes) {
  std::vector<XzStreamJob> jobs(1);
  jobs[0].raw = &raw;
  jobs[0].size = size;
  jobs[0].out = &out;
  jobs[0].blockBytes = blockBytes;
  jobs[0].content = content;
  MemoryGate alone(0);
  return XzPackStreams(jobs, 1, alone);
}

}  // namespace tlm
