#pragma once
// The built-in CP936 table: Windows code page 936 (GBK) as this machine's iconv converts it,
// generated at build time (platform/generate/cp936_table_gen.cc) and compiled into the platform
// library. gbk_text.cc converts with it, so that no program needs iconv's modules at run time (a
// statically linked stub cannot load them reliably).
//
// Bytes 0x00..0x7F are ASCII and are not in the table.

#include <cstddef>
#include <cstdint>

namespace tlm::cp936 {

inline constexpr unsigned kLeadFirst = 0x81;
inline constexpr unsigned kLeadLast = 0xFE;
inline constexpr unsigned kTrailFirst = 0x40;
inline constexpr unsigned kTrailLast = 0xFE;
inline constexpr unsigned kTrails = kTrailLast - kTrailFirst + 1;

// Code point of single byte b (0x80..0xFF) at [b - 0x80]; 0 when b is no character by itself
// (every lead byte, and the bytes CP936 leaves unassigned).
extern const uint16_t kSingleDecode[0x80];
// Code point of lead, trail at [(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)]; 0 for
// a pair that is no character.
extern const uint16_t kDoubleDecode[(kLeadLast - kLeadFirst + 1) * kTrails];
// Encoding of a code point cp (0x80..0xFFFF): page = kEncodePage[cp >> 8]; 0 means no character
// of that page has a CP936 form, else kEncode[(page - 1) * 256 + (cp & 0xFF)] holds the bytes:
// 0 for none, a value below 0x100 for one byte, lead << 8 | trail for two.
extern const uint8_t kEncodePage[256];
extern const uint16_t kEncode[];
extern const size_t kEncodePages;

}  // namespace tlm::cp936
