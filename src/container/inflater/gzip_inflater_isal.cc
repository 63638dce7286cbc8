// GzipInflater over isa-l's inflate. The member's header is read here, byte by byte as zlib reads
// it, so that the same headers are refused at the same bytes (isa-l's own header reader takes
// reserved flag bits, and refuses a correct header CRC when the header arrives in pieces); the
// deflate data and the trailer then go to isa-l, which checks the trailer's CRC-32 and length
// (ISAL_GZIP_NO_HDR_VER) and leaves the input after the trailer untaken.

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

enum class Part { kFixed, kExtraLength, kExtra, kName, kComment, kHeaderCrc, kBody, kDone, kBad };

}  // namespace

struct GzipInflater::State {
  inflate_state isal{};
  Part part = Part::kFixed;
  uint8_t fixed[kFixedHeaderSize] = {};
  uint32_t have = 0;  // bytes of the fixed header, or of a two-byte field, collected
  uint32_t skip = 0;  // bytes of the extra field left
  uint8_t field[2] = {};
  uint32_t headerCrc = 0;  // CRC-32 of the header bytes before the header CRC

  // Takes up to `n` input bytes into the header CRC.
  void Take(uint32_t n) {
    headerCrc = crc32_gzip_refl(headerCrc, isal.next_in, n);
    isal.next_in += n;
    isal.avail_in -= n;
  }
  // The part after `from`, as the flags say.
  Part After(Part from) const {
    const uint8_t flags = fixed[3];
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
      isal.crc_flag = ISAL_GZIP_NO_HDR_VER;
      isal.hist_bits = 0;  // the full 32 KiB window
    }
  }
  // Reads header bytes until the header is complete or the input is all taken. False: damaged.
  bool ReadHeader();
};

bool GzipInflater::State::ReadHeader() {
  while (part != Part::kBody && isal.avail_in > 0) {
    switch (part) {
      case Part::kFixed:
        fixed[have++] = isal.next_in[0];
        Take(1);
        // zlib looks at the magic once both bytes are there, at method and flags likewise.
        if (have == 2 && (fixed[0] != kMagic1 || fixed[1] != kMagic2)) return false;
        if (have == 4 && (fixed[2] != kDeflateMethod || (fixed[3] & kFlagsReserved) != 0)) {
          return false;
        }
        if (have == kFixedHeaderSize) Enter(After(Part::kFixed));
        break;
      case Part::kExtraLength:
        field[have++] = isal.next_in[0];
        Take(1);
        if (have == 2) {
          skip = field[0] | (uint32_t(field[1]) << 8);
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
      case Part::kHeaderCrc:
        // The header CRC is the low half of the CRC-32 of the header before it.
        field[have++] = isal.next_in[0];
        ++isal.next_in;
        --isal.avail_in;
        if (have == 2) {
          if ((field[0] | (uint32_t(field[1]) << 8)) != (headerCrc & 0xFFFF)) return false;
          Enter(Part::kBody);
        }
        break;
      default:
        return true;
    }
  }
  return true;
}

GzipInflater::GzipInflater() : m_state(std::make_unique<State>()) {
  isal_inflate_init(&m_state->isal);
}

GzipInflater::~GzipInflater() = default;

void GzipInflater::StartMember() {
  State& s = *m_state;
  s.headerCrc = 0;
  s.skip = 0;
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
  if (s.part == Part::kDone) return Step::kMemberEnd;
  if (s.part != Part::kBody) {
    if (s.part == Part::kBad || !s.ReadHeader()) {
      s.part = Part::kBad;
      return Step::kDamaged;
    }
    if (s.part != Part::kBody) return Step::kMore;
  }
  inflate_state& z = s.isal;
  const uint32_t inBefore = z.avail_in;
  z.next_out = out;
  z.avail_out = static_cast<uint32_t>(size);
  const int rc = isal_inflate(&z);
  if (rc < 0) {
    s.part = Part::kBad;
    return Step::kDamaged;
  }
  *made = size - z.avail_out;
  if (z.block_state == ISAL_BLOCK_FINISH) {
    s.part = Part::kDone;
    return Step::kMemberEnd;
  }
  // With input and room, a decoder that neither takes nor makes anything would never finish.
  if (*made == 0 && size > 0 && inBefore > 0 && z.avail_in == inBefore) {
    s.part = Part::kBad;
    *made = 0;
    return Step::kDamaged;
  }
  return Step::kMore;
}

const char* GzipInflater::Implementation() {
  return "isa-l";
}

}  // namespace tlm
