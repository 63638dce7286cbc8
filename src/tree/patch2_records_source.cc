#include "tree/patch2_records_source.h"

#include <sys/stat.h>

#include "engine/apply_texts.h"
#include "engine/rebuild.h"
#include "engine/record_stream.h"
#include "platform/patch2_format.h"
#include "platform/section_ahead.h"
#include "platform/user_prompt.h"
#include "platform/worker_count.h"
#include "platform/xz_stream.h"
#include "tree/dir_diff.h"

namespace tlm {
namespace {
namespace p2 = patch2_format;
}  // namespace

int Patch2RecordSource::Damaged(const Status& st) {
  m_ctx.prompt.Message(
      std::string("补丁文件已损坏：\n") + m_doc.GetPathName() + "\n" + st.message(), kAppTitle,
      PromptIcon::kNone, PromptOwner::kMainWindow);
  return 0;
}

bool Patch2RecordSource::Open() {
  m_count = m_doc.GetFileRecords();
  File& file = m_doc.StreamFile();
  // Each section as it is stored: an .xz stream or a zstd frame. With workers, each is unpacked
  // on a thread of its own, ahead of its reader (SectionAhead): the directory beside the
  // records' checks, the piece streams (their xz blocks on several threads) beside the
  // pre-check and the rebuilds.
  const unsigned workers = WorkersFor(m_ctx.workers);
  m_shareOut = workers > 1;
  auto open = [&](std::unique_ptr<SectionReader>& reader, size_t section) -> Status {
    const CPatchDoc::SectionSpan& span = m_doc.Section(section);
    const bool pieces = section != p2::kDirectorySection && section != p2::kDigestSection;
    if (m_doc.SectionIsXz(section)) {
      auto xz = std::make_unique<XzReader>();
      // Every byte of a piece stream goes into a rebuilt file, which must match its record's
      // SHA-256 before it replaces anything: the blocks' CRC-32 adds nothing to that.
      Status st = xz->Open(file, span.offset, span.length, pieces ? workers : 1, !pieces);
      reader = std::move(xz);
      if (st && m_shareOut) {
        reader = std::make_unique<SectionAhead>(std::move(reader), pieces ? kAheadStretches : 8);
      }
      return st;
    }
    auto zstd = std::make_unique<ZstdReader>();
    Status st = zstd->Open(file, span.offset, span.length);
    reader = std::move(zstd);
    if (st && m_shareOut) {
      reader = std::make_unique<SectionAhead>(std::move(reader), pieces ? kAheadStretches : 8);
    }
    return st;
  };
  Status st = open(m_directory, p2::kDirectorySection);
  if (st) st = open(m_digests, p2::kDigestSection);
  if (!st) return Damaged(st) != 0;
  ByteSourceReader in(*m_directory);
  ByteSourceReader digests(*m_digests);
  uint64_t sources = 0;
  if (st) st = in.Varint(&sources);
  // Every source takes some bytes of the directory and a digest of 32 in the digest section: a
  // count of more than 1,024 per packed byte of the directory is hostile, refused before it
  // drives a loop.
  if (st && sources > m_doc.Section(p2::kDirectorySection).length * 1024) {
    st = Status::Error(ErrorKind::kDamaged, "来源表太长。");
  }
  for (uint64_t i = 0; st && i < sources; ++i) {
    Patch2Source source;
    st = ReadPatch2Source(in, digests, &source);
    if (st) m_sources.push_back(std::move(source));
  }
  if (st && m_pieces) {
    st = open(m_control, p2::kControlSection);
    if (st) st = open(m_difference, p2::kDifferenceSection);
    if (st) st = open(m_literal, p2::kLiteralSection);
    if (st) {
      m_content =
          std::make_unique<Patch2Content>(*m_control, *m_difference, *m_literal, m_sources,
                                          [this](uint32_t index) { return OpenSource(index); });
    }
  }
  if (!st) return Damaged(st) != 0;
  return true;
}

int Patch2RecordSource::Next(CFilePatch& record) {
  if (m_index >= m_count) return 0;
  ByteSourceReader in(*m_directory);
  ByteSourceReader digests(*m_digests);
  Status st = ReadPatch2Entry(in, digests, m_sources.size(), m_entryContext, &m_entry);
  // A record whose pieces are few enough is read out of the streams now, so that a worker can
  // rebuild it beside others; a large one, or one beyond what may be held at once, is rebuilt
  // from the streams when its turn comes, with no other at work (which frees what was held).
  std::shared_ptr<ContentSource> own;
  if (st && m_content) {
    const uint64_t bytes = HeldBytes(m_entry);
    if (m_shareOut && bytes <= kHoldRecord && m_held.load() + bytes <= kHoldAtOnce) {
      auto held = m_content->Hold(m_entry, m_held, bytes);
      if (held) own = std::move(*held);
      st = held.status();
    } else {
      st = m_content->Begin(m_entry);
    }
  }
  // After the last record the directory and the digests end exactly.
  if (st && m_index + 1 == m_count) {
    st = m_directory->ExpectEnd();
    if (st) st = m_digests->ExpectEnd();
  }
  if (!st) return Damaged(st);
  m_entry.FillRecord(record);
  record.m_pOwnContent = std::move(own);
  record.m_pContent = record.m_pOwnContent ? record.m_pOwnContent.get() : m_content.get();
  if (!m_entry.sources.empty()) m_recordSources[m_index] = m_entry.sources;
  ++m_index;
  return 1;
}

uint64_t Patch2RecordSource::HeldBytes(const Patch2Entry& entry) {
  // Each length on its own first: a damaged entry's sum could wrap.
  for (uint64_t length : {entry.controlLength, entry.differenceLength, entry.literalLength}) {
    if (length > kHoldRecord) return UINT64_MAX;
  }
  uint64_t bytes = entry.controlLength + entry.differenceLength + entry.literalLength;
  // A gzip side is made or inflated whole in memory while the record is written.
  if (entry.gzipNew) bytes += 2 * entry.gzipNewSize;
  if (entry.gzipOld) bytes += entry.oldSize + entry.gzipOldSize;
  return bytes;
}

std::string Patch2RecordSource::CheckOtherSources(int recordIndex, const CFilePatch& record) {
  (void)record;
  auto listed = m_recordSources.find(recordIndex);
  if (listed == m_recordSources.end()) return "";
  for (uint32_t index : listed->second) {
    const Patch2Source& source = m_sources[index];
    auto verdict = m_checked.find(index);
    bool inPlace = false;
    std::string path;
    auto located = LocateStoredName(m_ctx.files, m_folder, source.name);
    if (located) path = m_folder + "/" + located->string();
    if (verdict != m_checked.end()) {
      inPlace = verdict->second;
    } else if (located) {
      auto file = OpenSourceFile(*located);
      MeasuredContent measured;
      inPlace = file && file->Size() && *file->Size() == source.size &&
                MeasureContentAt(*file, true, &measured, source.size + 1) &&
                measured.size == source.size && measured.hash == source.hash;
      m_checked[index] = inPlace;
    }
    if (!located) return located.message() + std::string(apply_text::kProblemEnd);
    if (!inPlace) {
      struct stat st {};
      const bool there = m_ctx.files.Stat(-1, path, &st) == 0;
      return std::string(there ? apply_text::kTargetMismatch : apply_text::kTargetMissing) + path +
             std::string(apply_text::kProblemEnd);
    }
  }
  return "";
}

std::vector<std::string> Patch2RecordSource::OtherSourceNames() const {
  std::vector<std::string> names;
  for (const Patch2Source& source : m_sources) names.push_back(source.name);
  return names;
}

std::unique_ptr<RecordSource> OpenPatchRecords(CPatchDoc& doc, RunContext& ctx,
                                               const std::string& folder, bool fromBody,
                                               bool pieces) {
  if (doc.Format() == 2) {
    auto records = std::make_unique<Patch2RecordSource>(doc, ctx, folder, pieces);
    if (!records->Open()) return nullptr;
    return records;
  }
  if (fromBody && doc.SeekToBody() != 1) return nullptr;
  return std::make_unique<RecordReader>(doc.PatchFile(), doc.GetFileRecords(), ctx);
}

Result<File*> Patch2RecordSource::OpenSource(uint32_t index) {
  // Workers writing held records open sources at the same time.
  std::lock_guard<std::mutex> lock(m_openMutex);
  auto it = m_open.find(index);
  if (it != m_open.end()) return &it->second;
  auto located = LocateStoredName(m_ctx.files, m_folder, m_sources[index].name);
  if (!located) return located.status();
  auto file = OpenSourceFile(*located);
  if (!file) return file.status();
  return &m_open.emplace(index, std::move(*file)).first->second;
}

Result<File> Patch2RecordSource::OpenSourceFile(const std::filesystem::path& relative) {
  if (!m_tree) {
    auto tree = FolderTree::ForFolder(m_ctx.files, m_folder);
    if (!tree) return tree.status();
    m_tree.emplace(std::move(*tree));
  }
  auto parent = m_tree->Open(relative.parent_path(), /*create=*/false);
  if (!parent) return parent.status();
  return parent->OpenFile(relative.filename().string(), OpenMode::kRead);
}

}  // namespace tlm
