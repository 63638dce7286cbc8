#pragma once
// DocumentMeter follows a patch document as it comes out of the decompressor and tells, from the
// document's own sizes (the header's delete and record counts, each record's name length, piece
// counts and piece lengths), where the document ends. Decompression stops there, so a small
// stream that inflates to gigabytes fills no disk: what a document can hold is bounded by what it
// says it holds. It also says how many bytes the document has announced and not yet delivered
// (piece heads and piece data), for the free-space check before they are written.
//
// The meter checks sizes only, and only what the record reader also refuses; the reader gives
// the messages. The magic is checked by the decompression itself.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlm {

class DocumentMeter {
 public:
  // Bytes a document may carry after its last record (room for a trailer of its own), at least;
  // a document of many records may carry its hash trailer, whatever its length.
  static constexpr uint64_t kTrailerAllowance = 64 * 1024;

  // Takes the next `size` bytes of the decompressed stream.
  void Take(const uint8_t* data, size_t size);

  // Every record has been seen: the document is complete.
  bool Complete() const { return m_stage == Stage::kDone && m_skip == 0; }
  // A size the document gives cannot be right: decompressing on is of no use, the reader will
  // refuse the record there.
  bool Damaged() const { return m_stage == Stage::kDamaged; }
  // More bytes came after the complete document than it can hold.
  bool Overflowed() const { return m_beyond > m_allowance; }
  // Bytes announced by the document and not yet taken.
  uint64_t Announced() const { return m_announced; }

 private:
  enum class Stage {
    kHeader,
    kHeaderTail,
    kRecordHead,
    kRecordFields,
    kNewPieceHead,
    kDone,
    kDamaged
  };
  void Want(Stage stage, size_t bytes);
  void Step();
  void NextRecord();

  Stage m_stage = Stage::kHeader;
  std::vector<uint8_t> m_field;  // the fixed field being collected
  size_t m_want = 0;
  uint64_t m_skip = 0;  // bytes to pass over before the field (names to delete, pieces, data)
  uint64_t m_announced = 0;
  uint64_t m_beyond = 0;
  uint64_t m_allowance = kTrailerAllowance;
  uint32_t m_recordsLeft = 0;
  uint32_t m_newPiecesLeft = 0;
  uint64_t m_newSize = 0;
  uint64_t m_newBytes = 0;  // data of the record's new pieces so far
  bool m_started = false;
};

}  // namespace tlm
