// Compression of the whole patch document into a gzip stream (RFC 1952) and back.
//
// Writing: the work file is mapped and compressed by libdeflate in chunks on every worker at once
// into one gzip member (one deflate stream, container/chunked_gzip.h), written in place into the
// patch file; no copy of the document is held in the heap. The chunks depend on the document's
// size only, so the patch is the same for any worker count. The stream is standard gzip, so
// zlib's gzip file interface ("rb", gzread) and every other gzip reader read it; at the default
// level it is smaller than zlib's default level makes and made about three times faster. Reading: a
// GzipInflater (isa-l's inflate, or zlib's in the stub) over the stream where AssembleParts left it
// (the assembly file, or the patch file of a patch in one part), keeping the gzip interface's
// rules: input that does not begin with the gzip magic bytes is copied as it is (its transparent
// mode; the header's magic check then decides), members that follow each other are all decoded, and
// anything after the last member that is not a member is ignored.
//
// Every call is checked: a failed read of the work file, a failed write (a full disk), a damaged
// stream and a stream that ends early are failures with a message, never a silent success.

#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "container/chunked_gzip.h"
#include "container/container_text.h"
#include "container/document_meter.h"
#include "container/gzip_inflater.h"
#include "container/parallel_inflate.h"
#include "container/patch_doc.h"
#include "container/patch_format.h"
#include "platform/file_io.h"
#include "platform/worker_count.h"

namespace tlm {
namespace pf = patch_format;
namespace txt = container_text;

namespace {

constexpr unsigned char kGzipMagic[2] = {0x1F, 0x8B};
// The decompressed document is written in pieces of this size: fewer, larger writes than the
// copy buffer's, where the inflater's own speed made the writes a larger share.
constexpr size_t kInflateChunk = 256 * 1024;
// The free space is looked at whenever the work file is to grow by this much more.
constexpr uint64_t kSpaceCheckStep = 16 << 20;

std::string Megabytes(uint64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20);
}

// libdeflate's level 6 (CPatchDoc::kDocumentLevel) gives a smaller stream than zlib's default
// level, in about a third of its time (measured on patch documents of real updates).
struct Compressor {
  libdeflate_compressor* c = libdeflate_alloc_compressor(CPatchDoc::kDocumentLevel);
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (c != nullptr) libdeflate_free_compressor(c);
  }
};

}  // namespace

int CPatchDoc::CompressPatch() {
  // The gzip stream is made in the private folder and moved to the patch path by rename.
  if (IsWriteProtected(m_ctx.files, m_strPathName)) {
    ShowError(
        std::string(txt::kCreateFileError) + m_strPathName + std::string(txt::kForCompression),
        PromptOwner::kMainWindow);
    return 0;
  }
  auto work = File::Open(m_ctx.files, m_strWorkPath, OpenMode::kRead);
  if (!work) {
    ShowError(std::string(txt::kOpenFileError) + m_strWorkPath + std::string(txt::kForCompression),
              PromptOwner::kMainWindow);
    return 0;
  }
  auto packed = File::Open(m_ctx.files, m_strPackedPath, OpenMode::kCreateReadWrite, 0600);
  Compressor compressor;
  if (!packed || compressor.c == nullptr) {
    ShowError(
        std::string(txt::kCreateFileError) + m_strPathName + std::string(txt::kForCompression),
        PromptOwner::kMainWindow);
    return 0;
  }
  auto failed = [this](const std::string& why) {
    ShowError(std::string(txt::kWriteFileError) + m_strPathName + "\n" + why +
                  std::string(txt::kForCompression),
              PromptOwner::kMainWindow);
    return 0;
  };
  auto size = work->Size();
  if (!size) return failed(size.message());
  auto in = FileMapping::Map(*work, *size);
  if (!in) return failed(in.message());
  in->AdviseSequential();

  // The stream is written straight into the patch file through a mapping whose disk blocks were
  // reserved first: a full disk is a failure here, never a fault while writing the mapping.
  // A higher level goes to the share of the document it was given; should the chunks fail,
  // level 6 in one pass.
  ChunkedGzipPlan plan;
  if (m_nCompressionLevel != CPatchDoc::kDocumentLevel && m_nSlowBytes > 0 &&
      in->size() <= m_nSlowLevelUpTo) {
    plan.level = m_nCompressionLevel;
    plan.slowBytes = size_t(std::min<uint64_t>(m_nSlowBytes, SIZE_MAX));
  }
  plan.chunkSize = ChunkSizeFor(in->size());
  plan.workers = WorkersFor(m_ctx.workers);
  plan.cancelled = m_cancelCheck;
  size_t bound = libdeflate_gzip_compress_bound(compressor.c, in->size());
  bound = std::max(bound, ChunkedGzipBound(in->size(), plan));
  int rc = m_ctx.files.Allocate(packed->fd(), bound);
  if (rc < 0) return failed(SystemErrorText(-rc));
  auto out = FileMapping::Map(*packed, bound, /*writable=*/true);
  if (!out) return failed(out.message());
  size_t made = ChunkedGzip(in->data(), in->size(), plan, out->writable_data(), bound);
  if (made == kChunkedGzipCancelled) return -1;
  if (made == 0) {
    made = libdeflate_gzip_compress(compressor.c, in->data(), in->size(), out->writable_data(),
                                    out->size());
  }
  out->Reset();
  in->Reset();
  if (made == 0) return failed("deflate");
  rc = m_ctx.files.Truncate(packed->fd(), made);
  if (rc < 0) return failed(SystemErrorText(-rc));
  (void)work->Close();  // read only: the content has been read in full
  if (Status st = packed->Close(); !st) return failed(st.message());
  return 1;
}

