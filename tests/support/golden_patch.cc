/*
 * Builds patch bytes in layers that the caller chains: GoldenDocument writes the header and
 * appends each GoldenRecordBytes result, Gzip compresses that document, and PlainPatch puts the
 * two block numbers in front. Sums, sizes and offsets are written as the caller gives them,
 * unchecked, so a test can also lay out an inconsistent patch.
 */
#include "support/golden_patch.h"

#include <zlib.h>

#include <stdexcept>

namespace tlm::test {

uint32_t GoldenSum(const std::string& bytes) {
  uint32_t sum = 0;
  for (unsigned char c : bytes) sum += c;
  return sum;
}

std::vector<uint8_t> GoldenRecordBytes(const GoldenRecord& r) {
  ByteBuilder b;
  b.Field("file", 8);
  // The stored length counts the closing zero byte: a 9-byte name is written as 10, then the name,
  // then 0.
  b.U16(static_cast<uint16_t>(r.gbkName.size() + 1)).Bytes(r.gbkName).U8(0);
  b.U32(r.newFile ? 1 : 0).U32(r.oldSum).U32(r.newSum).U32(r.oldSize).U32(r.newSize);
  b.U64(r.creation).U64(r.access).U64(r.write);
  // Both counts come before any piece, and all old pieces precede the new ones.
  b.U32(static_cast<uint32_t>(r.oldPieces.size())).U32(static_cast<uint32_t>(r.newPieces.size()));
  for (const auto& p : r.oldPieces)
    b.Field("oldptch", 8).U32(p.oldOffset).U32(p.newOffset).U32(p.length);
  for (const auto& p : r.newPieces) {
    b.Field("newptch", 8).U32(p.newOffset).U32(static_cast<uint32_t>(p.data.size())).Bytes(p.data);
  }
  return b.bytes();
}

std::vector<uint8_t> GoldenDocument(const std::string& gbkDefaultFolder,
                                    const std::string& gbkDialogText,
                                    const std::vector<std::string>& gbkDeleteNames,
                                    const std::vector<GoldenRecord>& records) {
  ByteBuilder b;
  b.Field("Trelmont_Version1abc.13", 64);
  b.U32(2003 + 1 + 4);  // 4 January 2003
  b.Zeros(68).Zeros(68);
  b.Field(gbkDefaultFolder, 260).Field(gbkDialogText, 260);
  b.U16(static_cast<uint16_t>(gbkDeleteNames.size()));
  for (const auto& name : gbkDeleteNames) b.Field(name, 260);
  b.U16(static_cast<uint16_t>(records.size()));
  // 732 is the size of the fixed header fields, this one included: 64+4+68+68+260+260+2+2+4. Two
  // delete names move the records to 732+520 = 1252.
  b.U32(static_cast<uint32_t>(732 + 260 * gbkDeleteNames.size()));
  for (const auto& r : records) b.Bytes(GoldenRecordBytes(r));
  return b.bytes();
}

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& document) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound lets a single Z_FINISH call complete the stream; the spare bytes are cut off below.
  std::vector<uint8_t> out(deflateBound(&zs, document.size()) + 64);
  zs.next_in = const_cast<Bytef*>(document.data());
  zs.avail_in = static_cast<uInt>(document.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::vector<uint8_t> PlainPatch(const std::vector<uint8_t>& gzip, uint32_t count, uint32_t size) {
  ByteBuilder b;
  b.U32(count).U32(size).Bytes(gzip);
  return b.bytes();
}

}  // namespace tlm::test
