#pragma once
// GoldenPatch: lays out a patch byte by byte from the format tables (header, records, gzip,
// outer block), independent of the product's writer, so that reader and writer cannot agree on a
// shared mistake. Names and texts are given as GBK bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_builder.h"

namespace tlm::test {

struct GoldenOldPiece {
  uint32_t oldOffset, newOffset, length;
};
struct GoldenNewPiece {
  uint32_t newOffset;
  std::string data;
};
struct GoldenRecord {
  std::string gbkName;  // e.g. "sub\\b.dll"
  bool newFile = false;
  uint32_t oldSum = 0, newSum = 0, oldSize = 0, newSize = 0;
  uint64_t creation = 0, access = 0, write = 0;
  std::vector<GoldenOldPiece> oldPieces;
  std::vector<GoldenNewPiece> newPieces;
};

// The byte sum of a text (bytes as 0..255, modulo 2^32).
uint32_t GoldenSum(const std::string& bytes);

// One record, laid out as the record table says.
std::vector<uint8_t> GoldenRecordBytes(const GoldenRecord& record);

// A whole patch document: header (magic, date stamp, two reserved fields, default folder, dialog
// text, delete count and names, record count, body offset) followed by the records.
std::vector<uint8_t> GoldenDocument(const std::string& gbkDefaultFolder,
                                    const std::string& gbkDialogText,
                                    const std::vector<std::string>& gbkDeleteNames,
                                    const std::vector<GoldenRecord>& records);

// The gzip stream of `document` (standard gzip as zlib's gzip interface writes it).
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& document);

// The plain outer form: block (count, size) then the stream.
std::vector<uint8_t> PlainPatch(const std::vector<uint8_t>& gzip, uint32_t count = 0,
                                uint32_t size = 0);

}  // namespace tlm::test
