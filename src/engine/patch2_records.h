#pragma once
// The directory of a second-format patch and the pieces of its records (docs/patch_format.md,
// "The second format"): Patch2Source and Patch2Entry are the directory's entries,
// Patch2PieceWriter lays a record's pieces out in the three piece streams, and Patch2Content
// reads them back while the applier rebuilds a file (a ContentSource, see content_source.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/call_targets.h"
#include "engine/content_source.h"
#include "engine/file_patch.h"
#include "platform/sha256.h"
#include "platform/zstd_stream.h"

namespace tlm {

// An old file that records copy from by index (moved or renamed content): its stored name (UTF-8,
// `\` separators), size and digest.
struct Patch2Source {
  std::string name;
  uint64_t size = 0;
  Sha256Digest hash{};
};

// One record of the directory.
struct Patch2Entry {
  std::string name;  // UTF-8, `\` separators
  bool newFile = false;
  uint32_t oldSize = 0, newSize = 0;
  uint32_t oldSum = 0, newSum = 0;
  FileTimes times;
  Sha256Digest oldHash{}, newHash{};
  // The gzip sides of the record: the pieces make the new file's inflated content (gzipNew, of
  // gzipNewSize bytes, deflated again at gzipLevel behind gzipHead) and read the own old file's
  // inflated content (gzipOld, of gzipOldSize bytes).
  bool gzipNew = false, gzipOld = false;
  uint64_t gzipNewSize = 0, gzipOldSize = 0;
  int gzipLevel = 0;
  std::string gzipHead;
  // The x86 machine code of the content the pieces make, whose literal calls are encoded.
  CodeRange code;
  std::vector<uint32_t> sources;  // indexes into the source list
  // Pieces that read the record's own old file, and all others (other sources and literals).
  uint64_t ownCount = 0, ownBytes = 0, otherCount = 0, otherBytes = 0;
  // The record's bytes in the control, difference and literal streams.
  uint64_t controlLength = 0, differenceLength = 0, literalLength = 0;

  // The bytes the pieces make: the new size, or the inflated size of a gzip new side.
  uint64_t PiecesSize() const { return gzipNew ? gzipNewSize : newSize; }
  // The fields a CFilePatch carries (name, flag, sizes, sums, times, digests, piece counts).
  void FillRecord(CFilePatch& record) const;
};

// What an entry is stored relative to: the entry before it (its name shares a prefix with this
// one, its times are mostly the same). A fresh one stands before the first entry.
struct Patch2EntryContext {
  std::string gbkName;
  FileTimes times;
};

// Appends the stored form: the directory's fields to `out`, the digests to `digests` (the digest
// section, which follows the directory entry by entry). Texts are converted to GBK here: a name
// CP936 cannot hold gives kRefused.
Status PutPatch2Source(std::string& out, std::string& digests, const Patch2Source& source);
Status PutPatch2Entry(std::string& out, std::string& digests, const Patch2Entry& entry,
                      Patch2EntryContext& context);
// Reads one: the directory's fields from `in`, the digests from `digests`; a field the format
// does not allow gives kDamaged. `sourceCount` bounds the indexes.
Status ReadPatch2Source(ByteSourceReader& in, ByteSourceReader& digests, Patch2Source* source);
Status ReadPatch2Entry(ByteSourceReader& in, ByteSourceReader& digests, uint64_t sourceCount,
                       Patch2EntryContext& context, Patch2Entry* entry);

// Writes the pieces of one record, front to back over the new file.
class Patch2PieceWriter {
 public:
  // The stretch of machine code whose literal bytes are stored with their calls encoded (set
  // before the first piece).
  void SetCode(const CodeRange& code) { m_code = code; }
  // Which source the next copy or difference pieces read: 0 the own old file, k the record's
  // k-th listed source.
  void Source(uint32_t number);
  void Copy(uint64_t oldOffset, uint64_t length);
  // `difference` holds `length` bytes: new byte minus old byte, modulo 256; `old` the old ones.
  void Difference(uint64_t oldOffset, const uint8_t* old, const uint8_t* difference,
                  uint64_t length);
  void Literal(const uint8_t* data, uint64_t length);

  std::string control, difference, literal;
  uint64_t ownCount = 0, ownBytes = 0, otherCount = 0, otherBytes = 0;

 private:
  void OldPiece(uint64_t kind, uint64_t oldOffset, uint64_t length);
  uint32_t m_source = 0;
  uint64_t m_cursor = 0;
  uint64_t m_made = 0;  // the bytes of the new content the pieces so far make
  CodeRange m_code;
};

// Opens the source at `index` of the directory's list for reading; the file stays open for the
// run (owned by the caller). Called from the threads that write held records (Hold) too.
using Patch2OpenSource = std::function<Result<File*>(uint32_t index)>;

// Reads the pieces of the records from the three streams, record by record, in directory order.
class Patch2Content : public ContentSource {
 public:
  using OpenSource = Patch2OpenSource;
  Patch2Content(SectionReader& control, SectionReader& difference, SectionReader& literal,
                std::vector<Patch2Source> sources, OpenSource open)
      : m_control(control),
        m_difference(difference),
        m_literal(literal),
        m_sources(std::move(sources)),
        m_open(std::move(open)) {}

  // The record whose pieces come next. The pieces of the record before that were not written
  // (a file already new, skipped, or only new times) are passed over first.
  Status Begin(const Patch2Entry& entry);
  // Passes over whatever of the current record's pieces is left.
  Status Settle();
  // Instead of Begin: reads the pieces of `entry` out of the streams into a content source of
  // its own, which any thread may write at the same time as others (the streams then stand at
  // the next record's pieces). `bytes` is added to `held` for as long as it lives (what the
  // caller counts it to hold); the source and this object must outlive it.
  Result<std::unique_ptr<ContentSource>> Hold(const Patch2Entry& entry, std::atomic<uint64_t>& held,
                                              uint64_t bytes);

  Status Write(const CFilePatch& record, File* ownOld, File& out, const RebuildHooks& hooks,
               bool* damaged, MeasuredContent* measured) override;

 private:
  SectionReader& m_control;
  SectionReader& m_difference;
  SectionReader& m_literal;
  std::vector<Patch2Source> m_sources;
  OpenSource m_open;
  Patch2Entry m_entry;
  bool m_active = false;
  // Where the current record's bytes begin in each stream.
  uint64_t m_controlStart = 0, m_differenceStart = 0, m_literalStart = 0;
};

}  // namespace tlm
