#pragma once
// Gzip members (RFC 1952) laid out field by field from the format's table, with the optional
// header fields a test asks for; the deflate data is zlib's raw deflate of the content.

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "support/byte_builder.h"

namespace tlm::test {

struct GzipHeader {
  uint8_t method = 8;                  // deflate
  uint8_t flags = 0;                   // further flag bits (text, reserved)
  std::optional<std::string> extra;    // FEXTRA
  std::optional<std::string> name;     // FNAME (without its zero byte)
  std::optional<std::string> comment;  // FCOMMENT
  bool headerCrc = false;              // FHCRC
  uint16_t headerCrcFlip = 0;          // bits flipped in the stored header CRC
};

// zlib's deflate of `data` in one call: raw deflate for windowBits -15, a gzip member for 31.
inline std::string ZlibDeflate(const std::string& data, int level, int windowBits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string RawDeflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
  return ZlibDeflate(data, level, -15);
}

inline uint32_t Crc32(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string GzipHeaderBytes(const GzipHeader& h) {
  uint8_t flags = h.flags;
  if (h.headerCrc) flags |= 0x02;
  if (h.extra) flags |= 0x04;
  if (h.name) flags |= 0x08;
  if (h.comment) flags |= 0x10;
  ByteBuilder b;
  b.U8(0x1F).U8(0x8B).U8(h.method).U8(flags).U32(0x5EED1234).U8(0).U8(3);
  if (h.extra) b.U16(static_cast<uint16_t>(h.extra->size())).Bytes(*h.extra);
  if (h.name) b.Bytes(*h.name).U8(0);
  if (h.comment) b.Bytes(*h.comment).U8(0);
  if (h.headerCrc) b.U16(static_cast<uint16_t>((Crc32(b.str()) & 0xFFFF) ^ h.headerCrcFlip));
  return b.str();
}

// Header, raw deflate of `data`, trailer (CRC-32 and length of `data`).
inline std::string GzipMember(const std::string& data, const GzipHeader& h = GzipHeader(),
                              int level = Z_DEFAULT_COMPRESSION) {
  ByteBuilder b;
  b.Bytes(GzipHeaderBytes(h)).Bytes(RawDeflate(data, level));
  b.U32(Crc32(data)).U32(static_cast<uint32_t>(data.size()));
  return b.str();
}

}  // namespace tlm::test