int CPatchDoc::DecompressPatch() {
  if (m_tempDir.empty() && !MakeApplyFolder()) return 0;
  auto stream = File::Open(m_ctx.files, m_strStreamPath, OpenMode::kRead);
  GzipInflater inflater;
  if (!stream || !inflater.ready() || !stream->Seek(m_nStreamOffset)) {
    ShowError(
        std::string(txt::kOpenFileError) + m_strPathName + std::string(txt::kForDecompression),
        PromptOwner::kMainWindow);
    return 0;
  }
  auto work = File::Open(m_ctx.files, m_strWorkPath, OpenMode::kCreate, 0600);
  if (!work) {
    ShowError(
        std::string(txt::kCreateFileError) + m_strWorkPath + std::string(txt::kForDecompression),
        PromptOwner::kMainWindow);
    return 0;
  }
  auto damaged = [this](std::string_view why) {
    ShowError(std::string(txt::kDamagedStream) + m_strPathName + "\n" + std::string(why),
              PromptOwner::kMainWindow);
    return 0;
  };
  auto writeFailed = [this](const Status& st) {
    ShowError(st.message() + std::string(txt::kForDecompression), PromptOwner::kMainWindow);
    return 0;
  };

  // The magic is looked at in the first decompressed bytes: a stream that is no patch document
  // stops there instead of filling the temporary folder (a few megabytes of zeros inflate to
  // gigabytes). What was written is enough for the header's check to reject it as before.
  const std::string magic = std::string(pf::kMagic) + '\0';
  std::string prefix;
  bool notAPatch = false;
  // After the magic the document's own sizes decide: decompressing stops where a damaged record
  // begins (the reader refuses it there), and a stream that goes on inflating after its last
  // record is damaged. Before the work file grows by what the document announces, the free space
  // of the temporary folder is looked at.
  DocumentMeter meter;
  uint64_t written = 0;
  uint64_t spaceCheckedFor = 0;
  bool noSpace = false;
  auto emit = [&](const unsigned char* data, size_t size) -> Status {
    if (prefix.size() < magic.size()) {
      size_t take = std::min(size, magic.size() - prefix.size());
      prefix.append(reinterpret_cast<const char*>(data), take);
      if (magic.compare(0, prefix.size(), prefix) != 0) notAPatch = true;
    }
    meter.Take(data, size);
    if (meter.Overflowed())
      return Status::Error(ErrorKind::kDamaged, std::string(txt::kBeyondRecords));
    const uint64_t needed = size + meter.Announced();
    if (written + needed >= spaceCheckedFor + kSpaceCheckStep) {
      spaceCheckedFor = written + needed;
      uint64_t free = 0;
      if (m_ctx.files.FreeSpace(m_strWorkPath, &free) == 0 && free < needed) {
        noSpace = true;
        return Status::Error(ErrorKind::kNoSpace,
                             std::string(txt::kNoSpaceLead) + m_strPathName +
                                 std::string(txt::kNoSpaceNeeded) + Megabytes(needed) +
                                 std::string(txt::kNoSpaceFree) + Megabytes(free) +
                                 std::string(txt::kNoSpaceTail));
      }
    }
    written += size;
    return work->WriteAll(data, size);
  };
  auto emitFailed = [&](const Status& st) {
    if (st.kind() == ErrorKind::kDamaged) return damaged(st.message());
    if (noSpace) {
      ShowError(st.message(), PromptOwner::kMainWindow);
      return 0;
    }
    return writeFailed(st);
  };

  std::vector<unsigned char> in(pf::kGzipChunk);
  std::vector<unsigned char> out(kInflateChunk);
  size_t got = 0;
  if (Status st = stream->Read(in.data(), in.size(), &got); !st) return damaged(st.message());

  // Transparent mode: what does not begin with the magic bytes is copied as it is.
  if (got < sizeof kGzipMagic || std::memcmp(in.data(), kGzipMagic, sizeof kGzipMagic) != 0) {
    while (got > 0 && !notAPatch && !meter.Damaged()) {
      if (Status st = emit(in.data(), got); !st) return emitFailed(st);
      if (Status st = stream->Read(in.data(), in.size(), &got); !st) return damaged(st.message());
    }
  } else {
    bool inMember = true;
    bool stopped = false;
    // The first member is inflated in pieces on the workers where it is one of ours (markers at
    // its seams); any other goes through the serial inflater below as before.
    Status emitStatus = Status::Ok();
    PieceInflateResult pieces;
    if (auto length = stream->Size(); length && *length > m_nStreamOffset) {
      if (auto mapped = FileMapping::Map(*stream, *length)) {
        pieces = InflateMemberInPieces(
            mapped->data() + m_nStreamOffset, size_t(*length - m_nStreamOffset),
            WorkersFor(m_ctx.workers),
            [&](const uint8_t* data, size_t size) {
              emitStatus = emit(data, size);
              return emitStatus.ok() && !notAPatch && !meter.Damaged();
            },
            /*fileMapped=*/true);
      }
    }
    switch (pieces.kind) {
      case PieceInflateResult::kUnsuitable:
        inflater.StartMember();
        inflater.SetInput(in.data(), got);
        break;
      case PieceInflateResult::kStopped:
        if (!emitStatus) return emitFailed(emitStatus);
        stopped = true;  // not a patch document, or its records end: as the serial loop stops
        break;
      case PieceInflateResult::kDamaged:
        return damaged(txt::kStreamDamaged);
      case PieceInflateResult::kCutShort:
        return damaged(txt::kStreamCutShort);
      case PieceInflateResult::kDone:
        // What follows the member: another member, or the rest that is ignored.
        if (Status st = stream->Seek(m_nStreamOffset + pieces.memberEnd); !st) {
          return damaged(st.message());
        }
        if (Status st = stream->Read(in.data(), in.size(), &got); !st) {
          return damaged(st.message());
        }
        inflater.SetInput(in.data(), got);
        inMember = false;
        stopped = got == 0;
        break;
    }
    // An inflater whose output came back full may hold more output, and the input's last bytes
    // (isa-l reads ahead): it is asked again before the input is taken to have ended.
    bool outputFull = false;
    while (!stopped) {
      if (inflater.AvailIn() == 0 && !outputFull) {
        if (Status st = stream->Read(in.data(), in.size(), &got); !st) {
          return damaged(st.message());
        }
        if (got == 0) break;
        inflater.SetInput(in.data(), got);
      }
      if (!inMember) {
        // After a member: another member follows, or the rest is ignored. The two magic bytes
        // may straddle two reads; a lone first byte at the very end counts as no member.
        if (inflater.AvailIn() < sizeof kGzipMagic) {
          unsigned char first = inflater.NextIn()[0];
          if (Status st = stream->Read(in.data() + 1, in.size() - 1, &got); !st) {
            return damaged(st.message());
          }
          in[0] = first;
          inflater.SetInput(in.data(), got + 1);
          if (got + 1 < sizeof kGzipMagic) break;
        }
        if (std::memcmp(inflater.NextIn(), kGzipMagic, sizeof kGzipMagic) != 0) break;
        inflater.StartMember();
        inMember = true;
      }
      size_t have = 0;
      const GzipInflater::Step step = inflater.Inflate(out.data(), out.size(), &have);
      if (step == GzipInflater::Step::kDamaged) return damaged(txt::kStreamDamaged);
      if (Status st = emit(out.data(), have); !st) return emitFailed(st);
      if (notAPatch || meter.Damaged()) break;
      if (step == GzipInflater::Step::kMemberEnd) inMember = false;
      outputFull = step == GzipInflater::Step::kMore && have == out.size();
    }
    // The input ended inside a member: the stream was cut short.
    if (inMember && !notAPatch && !meter.Damaged()) return damaged(txt::kStreamCutShort);
  }
  (void)stream->Close();  // read only: the content has been read in full
  if (Status st = work->Close(); !st) return writeFailed(st);
  return 1;
}

}  // namespace tlm
