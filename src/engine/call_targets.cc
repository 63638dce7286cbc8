#include "engine/call_targets.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/little_endian.h"

namespace tlm {
namespace {

constexpr uint8_t kCall = 0xE8;
constexpr uint64_t kCallBytes = 5;
constexpr uint64_t kRipBytes = 6;

// ELF (the System V gABI): the fields read here, for the 32- and 64-bit classes.
constexpr uint8_t kElfClass32 = 1, kElfClass64 = 2, kElfLittleEndian = 1;
constexpr uint16_t kMachine386 = 3, kMachineX86_64 = 62;
constexpr uint32_t kSectionProgBits = 1;
constexpr uint64_t kSectionExecutable = 4;

struct Layout {
  size_t shoff, shentsize, shnum;              // in the file header
  size_t minEntry, type, flags, offset, size;  // in a section header
  bool wide;                                   // 64-bit fields
};
constexpr Layout kElf32{0x20, 0x2E, 0x30, 40, 4, 8, 0x10, 0x14, false};
constexpr Layout kElf64{0x28, 0x3A, 0x3C, 64, 4, 8, 0x18, 0x20, true};

uint64_t Word(const uint8_t* p, bool wide) {
  return wide ? le::LoadU64(p) : le::LoadU32(p);
}

int32_t Displacement(const uint8_t* p) {
  uint32_t v = le::LoadU32(p);
  int32_t s;
  std::memcpy(&s, &v, 4);
  return s;
}

// v + shift modulo 2^bits, sign-extended; `fits` whether v is such a value.
bool Fits(int32_t v, unsigned bits) {
  if (bits >= 32) return true;
  const int64_t limit = int64_t{1} << (bits - 1);
  return v >= -limit && v < limit;
}
void Shift(uint8_t* p, uint64_t shift, unsigned bits) {
  uint32_t v = le::LoadU32(p) + static_cast<uint32_t>(shift);
  if (bits < 32) {
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    v &= mask;
    if (v & (uint32_t{1} << (bits - 1))) v |= ~mask;
  }
  le::StoreU32(p, v);
}

// A load or an address of the program's data (`8B` or `8D`, a ModRM byte of RIP-relative
// addressing, a 32-bit displacement from the end of those 6 bytes): its target is made absolute
// as a call's is, on all 32 bits (data lies further away than code).
bool IsRipReference(uint8_t opcode, uint8_t modrm) {
  return (opcode == 0x8B || opcode == 0x8D) && (modrm & 0xC7) == 0x05;
}

// The first of data[from, to) that is the first byte of a call or of a data reference, or `to`.
// Machine code has one about every ten bytes: looked for 16 bytes at a time, the bytes between
// them take a few instructions instead of the checks of a scan position each.
size_t NextOpcode(const uint8_t* data, size_t from, size_t to) {
  const __m128i call = _mm_set1_epi8(static_cast<char>(kCall));
  const __m128i load = _mm_set1_epi8(static_cast<char>(0x8B));
  const __m128i address = _mm_set1_epi8(static_cast<char>(0x8D));
  size_t at = from;
  for (; at + 16 <= to; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i hit = _mm_or_si128(
        _mm_cmpeq_epi8(v, call), _mm_or_si128(_mm_cmpeq_epi8(v, load), _mm_cmpeq_epi8(v, address)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return at + static_cast<unsigned>(std::countr_zero(mask));
  }
  for (; at < to; ++at) {
    if (data[at] == kCall || data[at] == 0x8B || data[at] == 0x8D) return at;
  }
  return to;
}

// The scan of one piece: `data` makes the positions from `at` on; looks at next..end, converts
// each call and data reference found with `convert(displacement, position after, bits)`, and
// returns where it stopped (the first position whose instruction, if any, has not all of its
// bytes in `data`).
template <class Convert>
uint64_t Scan(uint8_t* data, uint64_t available, uint64_t at, uint64_t next, uint64_t end,
              unsigned bits, const Convert& convert) {
  const uint64_t present = at + available;
  while (next + kCallBytes <= end) {
    if (next + kCallBytes > present) return next;
    // Positions whose byte starts nothing only move the scan on: to the next one that may,
    // among those an instruction of five bytes can still start at.
    const uint64_t last = std::min(end, present) - kCallBytes;
    next =
        at + NextOpcode(data, static_cast<size_t>(next - at), static_cast<size_t>(last - at) + 1);
    if (next > last) continue;
    uint8_t* p = data + (next - at);
    if (p[0] == kCall) {
      // A call whose displacement does not fit stays as it is, but is passed over all the same:
      // the bytes after it may change only when the bytes before them decide so, whatever they
      // hold, or the reader would decide on changed bytes.
      if (Fits(Displacement(p + 1), bits)) convert(p + 1, next + kCallBytes, bits);
      next += kCallBytes;
      continue;
    }
    if ((p[0] == 0x8B || p[0] == 0x8D) && next + kRipBytes <= end) {
      if (next + kRipBytes > present) return next;
      if (IsRipReference(p[0], p[1])) {
        convert(p + 2, next + kRipBytes, 32);
        next += kRipBytes;
        continue;
      }
    }
    ++next;
  }
  return next;
}

}  // namespace

CodeRange FindX86Code(const uint8_t* data, uint64_t size) {
  if (size < 0x40 ||
      std::memcmp(data,
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      data[5] != kElfLittleEndian) {
    return {};
  }
  const Layout* layout = data[4] == kElfClass64   ? &kElf64
                         : data[4] == kElfClass32 ? &kElf32
                                                  : nullptr;
  const uint16_t machine = le::LoadU16(data + 18);
  if (!layout || (machine != kMachine386 && machine != kMachineX86_64)) return {};
  const uint64_t shoff = Word(data + layout->shoff, layout->wide);
  const uint64_t entry = le::LoadU16(data + layout->shentsize);
  const uint64_t count = le::LoadU16(data + layout->shnum);
  if (entry < layout->minEntry || shoff > size || count > (size - shoff) / entry) return {};
  uint64_t first = size, last = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* h = data + shoff + i * entry;
    const uint64_t flags = Word(h + layout->flags, layout->wide);
    if (le::LoadU32(h + layout->type) != kSectionProgBits || !(flags & kSectionExecutable)) {
      continue;
    }
    const uint64_t offset = Word(h + layout->offset, layout->wide);
    const uint64_t length = Word(h + layout->size, layout->wide);
    if (offset > size || length > size - offset || length == 0) continue;
    first = std::min(first, offset);
    last = std::max(last, offset + length);
  }
  if (first >= last) return {};
  return {first, last - first};
}

unsigned CallTargetBits(uint64_t length) {
  return std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(length)) + 1, 24, 32);
}

void EncodeCallTargets(uint8_t* data, uint64_t size, uint64_t position, const CodeRange& code) {
  const uint64_t from = std::max(position, code.start);
  const uint64_t end = std::min(position + size, code.end());
  if (from >= end) return;
  Scan(data, size, position, from, end, CallTargetBits(code.length),
       [](uint8_t* p, uint64_t after, unsigned bits) { Shift(p, after, bits); });
}

void CallTargetDecoder::Begin(const CodeRange& code, uint64_t position, uint64_t size) {
  m_next = std::max(position, code.start);
  m_end = std::min(position + size, code.end());
  m_bits = CallTargetBits(code.length);
}

uint64_t CallTargetDecoder::Decode(uint8_t* data, uint64_t size, uint64_t at) {
  if (m_next + kCallBytes > m_end) return size;  // no call can start any more
  m_next =
      Scan(data, size, at, std::max(m_next, at), m_end, m_bits,
           [](uint8_t* p, uint64_t after, unsigned bits) { Shift(p, uint64_t{0} - after, bits); });
  if (m_next + kCallBytes > m_end) return size;
  return std::min(m_next, at + size) - at;
}

void EncodeCallDifferences(uint8_t* diff, const uint8_t* old, uint64_t size, uint64_t position,
                           uint64_t oldOffset, const CodeRange& code) {
  const uint64_t from = std::max(position, code.start);
  const uint64_t end = std::min(position + size, code.end());
  const uint32_t shift = static_cast<uint32_t>(position - oldOffset);
  for (uint64_t at = from; at + kCallBytes <= end;) {
    const uint64_t j = at - position;
    uint64_t field = 0;  // where the target's four bytes begin, 0 for none
    if (old[j] == kCall) {
      field = 1;
    } else if (at + kRipBytes <= end && IsRipReference(old[j], old[j + 1])) {
      field = 2;
    }
    if (field == 0) {
      ++at;
      continue;
    }
    uint8_t* d = diff + j + field;
    const uint8_t* o = old + j + field;
    uint8_t made[4];
    for (int k = 0; k < 4; ++k) made[k] = static_cast<uint8_t>(o[k] + d[k]);
    le::StoreU32(d, le::LoadU32(made) - le::LoadU32(o) + shift);
    at += field + 4;
  }
}

void CallDifferenceDecoder::Begin(const CodeRange& code, uint64_t position, uint64_t oldOffset,
                                  uint64_t size) {
  m_at = position;
  m_from = std::max(position, code.start);
  m_end = std::min(position + size, code.end());
  m_shift = static_cast<uint32_t>(position - oldOffset);
  m_group = 0;
  m_carry = 0;
  m_opcode = false;
}

void CallDifferenceDecoder::Decode(uint8_t* bytes, const uint8_t* diff, size_t size) {
  for (size_t i = 0; i < size;) {
    if (m_group == 0 && !m_opcode) {
      // Up to the next opcode byte inside the code range every byte is a plain difference.
      size_t stop = size;
      const uint64_t last = m_end >= kCallBytes ? m_end - kCallBytes : 0;  // the last call start
      if (m_end >= kCallBytes && m_at + (size - i) > m_from && m_at <= last) {
        const size_t from = i + static_cast<size_t>(m_from > m_at ? m_from - m_at : 0);
        const size_t to = i + static_cast<size_t>(std::min<uint64_t>(size - i, last - m_at + 1));
        stop = NextOpcode(bytes, std::min(from, to), to);
      }
      AddDifferences(bytes + i, diff + i, stop - i);
      m_at += stop - i;
      i = stop;
      if (i == size) break;
    }
    if (m_group > 0) {
      // new = number + old - shift, a byte at a time from the low one, with the carry.
      const unsigned k = 4 - m_group;
      const int sum =
          int{diff[i]} + int{bytes[i]} - int{static_cast<uint8_t>(m_shift >> (8 * k))} + m_carry;
      bytes[i] = static_cast<uint8_t>(sum & 0xFF);
      m_carry = sum >> 8;
      --m_group;
      ++i;
      ++m_at;
      continue;
    }
    // The byte after an `8B` or `8D` is looked at as a scan position of its own unless it makes
    // a data reference.
    const bool modrm = m_opcode && (bytes[i] & 0xC7) == 0x05;
    m_opcode = false;
    const bool inside = m_at >= m_from && m_at + kCallBytes <= m_end;
    const bool call = !modrm && inside && bytes[i] == kCall;
    m_opcode =
        !modrm && inside && m_at + kRipBytes <= m_end && (bytes[i] == 0x8B || bytes[i] == 0x8D);
    bytes[i] = static_cast<uint8_t>(bytes[i] + diff[i]);
    if (call || modrm) {
      m_group = 4;
      m_carry = 0;
    }
    ++i;
    ++m_at;
  }
}

void AddDifferences(uint8_t* bytes, const uint8_t* diff, size_t size) {
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    __m128i* to = reinterpret_cast<__m128i*>(bytes + i);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + i));
    _mm_storeu_si128(to, _mm_add_epi8(_mm_loadu_si128(to), d));
  }
  for (; i < size; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + diff[i]);
}

}  // namespace tlm
