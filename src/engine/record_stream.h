#pragma once
// The record stream: RecordWriter appends file records to the work file of a build,
// RecordReader reads them back one after the other when a patch is applied, checked, or shown,
// and PieceCursor walks the pieces of one record read that way.
//
// A record read from a patch keeps its pieces in the work file (CFilePatch::m_stored): the
// reader goes through them once to check that they describe the file, and the applier reads them
// again, one by one, while it rebuilds the file. Memory does not grow with the number of pieces.
// The layout is in platform/record_format.h and docs/record_format.md.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/file_patch.h"
#include "engine/record_source.h"
#include "platform/file_io.h"
#include "platform/run_context.h"

namespace tlm {

class RecordWriter {
 public:
  RecordWriter(File& work, RunContext& ctx) : m_work(work), m_ctx(ctx) {}

  // Appends `record` at the current position of the work file: its name and fields, then the old
  // pieces of m_arrOldPatches and the new pieces of m_arrNewPatches, whose bytes come from
  // m_pNewData. 1 written; 0 after a message (caption "Trelmont 错误"): a name the format cannot
  // hold, a new piece outside the new content, or an error of the work file. A record refused
  // for its name or pieces leaves nothing behind in the work file.
  int Write(const CFilePatch& record);
  // The same, except that the record's bytes may wait in the writer's buffer until a later Append
  // or Finish() writes them, kTransferChunk bytes at a time: a tree of many small records goes
  // out in a few large writes instead of one per record.
  int Append(const CFilePatch& record);
  // Writes what Append left in the buffer. 1 written; 0 after a message.
  int Finish();

 private:
  bool Put(const void* data, size_t size);
  bool Flush();

  File& m_work;
  RunContext& m_ctx;
  std::vector<uint8_t> m_buffer;
};

// A stretch of the work file held in memory. The reader keeps its stretches from one record to
// the next, so a run of small records is read from the file once, not once per record.
struct WorkWindow {
  std::vector<uint8_t> buffer;
  uint64_t pos = 0;     // the file offset of buffer[0]
  uint64_t length = 0;  // how many bytes of the file the buffer holds
};

// Reads the work file forwards from a position through a window; reads at offsets, never moving
// the file's position, so several of them can walk one file (defined in record_stream.cc).
class RegionReader;

class RecordReader : public RecordSource {
 public:
  // `work` is positioned at the first record (SeekToBody); `count` records follow.
  RecordReader(File& work, int count, RunContext& ctx);

  // Reads the next record into `record`: name, flag, sizes, sums and times replaced, pieces
  // described in m_stored (the lists are emptied), the target path and the build-only fields left
  // alone. The pieces are checked on the way (see docs/record_format.md, "Reading a damaged
  // stream"): a record whose pieces cannot describe its file is damaged. 1 read; 0 when no record
  // is left or the record is damaged or unreadable (then Failed() is true and the message of the
  // step was shown with the application's title). Every call starts where the previous record
  // ended, wherever the work file has been moved in between.
  int Next(CFilePatch& record) override;

  int Count() const override { return m_count; }
  // Records read so far.
  int Index() const override { return m_index; }
  bool Failed() const { return m_failed; }
  // The work file offset where the last record read ends (what may follow the records begins
  // there).
  uint64_t EndOfRecords() const { return m_pos; }
  // The pieces of the records as an earlier reader of this work file checked them (m_stored of
  // each record it read, by record number; not owned, kept for the reader's life). A record
  // found where that reader found it, with the same piece counts in the same work file, takes
  // what was found and is passed over without its pieces being read again: the apply's second
  // pass over the records needs only their fixed fields (libLLVM's one record spreads 10,171
  // piece heads over 117 MB, which took 9 ms to read through). Any other record is checked.
  void TakeCheckedPieces(const std::vector<CFilePatch::StoredPieces>* checked) {
    m_checked = checked;
  }

 private:
  int Fail();
  int CheckPieces(CFilePatch& record, uint64_t piecesPos, uint64_t fileSize, uint64_t* end);

  File& m_work;
  RunContext& m_ctx;
  int m_count;
  int m_index = 0;
  uint64_t m_pos = 0;
  uint64_t m_fileSize = 0;
  bool m_failed = false;
  bool m_started = false;
  WorkWindow m_headWindow;
  WorkWindow m_oldWindow;
  WorkWindow m_newWindow;
  const std::vector<CFilePatch::StoredPieces>* m_checked = nullptr;
};

// The pieces of one record in list order: old pieces first, then new pieces. For a record read by
// RecordReader they come from the work file, through one buffer; for a record built in memory
// from its lists.
class PieceCursor {
 public:
  PieceCursor(const CFilePatch& record, File& work);
  ~PieceCursor();  // out of line: RegionReader is complete only in record_stream.cc
  PieceCursor(const PieceCursor&) = delete;
  PieceCursor& operator=(const PieceCursor&) = delete;

  // true with the next old piece; false when none is left (`*st` ok) or the work file failed.
  bool NextOld(COldPatch& piece, Status* st);
  // The same for new pieces; m_nDataPos is where the piece's bytes lie in the work file. When
  // those bytes are already in the cursor's buffer, BufferedData() points at them (else null).
  bool NextNew(CNewPatch& piece, Status* st);
  const uint8_t* BufferedData() const { return m_data; }

 private:
  const CFilePatch& m_record;
  WorkWindow m_window;
  std::unique_ptr<RegionReader> m_region;
  uint64_t m_oldDone = 0;
  uint64_t m_newDone = 0;
  const uint8_t* m_data = nullptr;
};

}  // namespace tlm
