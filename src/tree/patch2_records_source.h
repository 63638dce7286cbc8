#pragma once
// Patch2RecordSource: the records of an opened second-format patch for the apply run (a
// RecordSource). It reads the directory entry by entry and, with the pieces, hands every record
// the content source that rebuilds it from the three piece streams (engine/patch2_records.h).
// The other old files records copy from are located inside the folder being updated as the
// records' own names are (outside input), checked by the pre-check (size and SHA-256) and opened
// once for the run.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "container/patch_doc.h"
#include "engine/patch2_records.h"
#include "engine/record_source.h"
#include "platform/folder_handle.h"
#include "platform/run_context.h"
#include "platform/zstd_stream.h"

namespace tlm {

class Patch2RecordSource : public RecordSource {
 public:
  // `doc` is open on a second-format patch; `folder` the folder being updated.
  Patch2RecordSource(CPatchDoc& doc, RunContext& ctx, std::string folder, bool pieces)
      : m_doc(doc), m_ctx(ctx), m_folder(std::move(folder)), m_pieces(pieces) {}
  // Opens the sections and reads the list of other sources. false after a message.
  bool Open();

  int Next(CFilePatch& record) override;
  int Count() const override { return m_count; }
  int Index() const override { return m_index; }
  std::string CheckOtherSources(int recordIndex, const CFilePatch& record) override;

  std::vector<std::string> OtherSourceNames() const override;
  const Patch2Entry& Entry() const { return m_entry; }

 private:
  // A record's pieces are held in memory (Patch2Content::Hold) when they take at most
  // kHoldRecord bytes, and at most kHoldAtOnce bytes are held at once (the records read ahead
  // of a slow one must find room: beyond it each would be rebuilt alone). A record rebuilt
  // from the streams has the apply to itself: postgresql's 9 MB server program, held since the
  // limit is 16 MiB, is rebuilt beside the other records.
  static constexpr uint64_t kHoldRecord = uint64_t{16} << 20;
  static constexpr uint64_t kHoldAtOnce = uint64_t{48} << 20;
  // Stretches of each piece stream unpacked ahead (8 MiB): the streams of a product update
  // (postgresql's literals 4.5 MB, differences 10 MB) are unpacked during the pre-check.
  static constexpr size_t kAheadStretches = 32;
  // What holding the record's pieces takes while it is written; UINT64_MAX for one too large.
  static uint64_t HeldBytes(const Patch2Entry& entry);

  int Damaged(const Status& st);
  Result<File*> OpenSource(uint32_t index);
  // The source file at `relative` below the folder being updated, reached through the folder's
  // handles as every file of the apply is (no link followed on the way or at the name).
  Result<File> OpenSourceFile(const std::filesystem::path& relative);

  CPatchDoc& m_doc;
  RunContext& m_ctx;
  std::string m_folder;
  bool m_pieces;
  int m_count = 0;
  int m_index = 0;
  std::unique_ptr<SectionReader> m_directory;
  std::unique_ptr<SectionReader> m_digests;  // read alongside the directory, entry by entry
  std::unique_ptr<SectionReader> m_control, m_difference, m_literal;
  std::vector<Patch2Source> m_sources;
  std::unique_ptr<Patch2Content> m_content;
  Patch2Entry m_entry;
  Patch2EntryContext m_entryContext;  // the entry before, which the next is stored against
  bool m_shareOut = false;            // the run has workers: records are held for them
  std::atomic<uint64_t> m_held{0};
  // The other sources of each record that lists some, by record number (for the pre-check).
  std::map<int, std::vector<uint32_t>> m_recordSources;
  std::mutex m_openMutex;
  // What the pre-check found of each source (true: in place), and the files opened for the run.
  std::map<uint32_t, bool> m_checked;
  std::map<uint32_t, File> m_open;
  std::optional<FolderTree> m_tree;  // the folder being updated, opened at the first source
};

// The records of an opened patch of either format, from the first: the first format's from its
// work file (moved to the body first when `fromBody`), the second format's with (`pieces`) or
// without their piece streams; `folder` is the folder being updated (where other sources lie).
// Null after a message.
std::unique_ptr<RecordSource> OpenPatchRecords(CPatchDoc& doc, RunContext& ctx,
                                               const std::string& folder, bool fromBody,
                                               bool pieces);

}  // namespace tlm
