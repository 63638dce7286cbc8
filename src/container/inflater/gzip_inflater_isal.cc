// GzipInflater over isa-l's inflate. Only the deflate data goes to isa-l (ISAL_GZIP_NO_HDR: it
// keeps the CRC-32 of what it writes); the member's header and trailer are read here, byte by
// byte as zlib reads them, so that a member is taken or refused as zlib does at the same byte:
// isa-l's own header reader takes reserved flag bits and refuses a correct header CRC that arrives
// in pieces, and its trailer check waits for all eight bytes where zlib refuses a wrong CRC-32 as
// soon as its four bytes are there.

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstring>

#include "container/gzip_inflater.h"

namespace tlm {

namespace {

constexpr uint8_t kMagic1 = 0x1F;
constexpr uint8_t kMagic2 = 0x8B;
constexpr uint8_t kDeflateMethod = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xE0;
constexpr uint32_t kFixedHeaderSize = 10;  // magic, method, flags, time, extra flags, system
constexpr uint32_t kTrailerSize = 8;       // CRC-32, length modulo 2^32

enum class Part {
  kFixed,
  kExtraLength,
  kExtra,
  kName,
  kComment,
  kHeaderCrc,
  kBody,
  kTrailer,
  kDone,
  kBad
};

uint32_t LoadU32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

struct GzipInflater::State {
  inflate_state isal{};
  Part part = Part::kFixed;
  uint8_t bytes[kFixedHeaderSize] = {};  // the fixed header, a two-byte field or the trailer
  uint32_t have = 0;                     // bytes of it collected
  uint8_t flags = 0;
  uint32_t skip = 0;       // bytes of the extra field left
  uint32_t headerCrc = 0;  // CRC-32 of the header bytes before the header CRC
  uint64_t made = 0;       // bytes the member's deflate data gave

