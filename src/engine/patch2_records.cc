#include "engine/patch2_records.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/apply_texts.h"
#include "platform/background_sha256.h"
#include "platform/background_writer.h"
#include "platform/gbk_text.h"
#include "platform/gzip_member.h"
#include "platform/little_endian.h"
#include "platform/patch2_format.h"

namespace tlm {
namespace {

namespace p2 = patch2_format;

// Buffer of the rebuilt file: written and measured this much at a time.
constexpr size_t kWriteChunk = 256 * 1024;
// From this size on a rebuilt file's digest is worked out and its buffers are written on threads
// of their own, beside the thread that puts it together.
constexpr uint64_t kWrittenBesideFrom = uint64_t{4} << 20;
// A file written beside is started on its way to the disk every this many bytes.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

Status Damaged(std::string why) {
  return Status::Error(ErrorKind::kDamaged, "补丁文件中的记录已损坏：" + why);
}

Status PutText(std::string& out, const std::string& utf8) {
  auto gbk = ToGbk(utf8);
  if (!gbk) return gbk.status();
  PutVarint(out, gbk->size());
  out += *gbk;
  return Status::Ok();
}

Status ReadText(ByteSourceReader& in, size_t limit, std::string* utf8) {
  std::string gbk;
  if (Status st = in.Text(&gbk, limit); !st) return st;
  auto text = FromGbk(gbk);
  if (!text) return Damaged("文件名不是有效的 GBK 编码。");
  *utf8 = std::move(*text);
  return Status::Ok();
}

void PutFixed(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

Status ReadFixed(ByteSourceReader& in, size_t bytes, uint64_t* value) {
  uint8_t raw[8] = {};
  if (Status st = in.Bytes(raw, bytes); !st) return st;
  *value = le::LoadU64(raw);
  return Status::Ok();
}

Status ReadU32Varint(ByteSourceReader& in, uint32_t* value) {
  uint64_t v = 0;
  if (Status st = in.Varint(&v); !st) return st;
  if (v > UINT32_MAX) return Damaged("大小超出了 4 GB。");
  *value = static_cast<uint32_t>(v);
  return Status::Ok();
}

// The old bytes the pieces of one record read. The copy and difference pieces of an executable
// are short (most of libLLVM's are 8 to 31 bytes) and jump all over their source (megabytes from
// one to the next), so a source larger than one window is mapped and each piece is one copy out
// of the page cache: a read per piece took 1.45 million reads and 5.7 s of system time for one
// libLLVM update. A small source, or one that cannot be mapped, is read through a window.
class OldBytes {
 public:
  void Attach(File* source, uint64_t size) {
    Forget();
    m_mapping.Reset();
    m_source = source;
    m_size = size;
    // Only a file of the size it should have: a mapping's pages past the end of a file that
    // another program shortened meanwhile cannot be read. The window's reads report that.
    auto now = source && size > kWindow ? source->Size() : Result<uint64_t>(uint64_t{0});
    if (now && *now == size && size > kWindow) {
      if (auto mapped = FileMapping::Map(*source, size); mapped) m_mapping = std::move(*mapped);
    }
  }
  Status Read(uint64_t at, uint8_t* to, size_t size) {
    if (m_mapping.size() == m_size && m_size > 0) {
      std::memcpy(to, m_mapping.data() + at, size);
      return Status::Ok();
    }
    if (size > kWindow - kBehind) return m_source->ReadExactAt(at, to, size);
    if (at < m_start || at + size > m_start + m_length) {
      // A part of the window stays behind: pieces also step back a little.
      m_start = at - std::min<uint64_t>(at, kBehind);
      m_length = static_cast<size_t>(std::min<uint64_t>(kWindow, m_size - m_start));
      m_buffer.resize(kWindow);
      if (Status st = m_source->ReadExactAt(m_start, m_buffer.data(), m_length); !st) {
        Forget();
        return st;
      }
    }
    std::memcpy(to, m_buffer.data() + (at - m_start), size);
    return Status::Ok();
  }

 private:
  void Forget() { m_start = m_length = 0; }
  static constexpr size_t kWindow = 64 * 1024;
  static constexpr size_t kBehind = kWindow / 4;
  File* m_source = nullptr;
  uint64_t m_size = 0;
  FileMapping m_mapping;
  std::vector<uint8_t> m_buffer;
  uint64_t m_start = 0;
  size_t m_length = 0;
};

// The rebuilt file, put together in a buffer and measured (size, byte sum, SHA-256) as each
// buffer is written out. A large file is put together in buffers used in turn, each handed to a
// thread that works out the digest and one that writes it, while the next is filled: on the
// libLLVM update the digest and the writes took a third of the thread that puts the file
// together, which the whole apply waits for. A gzip new side is one buffer of its whole size.
class Patch2Output {
 public:
  Patch2Output(File& out, size_t size, bool gzipNew, bool startWriteback) : m_out(out) {
    const bool beside = !gzipNew && size >= kWrittenBesideFrom;
    m_buffers.resize(beside ? BackgroundSha256::kQueued + 1 : 1);
    m_buffers[0].resize(gzipNew ? size : kWriteChunk);
    if (beside) {
      m_sha.emplace();
      m_writer.emplace(out, startWriteback ? kWritebackStep : 0);
    }
  }
  uint8_t* Data() { return m_buffers[m_current].data(); }
  size_t Capacity() const { return m_buffers[m_current].size(); }

  // Writes and measures the first `filled` bytes of the buffer but for the last `keep`, which
  // come first in the buffer filled next.
  Status Flush(size_t filled, size_t keep) {
    const size_t ready = filled - keep;
    if (ready == 0) return Status::Ok();
    uint8_t* data = Data();
    m_sum += CFilePatch::ByteSum(data, ready);
    m_size += ready;
    if (!m_writer) {
      m_plainSha.Update(data, ready);
      if (Status st = m_out.WriteAll(data, ready); !st) return st;
      std::memmove(data, data + ready, keep);
      return Status::Ok();
    }
    m_sha->Update(data, ready);
    m_writer->Add(data, ready);
    // The next buffer in turn was handed over kQueued buffers ago: the digest's thread is done
    // with it once this Update has returned, the writer once it has written it.
    const size_t handed = m_writer->Count();
    m_current = (m_current + 1) % m_buffers.size();
    if (handed >= m_buffers.size()) m_writer->WaitFor(handed - m_buffers.size());
    if (m_buffers[m_current].empty()) m_buffers[m_current].resize(kWriteChunk);
    std::memcpy(Data(), data + ready, keep);
    return m_writer->Failed() ? m_writer->Finish() : Status::Ok();
  }
  // The whole buffer replaced (a gzip file deflated again from the content it held).
  void Replace(std::vector<uint8_t> bytes) { m_buffers[m_current] = std::move(bytes); }

  // After the last Flush: waits until everything is written and measured.
  Status Finish(MeasuredContent* measured) {
    if (m_writer) {
      if (Status st = m_writer->Finish(); !st) return st;
    }
    measured->size = m_size;
    measured->sum = static_cast<uint32_t>(m_sum);
    measured->hash = m_sha ? m_sha->Final() : m_plainSha.Final();
    return Status::Ok();
  }

 private:
  File& m_out;
  std::vector<std::vector<uint8_t>> m_buffers;  // outlive the threads that read them
  size_t m_current = 0;
  uint64_t m_size = 0;
  uint64_t m_sum = 0;
  Sha256 m_plainSha;
  std::optional<BackgroundSha256> m_sha;
  std::optional<BackgroundWriter> m_writer;
};

// The three piece streams of a record and where its bytes begin in each.
struct Patch2Streams {
  SectionReader& control;
  SectionReader& difference;
  SectionReader& literal;
};
struct Patch2Starts {
  uint64_t control = 0, difference = 0, literal = 0;
};

// Writes the new content of the record `e` from its pieces in `streams` (standing at the bytes
// `starts` names), reading its own old file from `ownOld` and the other sources through `open`.
Status WritePatch2Pieces(const Patch2Entry& e, const Patch2Streams& streams,
                         const Patch2Starts& starts, const std::vector<Patch2Source>& sources,
                         const Patch2OpenSource& open, File* ownOld, File& out,
                         const RebuildHooks& hooks, bool* damaged, MeasuredContent* measured);

// A stretch of memory read as a section: a record's pieces held for a worker.
class MemorySection : public SectionReader {
 public:
  explicit MemorySection(const std::string& bytes) : m_bytes(bytes) {}

 protected:
  Status Decode(const uint8_t** data, size_t* size) override {
    *data = reinterpret_cast<const uint8_t*>(m_bytes.data());
    *size = m_given ? 0 : m_bytes.size();
    m_given = true;
    return Status::Ok();
  }

 private:
  const std::string& m_bytes;
  bool m_given = false;
};

// The pieces of one record read out of the streams into memory: written by any thread, at the
// same time as other records. `held` counts the bytes this holds, until it is dropped.
class HeldPatch2Content : public ContentSource {
 public:
  HeldPatch2Content(Patch2Entry entry, const std::vector<Patch2Source>& sources,
                    const Patch2OpenSource& open, std::atomic<uint64_t>& held, uint64_t bytes)
      : m_entry(std::move(entry)), m_sources(sources), m_open(open), m_held(held), m_bytes(bytes) {
    m_held += m_bytes;
  }
  ~HeldPatch2Content() override { m_held -= m_bytes; }

  Status Write(const CFilePatch& record, File* ownOld, File& out, const RebuildHooks& hooks,
               bool* damaged, MeasuredContent* measured) override {
    *damaged = false;
    if (record.m_strName != m_entry.name) {
      *damaged = true;
      return Damaged("记录与数据流不一致。");
    }
    MemorySection control(m_control), difference(m_difference), literal(m_literal);
    return WritePatch2Pieces(m_entry, {control, difference, literal}, {}, m_sources, m_open, ownOld,
                             out, hooks, damaged, measured);
  }
  bool ReadsSharedStreams() const override { return false; }
  uint64_t DeflatedBytes() const override { return m_entry.gzipNew ? m_entry.gzipNewSize : 0; }

  std::string m_control, m_difference, m_literal;

 private:
  const Patch2Entry m_entry;
  const std::vector<Patch2Source>& m_sources;
  const Patch2OpenSource& m_open;
  std::atomic<uint64_t>& m_held;
  const uint64_t m_bytes;
};

}  // namespace

void Patch2Entry::FillRecord(CFilePatch& record) const {
  record.m_strName = name;
  record.m_bNewFile = newFile;
  record.m_nOldSize = oldSize;
  record.m_nNewSize = newSize;
  record.m_nOldSum = oldSum;
  record.m_nNewSum = newSum;
  record.m_ftNewCreation = times.creation;
  record.m_ftNewAccess = times.access;
  record.m_ftNewWrite = times.write;
  record.m_bHasHashes = true;
  record.m_oldHash = oldHash;
  record.m_newHash = newHash;
  record.m_arrOldPatches.clear();
  record.m_arrNewPatches.clear();
  // The pieces stay in the streams; the counts tell the applier what kind of record this is
  // (only pieces of its own old file count as old pieces: a new file may copy from others).
  record.m_stored = CFilePatch::StoredPieces();
  record.m_stored.inWorkFile = true;
  record.m_stored.oldCount = static_cast<uint32_t>(std::min<uint64_t>(ownCount, UINT32_MAX));
  record.m_stored.newCount = static_cast<uint32_t>(std::min<uint64_t>(otherCount, UINT32_MAX));
  record.m_stored.oldBytes = ownBytes;
  record.m_stored.newBytes = otherBytes;
}

Status PutPatch2Source(std::string& out, std::string& digests, const Patch2Source& source) {
  if (Status st = PutText(out, source.name); !st) return st;
  PutVarint(out, source.size);
  digests.append(reinterpret_cast<const char*>(source.hash.data()), source.hash.size());
  return Status::Ok();
}

Status ReadPatch2Source(ByteSourceReader& in, ByteSourceReader& digests, Patch2Source* source) {
  if (Status st = ReadText(in, p2::kMaxNameBytes, &source->name); !st) return st;
  if (Status st = in.Varint(&source->size); !st) return st;
  if (source->size > UINT32_MAX) return Damaged("大小超出了 4 GB。");
  return digests.Bytes(source->hash.data(), source->hash.size());
}

// The digests stand apart from the rest of the directory: 64 bytes that do not pack between the
// few bytes of each entry kept its names, sizes and times from packing against the entries
// around them (the directory of a tree of 30,000 records: 550 KB packed instead of 672 KB).
Status PutPatch2Entry(std::string& out, std::string& digests, const Patch2Entry& e,
                      Patch2EntryContext& context) {
  auto gbk = ToGbk(e.name);
  if (!gbk) return gbk.status();
  // The name as the part it shares with the one before and the rest.
  size_t shared = 0;
  const size_t most = std::min(gbk->size(), context.gbkName.size());
  while (shared < most && (*gbk)[shared] == context.gbkName[shared]) ++shared;
  PutVarint(out, shared);
  PutVarint(out, gbk->size() - shared);
  out.append(*gbk, shared);
  context.gbkName = std::move(*gbk);
  PutVarint(out, (e.newFile ? p2::kNewFileFlag : 0) | (e.gzipNew ? p2::kGzipNewFlag : 0) |
                     (e.gzipOld ? p2::kGzipOldFlag : 0) | (e.code.empty() ? 0 : p2::kCodeFlag));
  PutVarint(out, e.oldSize);
  PutVarint(out, ZigZag(int64_t{e.newSize} - int64_t{e.oldSize}));
  if (e.gzipNew) {
    PutVarint(out, e.gzipNewSize);
    PutVarint(out, static_cast<uint64_t>(e.gzipLevel));
    PutVarint(out, e.gzipHead.size());
    out += e.gzipHead;
  }
  if (e.gzipOld) PutVarint(out, e.gzipOldSize);
  if (!e.code.empty()) {
    PutVarint(out, e.code.start);
    PutVarint(out, e.code.length);
  }
  PutFixed(out, e.oldSum, 4);
  PutVarint(out, ZigZag(static_cast<int32_t>(e.newSum - e.oldSum)));
  // Times as their differences from the entry before (a tree's files mostly share them).
  const FileTime times[3] = {e.times.creation, e.times.access, e.times.write};
  const FileTime before[3] = {context.times.creation, context.times.access, context.times.write};
  for (int k = 0; k < 3; ++k) PutVarint(out, ZigZag(static_cast<int64_t>(times[k] - before[k])));
  context.times = e.times;
  if (!e.newFile) {
    digests.append(reinterpret_cast<const char*>(e.oldHash.data()), e.oldHash.size());
  }
  digests.append(reinterpret_cast<const char*>(e.newHash.data()), e.newHash.size());
  PutVarint(out, e.sources.size());
  for (uint32_t s : e.sources) PutVarint(out, s);
  // The other pieces' bytes are the rest of the new content.
  for (uint64_t v : {e.ownCount, e.ownBytes, e.otherCount, e.controlLength, e.differenceLength,
                     e.literalLength}) {
    PutVarint(out, v);
  }
  return Status::Ok();
}

Status ReadPatch2Entry(ByteSourceReader& in, ByteSourceReader& digests, uint64_t sourceCount,
                       Patch2EntryContext& context, Patch2Entry* e) {
  *e = Patch2Entry();
  uint64_t shared = 0;
  std::string rest;
  if (Status st = in.Varint(&shared); !st) return st;
  if (shared > context.gbkName.size()) return Damaged("文件名与前一个不符。");
  std::string gbk = context.gbkName.substr(0, static_cast<size_t>(shared));
  if (Status st = in.Text(&rest, p2::kMaxNameBytes - gbk.size()); !st) return st;
  if (rest.empty() && gbk.empty()) return Damaged("文件名是空的。");
  gbk += rest;
  auto name = FromGbk(gbk);
  if (!name) return Damaged("文件名不是有效的 GBK 编码。");
  e->name = std::move(*name);
  context.gbkName = std::move(gbk);
  uint64_t flags = 0;
  if (Status st = in.Varint(&flags); !st) return st;
  if (flags & ~p2::kKnownFlags) return Damaged("未知的记录标志。");
  e->newFile = (flags & p2::kNewFileFlag) != 0;
  if (Status st = ReadU32Varint(in, &e->oldSize); !st) return st;
  uint64_t v = 0;
  if (Status st = in.Varint(&v); !st) return st;
  const int64_t newSize = int64_t{e->oldSize} + UnZigZag(v);
  if (newSize < 0 || newSize > int64_t{UINT32_MAX}) return Damaged("大小超出了 4 GB。");
  e->newSize = static_cast<uint32_t>(newSize);
  if (e->newFile && e->oldSize != 0) return Damaged("新文件有旧的大小。");
  e->gzipNew = (flags & p2::kGzipNewFlag) != 0;
  e->gzipOld = (flags & p2::kGzipOldFlag) != 0;
  // Either side is held whole in memory by the apply: both are bounded.
  if ((e->gzipOld && (e->newFile || e->oldSize > p2::kMaxGzipContent)) ||
      (e->gzipNew && e->newSize > p2::kMaxGzipContent)) {
    return Damaged("压缩文件的参数超出了范围。");
  }
  if (e->gzipNew) {
    uint64_t level = 0;
    if (Status st = in.Varint(&e->gzipNewSize); !st) return st;
    if (Status st = in.Varint(&level); !st) return st;
    if (e->gzipNewSize > p2::kMaxGzipContent || level < kMinGzipLevel || level > kMaxGzipLevel) {
      return Damaged("压缩文件的参数超出了范围。");
    }
    e->gzipLevel = static_cast<int>(level);
    if (Status st = in.Text(&e->gzipHead, kMaxGzipHeadBytes); !st) return st;
  }
  if (e->gzipOld) {
    if (Status st = in.Varint(&e->gzipOldSize); !st) return st;
    if (e->gzipOldSize > p2::kMaxGzipContent) return Damaged("压缩文件的参数超出了范围。");
  }
  if (flags & p2::kCodeFlag) {
    if (Status st = in.Varint(&e->code.start); !st) return st;
    if (Status st = in.Varint(&e->code.length); !st) return st;
    if (e->code.length == 0 || e->code.start > e->PiecesSize() ||
        e->code.length > e->PiecesSize() - e->code.start) {
      return Damaged("代码的范围超出了文件的大小。");
    }
  }
  if (Status st = ReadFixed(in, 4, &v); !st) return st;
  e->oldSum = static_cast<uint32_t>(v);
  if (Status st = in.Varint(&v); !st) return st;
  e->newSum = e->oldSum + static_cast<uint32_t>(UnZigZag(v));
  FileTime* times[3] = {&e->times.creation, &e->times.access, &e->times.write};
  const FileTime before[3] = {context.times.creation, context.times.access, context.times.write};
  for (int k = 0; k < 3; ++k) {
    if (Status st = in.Varint(&v); !st) return st;
    *times[k] = before[k] + static_cast<uint64_t>(UnZigZag(v));
  }
  context.times = e->times;
  if (!e->newFile) {
    if (Status st = digests.Bytes(e->oldHash.data(), e->oldHash.size()); !st) return st;
  }
  if (Status st = digests.Bytes(e->newHash.data(), e->newHash.size()); !st) return st;
  uint64_t count = 0;
  if (Status st = in.Varint(&count); !st) return st;
  if (count > p2::kMaxSourcesPerRecord) return Damaged("记录列出的来源太多。");
  for (uint64_t i = 0; i < count; ++i) {
    if (Status st = in.Varint(&v); !st) return st;
    if (v >= sourceCount) return Damaged("来源的编号超出了来源表。");
    e->sources.push_back(static_cast<uint32_t>(v));
  }
  for (uint64_t* field : {&e->ownCount, &e->ownBytes, &e->otherCount, &e->controlLength,
                          &e->differenceLength, &e->literalLength}) {
    if (Status st = in.Varint(field); !st) return st;
  }
  // The pieces cover the new content exactly; each carries at least one byte.
  const bool pieces = e->ownCount + e->otherCount != 0;
  if (e->ownBytes > e->PiecesSize() || (!pieces && e->ownBytes != 0)) {
    return Damaged("记录的块与文件的大小不符。");
  }
  e->otherBytes = pieces ? e->PiecesSize() - e->ownBytes : 0;
  if (e->ownCount > e->ownBytes || e->otherCount > e->otherBytes ||
      (e->otherBytes > 0 && e->otherCount == 0) || (e->ownBytes > 0 && e->ownCount == 0)) {
    return Damaged("记录的块数与块的大小不符。");
  }
  if (e->newFile && e->ownCount > 0) return Damaged("新文件有旧文件的块。");
  if ((e->gzipNew || e->gzipOld) && !pieces) return Damaged("压缩文件的记录没有块。");
  if (e->differenceLength > e->ownBytes + e->otherBytes || e->literalLength > e->otherBytes) {
    return Damaged("记录的数据长度与块不符。");
  }
  return Status::Ok();
}

void Patch2PieceWriter::Source(uint32_t number) {
  if (number == m_source) return;
  PutVarint(control, (uint64_t{number} << p2::kKindBits) | p2::kSourcePiece);
  m_source = number;
  m_cursor = 0;
}

void Patch2PieceWriter::OldPiece(uint64_t kind, uint64_t oldOffset, uint64_t length) {
  PutVarint(control, (length << p2::kKindBits) | kind);
  PutVarint(control, ZigZag(static_cast<int64_t>(oldOffset - m_cursor)));
  m_cursor = oldOffset + length;
  m_made += length;
  if (m_source == 0) {
    ++ownCount;
    ownBytes += length;
  } else {
    ++otherCount;
    otherBytes += length;
  }
}

void Patch2PieceWriter::Copy(uint64_t oldOffset, uint64_t length) {
  if (length > 0) OldPiece(p2::kCopyPiece, oldOffset, length);
}

void Patch2PieceWriter::Difference(uint64_t oldOffset, const uint8_t* old, const uint8_t* diff,
                                   uint64_t length) {
  if (length == 0) return;
  const size_t at = difference.size();
  difference.append(reinterpret_cast<const char*>(diff), length);
  EncodeCallDifferences(reinterpret_cast<uint8_t*>(difference.data() + at), old, length, m_made,
                        oldOffset, m_code);
  OldPiece(p2::kDifferencePiece, oldOffset, length);
}

void Patch2PieceWriter::Literal(const uint8_t* data, uint64_t length) {
  if (length == 0) return;
  PutVarint(control, (length << p2::kKindBits) | p2::kLiteralPiece);
  const size_t at = literal.size();
  literal.append(reinterpret_cast<const char*>(data), length);
  EncodeCallTargets(reinterpret_cast<uint8_t*>(literal.data() + at), length, m_made, m_code);
  m_made += length;
  ++otherCount;
  otherBytes += length;
}

Status Patch2Content::Settle() {
  if (!m_active) return Status::Ok();
  m_active = false;
  auto skipTo = [](SectionReader& stream, uint64_t start, uint64_t length) {
    const uint64_t done = stream.Position() - start;
    if (done > length) return Damaged("记录的块读过了它的数据。");
    return stream.Skip(length - done);
  };
  if (Status st = skipTo(m_control, m_controlStart, m_entry.controlLength); !st) return st;
  if (Status st = skipTo(m_difference, m_differenceStart, m_entry.differenceLength); !st) {
    return st;
  }
  return skipTo(m_literal, m_literalStart, m_entry.literalLength);
}

Status Patch2Content::Begin(const Patch2Entry& entry) {
  if (Status st = Settle(); !st) return st;
  m_entry = entry;
  m_controlStart = m_control.Position();
  m_differenceStart = m_difference.Position();
  m_literalStart = m_literal.Position();
  m_active = true;
  return Status::Ok();
}

Result<std::unique_ptr<ContentSource>> Patch2Content::Hold(const Patch2Entry& entry,
                                                           std::atomic<uint64_t>& held,
                                                           uint64_t bytes) {
  if (Status st = Settle(); !st) return st;
  auto content = std::make_unique<HeldPatch2Content>(entry, m_sources, m_open, held, bytes);
  auto take = [](SectionReader& stream, uint64_t length, std::string& to) {
    to.resize(static_cast<size_t>(length));
    return stream.ReadExact(to.data(), to.size());
  };
  if (Status st = take(m_control, entry.controlLength, content->m_control); !st) return st;
  if (Status st = take(m_difference, entry.differenceLength, content->m_difference); !st) {
    return st;
  }
  if (Status st = take(m_literal, entry.literalLength, content->m_literal); !st) return st;
  return std::unique_ptr<ContentSource>(std::move(content));
}

Status Patch2Content::Write(const CFilePatch& record, File* ownOld, File& out,
                            const RebuildHooks& hooks, bool* damaged, MeasuredContent* measured) {
  *damaged = false;
  if (!m_active || record.m_strName != m_entry.name) {
    *damaged = true;
    return Damaged("记录与数据流不一致。");
  }
  Patch2Streams streams{m_control, m_difference, m_literal};
  const Patch2Starts starts{m_controlStart, m_differenceStart, m_literalStart};
  return WritePatch2Pieces(m_entry, streams, starts, m_sources, m_open, ownOld, out, hooks, damaged,
                           measured);
}

namespace {

Status WritePatch2Pieces(const Patch2Entry& e, const Patch2Streams& streams,
                         const Patch2Starts& starts, const std::vector<Patch2Source>& sources,
                         const Patch2OpenSource& open, File* ownOld, File& out,
                         const RebuildHooks& hooks, bool* damaged, MeasuredContent* measured) {
  *damaged = false;
  auto fail = [damaged](std::string why) {
    *damaged = true;
    return Damaged(std::move(why));
  };
  ByteSourceReader control(streams.control);

  // A gzip new side is made whole in memory, then deflated again; other files go out a chunk at
  // a time.
  Patch2Output output(out, static_cast<size_t>(e.PiecesSize()), e.gzipNew, hooks.startWriteback);
  uint8_t* buffer = output.Data();
  const auto full = [&](size_t filled) { return filled == output.Capacity() && !e.gzipNew; };
  std::vector<uint8_t> diff;
  size_t filled = 0;
  // Writes the buffer but for its last `keep` bytes, which move to the front of the next one.
  auto flush = [&](size_t keep = 0) -> Status {
    const size_t ready = filled - keep;
    if (ready == 0) return Status::Ok();
    Status st = output.Flush(filled, keep);
    buffer = output.Data();
    filled = keep;
    if (st && hooks.onChunk) hooks.onChunk(ready);
    return st;
  };
  CallTargetDecoder calls;
  CallDifferenceDecoder callDifferences;

  OldBytes oldBytes;
  // The own old file read inflated: its digest was checked before, so it inflates to exactly
  // the size the entry names unless the patch is damaged.
  GzipParts inflatedOld;
  if (e.gzipOld) {
    std::vector<uint8_t> stored(e.oldSize);
    if (!ownOld) return fail("块读取的旧文件不存在。");
    if (Status st = ownOld->ReadExactAt(0, stored.data(), stored.size()); !st) return st;
    if (!InflateGzipFile(stored.data(), stored.size(), e.gzipOldSize, &inflatedOld) ||
        inflatedOld.content.size() != e.gzipOldSize) {
      return fail("旧的压缩文件与记录不符。");
    }
  }
  File* source = e.newFile ? nullptr : ownOld;
  uint64_t sourceSize = e.newFile ? 0 : e.gzipOld ? e.gzipOldSize : e.oldSize;
  const uint8_t* memory = e.gzipOld ? inflatedOld.content.data() : nullptr;
  if (!memory) oldBytes.Attach(source, sourceSize);
  uint64_t cursor = 0;
  uint64_t covered = 0;
  if (Status st = out.Seek(0); !st) return st;
  while (streams.control.Position() - starts.control < e.controlLength) {
    uint64_t head = 0;
    if (Status st = control.Varint(&head); !st) return fail(st.message());
    const uint64_t kind = head & ((1u << p2::kKindBits) - 1);
    const uint64_t length = head >> p2::kKindBits;
    if (kind == p2::kSourcePiece) {
      if (length == 0) {
        if (e.newFile) return fail("新文件的块读取旧文件。");
        source = ownOld;
        sourceSize = e.gzipOld ? e.gzipOldSize : e.oldSize;
        memory = e.gzipOld ? inflatedOld.content.data() : nullptr;
      } else {
        if (length > e.sources.size()) return fail("块的来源超出了记录的来源表。");
        const uint32_t index = e.sources[length - 1];
        auto opened = open(index);
        if (!opened) return opened.status();
        source = *opened;
        sourceSize = sources[index].size;
        memory = nullptr;
      }
      cursor = 0;
      if (!memory) oldBytes.Attach(source, sourceSize);
      continue;
    }
    if (length == 0 || length > e.PiecesSize() - covered) return fail("块超出了新文件的大小。");
    covered += length;
    if (kind == p2::kLiteralPiece) {
      // Bytes of the piece not final yet: the start of a call whose displacement is still to
      // come stays at the end of the buffer, and goes to its front when the buffer is written.
      calls.Begin(e.code, covered - length, length);
      size_t pending = 0;
      for (uint64_t left = length; left > 0;) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(left, output.Capacity() - filled));
        if (Status st = streams.literal.ReadExact(buffer + filled, take); !st) {
          return fail(st.message());
        }
        const size_t from = filled - pending;
        filled += take;
        left -= take;
        pending =
            (filled - from) - static_cast<size_t>(calls.Decode(buffer + from, filled - from,
                                                               covered - left - (filled - from)));
        if (full(filled)) {
          if (Status st = flush(pending); !st) return st;
        }
      }
      continue;
    }
    uint64_t distance = 0;
    if (Status st = control.Varint(&distance); !st) return fail(st.message());
    const int64_t offset = static_cast<int64_t>(cursor) + UnZigZag(distance);
    if (!source || offset < 0 || static_cast<uint64_t>(offset) > sourceSize ||
        length > sourceSize - static_cast<uint64_t>(offset)) {
      return fail("块超出了旧文件的大小。");
    }
    uint64_t at = static_cast<uint64_t>(offset);
    cursor = at + length;
    callDifferences.Begin(e.code, covered - length, at, length);
    for (uint64_t left = length; left > 0;) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(left, output.Capacity() - filled));
      uint8_t* to = buffer + filled;
      if (memory) {
        std::memcpy(to, memory + at, take);
      } else if (Status st = oldBytes.Read(at, to, take); !st) {
        return fail(st.message());
      }
      if (kind == p2::kDifferencePiece) {
        diff.resize(take);
        if (Status st = streams.difference.ReadExact(diff.data(), take); !st) {
          return fail(st.message());
        }
        if (e.code.empty()) {
          AddDifferences(to, diff.data(), take);
        } else {
          callDifferences.Decode(to, diff.data(), take);
        }
      }
      filled += take;
      at += take;
      left -= take;
      if (full(filled)) {
        if (Status st = flush(); !st) return st;
      }
    }
  }
  if (e.gzipNew) {
    if (covered != e.gzipNewSize) return fail("块没有覆盖整个新文件。");
    std::vector<uint8_t> gz;
    RebuildGzipFile(e.gzipHead, e.gzipLevel, buffer, output.Capacity(), gz);
    filled = gz.size();
    output.Replace(std::move(gz));
    buffer = output.Data();
  }
  if (Status st = flush(); !st) return st;
  if (streams.control.Position() - starts.control != e.controlLength ||
      streams.difference.Position() - starts.difference != e.differenceLength ||
      streams.literal.Position() - starts.literal != e.literalLength) {
    return fail("记录的数据长度与块不符。");
  }
  if (covered != e.PiecesSize()) return fail("块没有覆盖整个新文件。");
  return output.Finish(measured);
}

}  // namespace

}  // namespace tlm
