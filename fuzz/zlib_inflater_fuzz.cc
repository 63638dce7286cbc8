// The stub's gzip inflater (zlib's, container/inflater/gzip_inflater_zlib.cc) on any bytes, handed
// in pieces and decoded into small output buffers as the apply hands them, against zlib's own
// one-call decoding of the same member: the inflater never reads or writes outside the buffers it
// was given, never reports more output than there was room for, and a member it accepts is
// exactly the member zlib decodes, byte for byte.
//
// The first input byte chooses the piece sizes (input and output), the rest is the stream.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "container/gzip_inflater.h"

namespace {

// A member decoding to more than this is not followed further (a bomb is no fault).
constexpr size_t kMaxOutput = size_t{1} << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "zlib_inflater_fuzz: %s\n", what);
  std::abort();
}

// zlib's decoding of the first gzip member of `data`: true with its bytes when the member is
// whole and sound (within kMaxOutput).
bool Reference(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  out.assign(kMaxOutput + 1, 0);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return r == Z_STREAM_END && out.size() <= kMaxOutput;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t inPiece = 1 + (data[0] & 0x0f) * 97;  // 1 .. 1456 bytes
  const size_t outPiece = 1 + (data[0] >> 4) * 211;  // 1 .. 3166 bytes
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  tlm::GzipInflater inflater;
  if (!inflater.ready()) return 0;
  inflater.StartMember();
  std::vector<uint8_t> decoded;
  // Each piece of input lives in a buffer of its own size, so that a read past it is seen.
  std::vector<uint8_t> piece;
  size_t handed = 0;
  bool ended = false;
  bool damaged = false;
  for (int idle = 0; idle < 64 && !ended && !damaged && decoded.size() <= kMaxOutput;) {
    if (inflater.AvailIn() == 0) {
      if (handed == length) {
        ++idle;  // nothing more to hand in: the decoder may still hold output
      } else {
        const size_t n = std::min(inPiece, length - handed);
        piece.assign(stream + handed, stream + handed + n);
        handed += n;
        inflater.SetInput(piece.data(), piece.size());
      }
    }
    std::vector<uint8_t> out(outPiece);
    size_t made = 0;
    const size_t before = inflater.AvailIn();
    tlm::GzipInflater::Step step = inflater.Inflate(out.data(), out.size(), &made);
    if (made > out.size()) Fail("more output than room");
    if (inflater.AvailIn() > before) Fail("input grew");
    if (inflater.AvailIn() > 0 &&
        (inflater.NextIn() < piece.data() ||
         inflater.NextIn() + inflater.AvailIn() > piece.data() + piece.size())) {
      Fail("input outside the piece");
    }
    decoded.insert(decoded.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(made));
    if (step == tlm::GzipInflater::Step::kMemberEnd) ended = true;
    if (step == tlm::GzipInflater::Step::kDamaged) {
      if (made != 0) Fail("output on a damaged member");
      damaged = true;
    }
    if (made > 0 || inflater.AvailIn() < before) idle = 0;
  }
  if (ended) {
    std::vector<uint8_t> expected;
    if (!Reference(stream, length, expected)) Fail("accepted a member zlib refuses");
    if (decoded != expected) Fail("decoded other bytes than zlib");
  }
  return 0;
}