  // Takes `n` input bytes into the header CRC.
  void Take(uint32_t n) {
    headerCrc = crc32_gzip_refl(headerCrc, isal.next_in, n);
    isal.next_in += n;
    isal.avail_in -= n;
  }
  uint8_t TakeByte() {
    const uint8_t b = isal.next_in[0];
    Take(1);
    return b;
  }
  // The header part after `from`, as the flags say.
  Part After(Part from) const {
    if (from < Part::kExtraLength && (flags & kFlagExtra)) return Part::kExtraLength;
    if (from < Part::kName && (flags & kFlagName)) return Part::kName;
    if (from < Part::kComment && (flags & kFlagComment)) return Part::kComment;
    if (from < Part::kHeaderCrc && (flags & kFlagHeaderCrc)) return Part::kHeaderCrc;
    return Part::kBody;
  }
  void Enter(Part next) {
    part = next;
    have = 0;
    if (next == Part::kBody) {
      isal_inflate_reset(&isal);
      isal.crc_flag = ISAL_GZIP_NO_HDR;
      isal.hist_bits = 0;  // the full 32 KiB window
      made = 0;
    }
  }
  // Reads header bytes until the header is complete or the input is all taken. False: damaged.
  bool ReadHeader();
  // The deflate data ended: the whole bytes isa-l has buffered beyond it are the trailer's first.
  void StartTrailer();
  // Reads trailer bytes until the trailer is checked or the input is all taken. False: damaged.
  bool ReadTrailer();
};

bool GzipInflater::State::ReadHeader() {
  while (part < Part::kBody && isal.avail_in > 0) {
    switch (part) {
      case Part::kFixed:
        bytes[have++] = TakeByte();
        // zlib looks at the magic once both bytes are there, at method and flags likewise.
        if (have == 2 && (bytes[0] != kMagic1 || bytes[1] != kMagic2)) return false;
        if (have == 4) {
          flags = bytes[3];
          if (bytes[2] != kDeflateMethod || (flags & kFlagsReserved) != 0) return false;
        }
        if (have == kFixedHeaderSize) Enter(After(Part::kFixed));
        break;
      case Part::kExtraLength:
        bytes[have++] = TakeByte();
        if (have == 2) {
          skip = bytes[0] | (uint32_t(bytes[1]) << 8);
          Enter(skip > 0 ? Part::kExtra : After(Part::kExtra));
        }
        break;
      case Part::kExtra: {
        const uint32_t n = skip < isal.avail_in ? skip : isal.avail_in;
        Take(n);
        skip -= n;
        if (skip == 0) Enter(After(Part::kExtra));
        break;
      }
      case Part::kName:
      case Part::kComment: {
        // A zero-terminated text: taken up to and with its zero byte.
        const void* zero = std::memchr(isal.next_in, 0, isal.avail_in);
        if (zero == nullptr) {
          Take(isal.avail_in);
          break;
        }
        Take(static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - isal.next_in) + 1);
        Enter(After(part));
        break;
      }
      default:  // kHeaderCrc: the low half of the CRC-32 of the header before it
        bytes[have++] = isal.next_in[0];
        ++isal.next_in;
        --isal.avail_in;
        if (have == 2) {
          if ((bytes[0] | (uint32_t(bytes[1]) << 8)) != (headerCrc & 0xFFFF)) return false;
          Enter(Part::kBody);
        }
        break;
    }
  }
  return true;
}

void GzipInflater::State::StartTrailer() {
  Enter(Part::kTrailer);
  // isa-l reads ahead up to eight bytes into its bit buffer, lowest bits first; past the bits that
  // pad the last deflate byte, what it holds are whole input bytes (fewer than eight).
  const int32_t bits = isal.read_in_length;
  uint64_t buffered = bits > 0 ? isal.read_in >> (bits % 8) : 0;
  for (int32_t n = bits > 0 ? bits / 8 : 0; n > 0 && have < kTrailerSize; --n) {
    bytes[have++] = static_cast<uint8_t>(buffered);
    buffered >>= 8;
  }
  isal.read_in = 0;
  isal.read_in_length = 0;
}

bool GzipInflater::State::ReadTrailer() {
  for (;;) {
    // zlib checks the CRC-32 once its four bytes are there, then the length.
    if (have >= 4 && LoadU32(bytes) != isal.crc) return false;
    if (have == kTrailerSize) {
      if (LoadU32(bytes + 4) != static_cast<uint32_t>(made)) return false;
      part = Part::kDone;
      return true;
    }
    if (isal.avail_in == 0) return true;
    bytes[have++] = isal.next_in[0];
    ++isal.next_in;
    --isal.avail_in;
  }
}

GzipInflater::GzipInflater() : m_state(std::make_unique<State>()) {
  isal_inflate_init(&m_state->isal);
}

GzipInflater::~GzipInflater() = default;

void GzipInflater::StartMember() {
  State& s = *m_state;
  s.headerCrc = 0;
  s.skip = 0;
  s.flags = 0;
  s.Enter(Part::kFixed);
}

void GzipInflater::SetInput(const uint8_t* data, size_t size) {
  m_state->isal.next_in = const_cast<uint8_t*>(data);
  m_state->isal.avail_in = static_cast<uint32_t>(size);
}

const uint8_t* GzipInflater::NextIn() const {
  return m_state->isal.next_in;
}

size_t GzipInflater::AvailIn() const {
  return m_state->isal.avail_in;
}

GzipInflater::Step GzipInflater::Inflate(uint8_t* out, size_t size, size_t* made) {
  State& s = *m_state;
  *made = 0;
  auto bad = [&s] {
    s.part = Part::kBad;
    return Step::kDamaged;
  };
  if (s.part == Part::kBad) return Step::kDamaged;
  if (s.part < Part::kBody) {
    if (!s.ReadHeader()) return bad();
    if (s.part != Part::kBody) return Step::kMore;
  }
  if (s.part == Part::kBody) {
    inflate_state& z = s.isal;
    const uint32_t inBefore = z.avail_in;
    z.next_out = out;
    z.avail_out = static_cast<uint32_t>(size);
    if (isal_inflate(&z) < 0) return bad();
    *made = size - z.avail_out;
    s.made += *made;
    if (z.block_state != ISAL_BLOCK_FINISH) {
      // With input and room, a decoder that neither takes nor makes anything would never end.
      if (*made == 0 && size > 0 && inBefore > 0 && z.avail_in == inBefore) {
        *made = 0;
        return bad();
      }
      return Step::kMore;
    }
    s.StartTrailer();
  }
  if (s.part == Part::kTrailer && !s.ReadTrailer()) {
    *made = 0;
    return bad();
  }
  return s.part == Part::kDone ? Step::kMemberEnd : Step::kMore;
}

const char* GzipInflater::Implementation() {
  return "isa-l";
}

}  // namespace tlm
